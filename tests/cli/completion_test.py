#!/usr/bin/env python3
"""Shell completion: the scripts that `chirpel-cli completion SHELL` writes, run in real bash, zsh
and fish, complete commands, options and option values at each level of the command line.

Usage: completion_test.py PATH_TO_CHIRPEL_CLI
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

CLI = None

# Words typed so far, the last one being completed, and what each shell offers for it.
CASES = [
    (["ren"], ["render"]),
    (["set", "re"], ["remove", "rename"]),
    (["render", "--for"], ["--format"]),
    (["render", "--format", "o"], ["ogg"]),
    (["render", "-o", "out/", "--up"], ["--update"]),
    (["set", "list", "--j"], ["--json"]),
    (["mutate", "--lo"], ["--lock", "--loudness"]),
]


def script(shell):
    result = subprocess.run([CLI, "completion", shell], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout


def help_commands():
    result = subprocess.run([CLI, "--help"], capture_output=True, text=True, timeout=60)
    section = result.stdout.split("Subcommands:\n")[1].split("\n\n")[0]
    return sorted(re.findall(r"^  (\w+)", section, re.M))


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.scripts = {}
        for shell in ("bash", "zsh", "fish"):
            path = os.path.join(cls.temp.name, "chirpel-cli." + shell)
            with open(path, "w") as f:
                f.write(script(shell))
            cls.scripts[shell] = path
        # fish keeps its history and settings under HOME.
        cls.env = dict(os.environ, HOME=cls.temp.name, XDG_CONFIG_HOME=cls.temp.name,
                       XDG_DATA_HOME=cls.temp.name)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def shell(self, *args, stdin=None):
        result = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=60,
                                env=self.env, cwd=self.temp.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def bash(self, words):
        line = ["chirpel-cli", *words]
        program = (f"source {self.scripts['bash']}\n"
                   f"COMP_WORDS=({' '.join(repr(w) for w in line)})\n"
                   f"COMP_CWORD={len(line) - 1}\n"
                   "_chirpel_cli\n"
                   "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
        return sorted(filter(None, self.shell("bash", "--norc", "--noprofile", stdin=program)
                             .splitlines()))

    def zsh(self, words):
        # Outside a completion widget, words and CURRENT are plain variables, and the builtins
        # that offer matches are stood in for by functions that print those the word begins.
        line = ["chirpel-cli", *words]
        program = ("offer() { local w; for w; do [[ $w == ${words[CURRENT]}* ]] && print -r -- $w;"
                   " done; return 0 }\n"
                   "compadd() { [[ $1 == -- ]] && shift; offer \"$@\" }\n"
                   "_describe() { offer ${${(P)2}%%:*} }\n"
                   "_files() { print '(files)' }\n"
                   f"words=({' '.join(repr(w) for w in line)})\n"
                   f"CURRENT={len(line)}\n"
                   f"source {self.scripts['zsh']}\n")
        return sorted(self.shell("zsh", "-f", stdin=program).split())

    def fish(self, words):
        line = " ".join(["chirpel-cli", *words])
        output = self.shell("fish", "--no-config", "-c",
                            f"source {self.scripts['fish']}; complete -C '{line}'")
        return sorted(entry.split("\t")[0] for entry in output.splitlines())

    def test_each_shell_completes_commands_options_and_values(self):
        for shell in (self.bash, self.zsh, self.fish):
            for words, expected in CASES:
                with self.subTest(shell=shell.__name__, words=words):
                    self.assertEqual(shell(words), expected)

    def test_every_command_of_the_help_is_offered(self):
        commands = help_commands()
        self.assertIn("render", commands)
        for shell in (self.bash, self.zsh, self.fish):
            with self.subTest(shell=shell.__name__):
                self.assertEqual(shell([""]), commands)

    def test_a_file_is_offered_after_an_option_that_takes_a_path(self):
        with open(os.path.join(self.temp.name, "boom.bsf"), "w") as f:
            f.write("x\n")
        self.assertEqual(self.bash(["render", "--codes", "bo"]), ["boom.bsf"])
        self.assertEqual(self.fish(["render", "--codes", "bo"]), ["boom.bsf"])

    def test_the_scripts_parse(self):
        self.shell("zsh", "-n", self.scripts["zsh"])
        self.shell("fish", "--no-config", "-n", self.scripts["fish"])

    def test_an_unknown_shell_is_a_usage_error(self):
        result = subprocess.run([CLI, "completion", "tcsh"], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("bash zsh fish", result.stderr)


if __name__ == "__main__":
    CLI = sys.argv.pop(1)
    unittest.main()
