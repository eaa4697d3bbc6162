#!/usr/bin/env python3
"""The Godot 3 import plugin (godot/addons/chirpel): headless Godot imports a project's sound sets
and sounds through chirpel-cli as streams holding the samples the set's own export writes, at its
rate, not looping; imports a changed set again; and fails the import with the CLI's message, or
one naming the missing CLI, rather than making an empty resource.

Usage: godot_plugin_test.py PATH_TO_CHIRPEL_CLI PATH_TO_ADDON
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

CLI = ADDON = None
GODOT = "godot3-server"

PROJECT = ('config_version=4\n\n[application]\n\nconfig/name="chirpel plugin check"\n\n'
           '[editor_plugins]\n\nenabled=PoolStringArray( "chirpel" )\n')

# Each set of the project by its export line (None: it has none, so the build is the default WAV).
# FLAC and 24 bits are more than Godot 3's samples hold: they import as the same build in 16-bit
# WAV. Ogg imports as the Ogg stream itself.
SETS = {
    "game.bsfset": "#chirpel-export folder=sfx format=wav rate=22050 fade=5 on-save=no",
    "plain.bsfset": None,
    "hifi.bsfset": "#chirpel-export folder=hifi format=flac bits=24 rate=48000 peak=-3",
    "vorbis.bsfset": "#chirpel-export folder=ogg format=ogg",
}
# What the set's own export would be in the formats Godot 3 holds, as CLI options.
HELD_AS = {"hifi.bsfset": ["--format", "wav", "--bits", "16", "--rate", "48000", "--peak", "-3"]}
SOUNDS = {"coin": ("coin", 1), "boom": ("explosion", 2), "zap": ("laser", 3), "hop": ("jump", 4)}

# Prints each imported stream as JSON and writes its data beside, for the test to compare.
CHECK = '''extends SceneTree

const FILES = @FILES@

func describe(file, name, stream, out):
	var raw = out.plus_file("%d.raw" % randi())
	var f = File.new()
	f.open(raw, File.WRITE)
	f.store_buffer(stream.data)
	f.close()
	var d = {"file": file, "name": name, "class": stream.get_class(), "raw": raw}
	if stream is AudioStreamSample:
		d.rate = stream.mix_rate
		d.loop = stream.loop_mode != AudioStreamSample.LOOP_DISABLED
		d.mono16 = not stream.stereo and stream.format == AudioStreamSample.FORMAT_16_BITS
	else:
		d.loop = stream.loop
	print("stream ", to_json(d))

func _init():
	var out = OS.get_environment("CHECK_OUT")
	for file in FILES:
		var res = load("res://sfx/" + file) if ResourceLoader.exists("res://sfx/" + file) else null
		if res == null:
			print("stream ", to_json({"file": file, "missing": true}))
		elif file.ends_with(".bsf"):
			describe(file, "", res, out)
		else:
			for name in res.sounds:
				describe(file, name, res.sounds[name], out)
	quit()
'''


def wav_data(path):
    """The rate and sample bytes of a PCM WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    at, rate = 12, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"fmt ":
            rate = struct.unpack_from("<I", data, at + 12)[0]
        elif chunk == b"data":
            return rate, data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError(path + " holds no data chunk")


class GodotPlugin(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = self.temp.name
        # Godot keeps its editor settings under HOME; the plugin's work folders go to TMPDIR.
        self.env = dict(os.environ, HOME=self.root, XDG_CONFIG_HOME=self.root,
                        XDG_DATA_HOME=self.root, XDG_CACHE_HOME=self.root,
                        TMPDIR=self.path("tmp"), CHECK_OUT=self.path("out"))
        os.makedirs(self.path("tmp"))
        os.makedirs(self.path("out"))
        self.project = self.path("project")
        self.sfx = os.path.join(self.project, "sfx")
        os.makedirs(self.sfx)
        shutil.copytree(ADDON, os.path.join(self.project, "addons", "chirpel"))
        self.codes = {name: self.cli("preset", preset, "--seed", str(seed)).strip()
                      for name, (preset, seed) in SOUNDS.items()}

    def tearDown(self):
        self.temp.cleanup()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def cli(self, *args, cwd=None):
        result = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60, cwd=cwd)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def write_project(self, settings=""):
        with open(os.path.join(self.project, "project.godot"), "w") as f:
            f.write(PROJECT + settings)

    def write_set(self, file, line, names, extra=b""):
        text = "" if line is None else line + "\n"
        text += "".join(f"{self.codes[name]}\t{name}\n" for name in names)
        with open(os.path.join(self.sfx, file), "wb") as f:
            f.write(text.encode() + extra)

    def godot(self, *args, path_first=None):
        env = self.env
        if path_first:
            env = dict(env, PATH=path_first + os.pathsep + env["PATH"])
        result = subprocess.run([GODOT, "--path", self.project, *args], capture_output=True,
                                text=True, timeout=240, env=env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout + result.stderr

    def imported(self, files, path_first=None):
        """Runs the headless editor's import, then reads each file's streams as Godot loads them:
        the editor's output and {file: [(name, description, data)]} ("missing" for none)."""
        output = self.godot("--editor", "--quit", path_first=path_first)
        self.assertEqual(os.listdir(self.path("tmp")), [], "work folders left behind")
        check = self.path("check.gd")
        with open(check, "w") as f:
            f.write(CHECK.replace("@FILES@", json.dumps(files)))
        streams = {file: [] for file in files}
        for line in self.godot("-s", check).splitlines():
            if line.startswith("stream "):
                item = json.loads(line[len("stream "):])
                file = item.pop("file")
                if item.pop("missing", False):
                    streams[file] = "missing"
                    continue
                with open(item.pop("raw"), "rb") as f:
                    streams[file].append((item.pop("name"), item, f.read()))
        return output, streams

    def exported(self, file):
        """What the set's own export writes (in a format Godot 3 holds), as imported() gives it."""
        folder = self.path("export", file)
        os.makedirs(folder)
        shutil.copy(os.path.join(self.sfx, file), folder)
        args = ["render", "--codes", file, "--json"]
        if file in HELD_AS or SETS.get(file, "") is None:
            args += ["-o", "out/", *HELD_AS.get(file, [])]
        sounds = []
        for line in self.cli(*args, cwd=folder).splitlines():
            record = json.loads(line)
            path = os.path.join(folder, record["path"])
            if path.endswith(".ogg"):
                with open(path, "rb") as f:
                    sounds.append((record["name"], {"class": "AudioStreamOGGVorbis",
                                                    "loop": False}, f.read()))
                continue
            rate, data = wav_data(path)
            self.assertEqual((rate, len(data) // 2), (record["rate"], record["samples"]))
            sounds.append((record["name"], {"class": "AudioStreamSample", "rate": rate,
                                            "loop": False, "mono16": True}, data))
        return sorted(sounds, key=lambda sound: sound[0])

    def assertImportedAsExported(self, streams, file):
        expected, got = self.exported(file), streams[file]
        self.assertNotEqual(got, "missing", file + " was not imported")
        self.assertEqual([(name, item) for name, item, _ in got],
                         [(name, item) for name, item, _ in expected], file)
        for (name, _, data), (_, _, want) in zip(got, expected):
            self.assertEqual(len(data), len(want), f"{file} {name}")
            self.assertTrue(data == want, f"{file} {name}: other samples than its export's")

    def test_each_set_and_sound_imports_as_its_export_writes_it(self):
        self.write_project(f'\n[chirpel]\n\ncli_path="{CLI}"\n')
        for file, line in SETS.items():
            self.write_set(file, line, ["coin", "boom", "zap"])
        with open(os.path.join(self.sfx, "hop.bsf"), "w") as f:
            f.write(self.codes["hop"] + "\n")
        output, streams = self.imported([*SETS, "hop.bsf"])
        for failure in ("ERROR: call: chirpel", "SCRIPT ERROR", "Parse Error"):
            self.assertNotIn(failure, output)
        for file in SETS:
            with self.subTest(file=file):
                self.assertImportedAsExported(streams, file)
        self.cli("render", os.path.join(self.sfx, "hop.bsf"), "-o", self.path("hop.wav"))
        rate, data = wav_data(self.path("hop.wav"))
        self.assertEqual([item for _, item, _ in streams["hop.bsf"]],
                         [{"class": "AudioStreamSample", "rate": rate, "loop": False,
                           "mono16": True}])
        self.assertTrue(streams["hop.bsf"][0][2] == data, "hop.bsf: other samples than its render's")

    def test_every_output_the_build_reports_is_imported(self):
        # A build that makes more than one file of an entry, as variations do: the real build, then
        # a second coin beside the first, reported on its own --json line.
        build = self.path("build-more")
        with open(build, "w") as f:
            f.write(f"""#!/usr/bin/env python3
import json, os, subprocess, sys
run = subprocess.run([{CLI!r}, *sys.argv[1:]], capture_output=True, text=True)
sys.stdout.write(run.stdout)
sys.stderr.write(run.stderr)
first = json.loads(run.stdout.splitlines()[0])
more = os.path.join(os.path.dirname(first["path"]), "coin~2.wav")
code = subprocess.run([{CLI!r}, "preset", "coin", "--seed", "9"], capture_output=True,
                      text=True).stdout
sys.stdout.write(subprocess.run([{CLI!r}, "render", "-", "-o", more, "--json"], input=code,
                                capture_output=True, text=True).stdout)
""")
        os.chmod(build, 0o755)
        self.write_project(f'\n[chirpel]\n\ncli_path="{build}"\n')
        self.write_set("game.bsfset", SETS["game.bsfset"], ["boom"])
        _, streams = self.imported(["game.bsfset"])
        self.assertEqual([name for name, _, _ in streams["game.bsfset"]], ["boom", "coin~2"])
        self.cli("render", "--code", self.cli("preset", "coin", "--seed", "9").strip(),
                 "-o", self.path("coin.wav"))
        rate, data = wav_data(self.path("coin.wav"))
        self.assertEqual(streams["game.bsfset"][1][1]["rate"], rate)
        self.assertTrue(streams["game.bsfset"][1][2] == data)

    def test_a_changed_set_is_imported_again(self):
        self.write_project()
        line = SETS["game.bsfset"]
        self.write_set("game.bsfset", line, ["coin", "boom"])
        cli_folder = os.path.dirname(CLI)
        _, streams = self.imported(["game.bsfset"], path_first=cli_folder)
        self.assertImportedAsExported(streams, "game.bsfset")
        shutil.rmtree(self.path("export"))
        # Another sound under an old name, and one more.
        self.codes["coin"] = self.codes["zap"]
        self.write_set("game.bsfset", line, ["coin", "boom", "hop"])
        _, streams = self.imported(["game.bsfset"], path_first=cli_folder)
        self.assertImportedAsExported(streams, "game.bsfset")

    def test_a_missing_or_failing_cli_fails_the_import_with_a_message(self):
        tools = os.path.join(self.project, "tools")
        os.makedirs(tools)
        os.symlink(CLI, os.path.join(tools, "chirpel-cli"))
        cases = [
            ("missing", '\n[chirpel]\n\ncli_path="/nowhere/chirpel-cli"\n', b"",
             "chirpel: cannot import res://sfx/game.bsfset: cannot run chirpel-cli "
             "'/nowhere/chirpel-cli'"),
            # The setting may name the project's own copy. The set goes to the CLI byte for byte,
            # so a name that is not UTF-8 is refused as the CLI refuses it.
            ("failing", '\n[chirpel]\n\ncli_path="res://tools/chirpel-cli"\n',
             b"# caf\xe9 notes stay\n" + self.codes["zap"].encode() + b"\tb\xe9te\n",
             "chirpel: cannot import res://sfx/game.bsfset: chirpel-cli "
             f"'{tools}/chirpel-cli' failed with exit status 1: "
             "chirpel-cli: 'res://sfx/game.bsfset' line 5: a name must be UTF-8 text"),
        ]
        for case, settings, extra, message in cases:
            with self.subTest(case=case):
                shutil.rmtree(os.path.join(self.project, ".import"), ignore_errors=True)
                self.write_project(settings)
                self.write_set("game.bsfset", SETS["game.bsfset"], ["coin", "boom"], extra)
                output, streams = self.imported(["game.bsfset"])
                self.assertIn(message, output)
                self.assertEqual(streams["game.bsfset"], "missing")


if __name__ == "__main__":
    CLI, ADDON = os.path.abspath(sys.argv.pop(1)), sys.argv.pop(1)
    unittest.main()
