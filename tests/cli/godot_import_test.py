#!/usr/bin/env python3
"""The README's Godot import settings: an Ogg that chirpel-cli exports, imported by headless Godot 3
with the `.import` file the README gives, is a stream that does not loop; without it, Godot's
default makes it loop.

Usage: godot_import_test.py PATH_TO_CHIRPEL_CLI PATH_TO_README
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

CLI = README = None
GODOT = "godot3-server"

PROJECT = 'config_version=4\n\n[application]\n\nconfig/name="chirpel import check"\n'
# Prints the imported stream's class and its loop flag.
CHECK = ('extends SceneTree\n\nfunc _init():\n\tvar stream = load("res://boom.ogg")\n'
         '\tprint("stream ", stream.get_class(), " loop ", stream.loop)\n\tquit()\n')


def readme_import_file():
    """The ```ini block of the README that sets loop, with the list item's indent taken off."""
    with open(README) as f:
        text = f.read()
    for block in re.findall(r"^( *)```ini\n(.*?)^\1```", text, re.M | re.S):
        indent, body = block
        if "loop=" in body:
            return "".join(line[len(indent):] + "\n" for line in body.splitlines())
    raise AssertionError("the README gives no .import file that sets loop")


class GodotImport(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        # Godot keeps its editor settings under HOME.
        self.env = dict(os.environ, HOME=self.temp.name, XDG_CONFIG_HOME=self.temp.name,
                        XDG_DATA_HOME=self.temp.name, XDG_CACHE_HOME=self.temp.name)

    def tearDown(self):
        self.temp.cleanup()

    def godot(self, project, *args):
        result = subprocess.run([GODOT, "--path", project, *args], capture_output=True, text=True,
                                timeout=240, env=self.env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def imported(self, name, import_file=None):
        """How Godot imports boom.ogg, rendered by chirpel-cli, into a project of its own."""
        project = os.path.join(self.temp.name, name)
        os.makedirs(project)
        with open(os.path.join(project, "project.godot"), "w") as f:
            f.write(PROJECT)
        check = os.path.join(self.temp.name, name + "-check.gd")
        with open(check, "w") as f:
            f.write(CHECK)
        result = subprocess.run([CLI, "preset", "explosion", "--seed", "2"], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        result = subprocess.run([CLI, "render", "-", "-o", os.path.join(project, "boom.ogg")],
                                input=result.stdout, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        if import_file is not None:
            with open(os.path.join(project, "boom.ogg.import"), "w") as f:
                f.write(import_file)
        # The editor imports the project's files, then the script loads what it made.
        self.godot(project, "--editor", "--quit")
        found = re.search(r"^stream (\w+) loop (\w+)$", self.godot(project, "-s", check), re.M)
        self.assertIsNotNone(found, "the check script printed nothing")
        return found.group(1), found.group(2)

    def test_the_readme_import_file_gives_a_stream_that_does_not_loop(self):
        self.assertEqual(self.imported("default"), ("AudioStreamOGGVorbis", "True"))
        self.assertEqual(self.imported("readme", readme_import_file()),
                         ("AudioStreamOGGVorbis", "False"))


if __name__ == "__main__":
    CLI, README = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
