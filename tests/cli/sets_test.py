#!/usr/bin/env python3
"""Sound sets through chirpel-cli: render of a .bsfset with its name rules, --update, --json,
--watch, and the set command. Outputs are read back with Python's own readers.

Usage: sets_test.py PATH_TO_CHIRPEL_CLI
"""

import json
import math
import os
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

CLI = None


# The outputs' ledger lives in the cache folder; each test gets its own.
ENV = dict(os.environ)


def run(*args, stdin=None, cwd=None):
    return subprocess.run([CLI, *args], input=stdin, capture_output=True, timeout=120, cwd=cwd,
                          env=ENV)


def wav_peak(path):
    """The loudest sample of a PCM or float WAV file, as a fraction of full scale."""
    with open(path, "rb") as f:
        data = f.read()
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, at + 8)
        elif tag == b"data":
            samples = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    tag, bits = fmt[0], fmt[5]
    if tag == 3:
        return max(abs(v) for v in struct.unpack(f"<{len(samples) // 4}f", samples))
    if bits == 8:
        return max(abs(b - 128) for b in samples) / 128
    width = bits // 8
    return max(abs(int.from_bytes(samples[k:k + width], "little", signed=True))
               for k in range(0, len(samples), width)) / 2 ** (bits - 1)


def preset(name, seed):
    result = run("preset", name, "--seed", str(seed))
    assert result.returncode == 0, result.stderr
    return result.stdout.decode().strip()


class SetTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.codes = [preset(name, seed) for name, seed in
                     (("coin", 1), ("jump", 2), ("laser", 3), ("hit", 4), ("blip", 5))]

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="chirpel-sets-")
        self.dir = self._dir.name
        ENV["XDG_CACHE_HOME"] = self.path("cache")

    def ledgers(self):
        folder = self.path("cache", "chirpel", "outputs")
        return [os.path.join(folder, n) for n in os.listdir(folder)] if os.path.isdir(folder) else []

    def tearDown(self):
        self._dir.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, text):
        with open(self.path(name), "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def set_text(self, names, header=""):
        return header + "".join(f"{self.codes[i]}\t{name}\n" for i, name in enumerate(names))

    def assertFails(self, result, status, *fragments):
        self.assertEqual(result.returncode, status, result.stderr)
        message = result.stderr.decode()
        for fragment in fragments:
            self.assertIn(fragment, message)
        return message


class RenderSet(SetTestCase):
    def test_bad_lines_fail_the_render_by_number_unless_lenient(self):
        text = (f"# sounds\n{self.codes[0]}\tcoin\n{self.codes[1]}\t.hidden\n"
                f"{self.codes[2]}\tCOIN\nnot a code\tx\n{self.codes[3]}\thit\n")
        game = self.write("game.bsfset", text)
        out = self.path("out")
        strict = run("render", "--codes", game, "-o", out + "/")
        message = self.assertFails(strict, 1, "line 3:", "line 4:", "line 5:", "--lenient")
        self.assertNotIn("line 2:", message)
        self.assertFalse(os.path.exists(out))

        lenient = run("render", "--codes", game, "-o", out + "/", "--lenient")
        self.assertEqual(lenient.returncode, 0, lenient.stderr)
        self.assertIn("line 4:", lenient.stderr.decode())
        self.assertEqual(sorted(os.listdir(out)), ["coin.wav", "hit.wav"])
        # The same sound as a plain render of its code.
        single = run("render", "--code", self.codes[3], "-o", self.path("hit.wav"))
        self.assertEqual(single.returncode, 0, single.stderr)
        self.assertEqual(self.read("out/hit.wav"), self.read("hit.wav"))

    def test_the_export_line_names_the_folder_and_format_unless_options_do(self):
        os.makedirs(self.path("game"))
        header = "#chirpel-export folder=my%20sfx format=flac rate=22050 fade=0 on-save=no\n"
        game = self.write(os.path.join("game", "game.bsfset"), self.set_text(["coin"], header))
        # From another folder: the export folder is the set file's.
        result = run("render", "--codes", game, cwd="/")
        self.assertEqual(result.returncode, 0, result.stderr)
        flac = self.path("game", "my sfx", "coin.flac")
        self.assertEqual(self.read(flac)[:4], b"fLaC")
        # Format options replace the line's format.
        result = run("render", "--codes", game, "--rate", "8000")
        self.assertEqual(result.returncode, 0, result.stderr)
        with wave.open(self.path("game", "my sfx", "coin.wav")) as w:
            self.assertEqual(w.getframerate(), 8000)
        # -o names a folder of the user's, so none of the line's options apply there: the format
        # is the options' (WAV by default), the same bytes as a render of the code alone.
        result = run("render", "--codes", game, "-o", self.path("wav") + "/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(self.path("wav")), ["coin.wav"])
        single = run("render", "--code", self.codes[0], "-o", self.path("coin.wav"))
        self.assertEqual(single.returncode, 0, single.stderr)
        self.assertEqual(self.read("wav/coin.wav"), self.read("coin.wav"))

    def test_the_set_extension_in_any_case_names_a_set(self):
        header = "#chirpel-export folder=sfx format=wav rate=44100 fade=0 on-save=no\n"
        for name in ("GAME.BSFSET", "Game.BsfSet"):
            with self.subTest(name=name):
                game = self.write(name, self.set_text(["coin"], header))
                # A set's export line names the folder: a plain code list would need -o.
                result = run("render", "--codes", game)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.path.exists(self.path("sfx", "coin.wav")))
                added = run("set", "add", game, "jump", self.codes[1])
                self.assertEqual(added.returncode, 0, added.stderr)
                self.assertEqual(self.read(name).decode(), self.set_text(["coin", "jump"], header))
                os.remove(game)

    def test_without_o_and_without_an_export_line_is_a_usage_error(self):
        game = self.write("game.bsfset", self.set_text(["coin"]))
        self.assertFails(run("render", "--codes", game), 2, "-o", "#chirpel-export")
        self.assertEqual(os.listdir(self.dir), ["game.bsfset"])


class Update(SetTestCase):
    def test_one_changed_sound_is_the_only_file_written(self):
        names = ["coin", "jump", "laser", "hit", "blip"]
        game = self.write("game.bsfset", self.set_text(names))
        out = self.path("out")
        first = run("render", "--codes", game, "-o", out + "/", "--update")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertIn("5 sounds: 5 written, 0 unchanged, 0 failed", first.stderr.decode())
        # Back in time, so that a rewrite within the same clock tick would still show.
        old = time.time() - 3600
        for name in names:
            os.utime(os.path.join(out, name + ".wav"), (old, old))
        before = {n: os.stat(os.path.join(out, n + ".wav")) for n in names}

        self.codes[2], changed = self.codes[0], self.codes[2]
        try:
            self.write("game.bsfset", self.set_text(names))
        finally:
            self.codes[2] = changed
        again = run("render", "--codes", game, "-o", out + "/", "--update")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("5 sounds: 1 written, 4 unchanged, 0 failed", again.stderr.decode())
        for name in names:
            after = os.stat(os.path.join(out, name + ".wav"))
            touched = (after.st_mtime, after.st_ino) != (before[name].st_mtime,
                                                         before[name].st_ino)
            self.assertEqual(touched, name == "laser", name)
        self.assertEqual(self.read("out/laser.wav"), self.read("out/coin.wav"))

        # Nothing changed: nothing in the folder is touched, nor the outputs' ledger, which is not
        # in the folder but in the cache. Files changed in the second the ledger was written are
        # compared until a ledger written a second later has seen them: that run comes first.
        time.sleep(1.1)
        settle = run("render", "--codes", game, "-o", out + "/", "--update")
        self.assertIn("5 sounds: 0 written, 5 unchanged, 0 failed", settle.stderr.decode())

        def folder():
            return {n: (s.st_mtime_ns, s.st_ino) for n in os.listdir(out) + self.ledgers()
                    for s in [os.stat(os.path.join(out, n))]}
        before = folder()
        self.assertEqual(sorted(n for n in before if not n.startswith("/")),
                         sorted(n + ".wav" for n in names))
        self.assertEqual(len(self.ledgers()), 1)
        same = run("render", "--codes", game, "-o", out + "/", "--update")
        self.assertIn("5 sounds: 0 written, 5 unchanged, 0 failed", same.stderr.decode())
        self.assertEqual(folder(), before)

    def test_an_output_changed_behind_its_back_is_rendered_again(self):
        # The outputs' ledger lets --update skip what is current; a file written by hand, even
        # with its old size and modification time put back, or a lost or broken ledger, must
        # not be taken for current.
        game = self.write("game.bsfset", self.set_text(["coin", "jump", "laser"]))
        out = self.path("out")
        update = ["render", "--codes", game, "-o", out + "/", "--update"]
        self.assertEqual(run(*update).returncode, 0)
        good = self.read("out/coin.wav")
        [ledger] = self.ledgers()

        coin = os.path.join(out, "coin.wav")
        times = os.stat(coin)
        with open(coin, "r+b") as f:
            f.write(b"\0" * len(good))
        os.utime(coin, ns=(times.st_atime_ns, times.st_mtime_ns))
        result = run(*update)
        self.assertIn("3 sounds: 1 written, 2 unchanged, 0 failed", result.stderr.decode())
        self.assertEqual(self.read("out/coin.wav"), good)

        header = open(ledger, "rb").readline()
        for broken in (None, header + b"nonsense\tline\n", b"\xff" * 100,
                       header.replace(b"out", b"elsewhere") + open(ledger, "rb").read()):
            with self.subTest(broken=broken):
                if broken is None:
                    os.unlink(ledger)
                else:
                    with open(ledger, "wb") as f:
                        f.write(broken)
                with open(coin, "r+b") as f:
                    f.write(b"\0" * 100)
                result = run(*update)
                self.assertIn("3 sounds: 1 written, 2 unchanged, 0 failed",
                              result.stderr.decode())
                self.assertEqual(self.read("out/coin.wav"), good)

    def test_an_output_changed_during_the_run_that_wrote_it_is_rendered_again(self):
        # The run reads its list from a pipe, so it is still going when its first output is
        # changed; it ends more than a second later, so the ledger's own time does not spare it.
        out = self.path("out")
        update = ["render", "--codes", "-", "-o", out + "/", "--update"]
        process = subprocess.Popen([CLI, *update], stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=ENV)
        process.stdin.write(f"{self.codes[0]}\tcoin\n".encode())
        process.stdin.flush()
        coin = os.path.join(out, "coin.wav")
        deadline = time.monotonic() + 20
        while not os.path.exists(coin) and time.monotonic() < deadline:
            time.sleep(0.01)
        good = self.read("out/coin.wav")
        with open(coin, "r+b") as f:
            f.write(b"\0" * len(good))
        time.sleep(1.1)
        _, errors = process.communicate(f"{self.codes[1]}\tjump\n".encode(), timeout=60)
        self.assertEqual(process.returncode, 0, errors)

        again = run(*update, stdin=f"{self.codes[0]}\tcoin\n{self.codes[1]}\tjump\n".encode())
        self.assertIn("2 sounds: 1 written, 1 unchanged, 0 failed", again.stderr.decode())
        self.assertEqual(self.read("out/coin.wav"), good)

    def test_a_failed_output_is_counted(self):
        game = self.write("game.bsfset", self.set_text(["coin", "jump"]))
        out = self.path("out")
        os.makedirs(os.path.join(out, "jump.wav"))  # a folder where the file would go
        result = run("render", "--codes", game, "-o", out + "/", "--update")
        self.assertFails(result, 1, "2 sounds: 1 written, 0 unchanged, 1 failed")

    def test_quiet_says_nothing_unless_something_fails(self):
        game = self.write("game.bsfset", self.set_text(["coin", "jump"]))
        out = self.path("out")
        for quiet in ("-q", "--quiet"):
            for _ in range(2):  # written, then unchanged
                result = run("render", "--codes", game, "-o", out + "/", "--update", quiet)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
        os.unlink(os.path.join(out, "jump.wav"))
        os.makedirs(os.path.join(out, "jump.wav"))
        result = run("render", "--codes", game, "-o", out + "/", "--update", "-q")
        self.assertFails(result, 1, f"cannot write '{out}/jump.wav'",
                         "2 sounds: 0 written, 1 unchanged, 1 failed")


class Variations(SetTestCase):
    def build(self, text, *extra):
        self.write("game.bsfset", text)
        return run("render", "--codes", self.path("game.bsfset"), "-o", self.path("out") + "/",
                   "--update", "--prune", *extra)

    def outputs(self):
        out = self.path("out")
        return {name: self.read(os.path.join("out", name)) for name in sorted(os.listdir(out))}

    def test_each_entry_writes_its_variations_beside_it_whatever_the_others_do(self):
        coin = f"#chirpel-entry variations=3 locks=waveType\n{self.codes[0]}\tcoin\n"
        result = self.build(coin + f"{self.codes[1]}\tjump\n", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        first = self.outputs()
        self.assertEqual(list(first), ["coin.wav", "coin~01.wav", "coin~02.wav", "coin~03.wav",
                                       "jump.wav"])
        self.assertEqual(len(set(first.values())), 5, "every variation is a sound of its own")
        names = [json.loads(line)["name"] for line in result.stdout.decode().splitlines()]
        self.assertEqual(sorted(names), ["coin", "coin~01", "coin~02", "coin~03", "jump"])
        # The entry's own file is the entry's sound as the set had no settings.
        single = run("render", "--code", self.codes[0], "-o", self.path("coin.wav"))
        self.assertEqual(single.returncode, 0, single.stderr)
        self.assertEqual(first["coin.wav"], self.read("coin.wav"))

        # Entries added around it and its move leave its variations' bytes as they were.
        again = self.build(f"{self.codes[2]}\tlaser\n{self.codes[1]}\tjump\n" + coin +
                           f"{self.codes[3]}\thit\n", "-q")
        self.assertEqual((again.returncode, again.stderr), (0, b""))
        now = self.outputs()
        for name, data in first.items():
            self.assertEqual(now[name], data, name)

    def test_fewer_variations_prune_the_extras(self):
        self.assertEqual(
            self.build(f"#chirpel-entry variations=3\n{self.codes[0]}\tcoin\n").returncode, 0)
        kept = self.outputs()
        result = self.build(f"#chirpel-entry variations=1\n{self.codes[0]}\tcoin\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("2 sounds: 0 written, 2 unchanged, 0 failed, 2 removed",
                      result.stderr.decode())
        self.assertEqual(self.outputs(), {n: kept[n] for n in ("coin.wav", "coin~01.wav")})
        self.build(f"{self.codes[0]}\tcoin\n", "-q")
        self.assertEqual(list(self.outputs()), ["coin.wav"])

    def test_a_variation_named_as_another_entry_is_refused_and_nothing_written(self):
        result = self.build(f"#chirpel-entry variations=2\n{self.codes[0]}\tcoin\n"
                            f"{self.codes[1]}\tCoin~02\n")
        self.assertFails(result, 1, "variation 2 of 'coin' would be named 'coin~02', "
                                    "which is 'Coin~02' already")
        self.assertFalse(os.path.exists(self.path("out")))

    def test_with_the_sets_target_each_entry_and_its_variations_take_the_entrys_offset(self):
        text = (f"#chirpel-export folder=out loudness=-30\n"
                f"#chirpel-entry loudness=-4 variations=2\n{self.codes[0]}\tcoin\n"
                f"{self.codes[1]}\tjump\n")
        self.write("game.bsfset", text)
        result = run("render", "--codes", self.path("game.bsfset"), "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        loudness = {o["name"]: o["loudness"]
                    for o in map(json.loads, result.stdout.decode().splitlines())}
        self.assertEqual(sorted(loudness), ["coin", "coin~01", "coin~02", "jump"])
        for name, wanted in (("coin", -34), ("coin~01", -34), ("coin~02", -34), ("jump", -30)):
            self.assertAlmostEqual(loudness[name], wanted, delta=0.15, msg=name)

    def test_a_settings_line_not_understood_is_a_bad_line(self):
        text = f"#chirpel-entry variations=lots\n{self.codes[0]}\tcoin\n"
        self.assertFails(self.build(text), 1, "line 1: the entry's settings line is not "
                                              "understood: 'lots' is not a value of variations")
        result = self.build(text, "--lenient")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(list(self.outputs()), ["coin.wav"])


class Prune(SetTestCase):
    def render(self, *extra):
        return run("render", "--codes", self.path("game.bsfset"), "-o", self.path("out") + "/",
                   "--update", "--prune", *extra)

    def test_only_unchanged_outputs_this_set_wrote_and_no_line_makes_go(self):
        names = ["coin", "jump", "laser", "hit"]
        self.write("game.bsfset", self.set_text(names))
        self.assertEqual(self.render().returncode, 0)
        out = self.path("out")
        # Another list's output and a file of the user's in the same folder.
        other = self.write("other.bsfset", f"{self.codes[4]}\tblip\n")
        self.assertEqual(run("render", "--codes", other, "-o", out + "/", "--update").returncode, 0)
        self.write("out/notes.wav", "mine")
        # laser changed by hand since it was written; hit now a link to a file of the same bytes.
        with open(os.path.join(out, "laser.wav"), "ab") as f:
            f.write(b"\0")
        os.rename(os.path.join(out, "hit.wav"), self.path("hit.wav"))
        os.symlink(self.path("hit.wav"), os.path.join(out, "hit.wav"))

        # coin is renamed, the others removed from the set.
        self.write("game.bsfset", f"{self.codes[0]}\tpickup\n")
        result = self.render("--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        objects = [json.loads(line) for line in result.stdout.decode().splitlines()]
        self.assertEqual(sorted((o["name"], o["status"]) for o in objects),
                         [("coin", "removed"), ("jump", "removed"), ("pickup", "written")])
        self.assertEqual(sorted(os.listdir(out)),
                         ["blip.wav", "hit.wav", "laser.wav", "notes.wav", "pickup.wav"])
        self.assertIn("1 sound: 1 written, 0 unchanged, 0 failed, 2 removed",
                      result.stderr.decode())

        # Printed unless quiet; what is gone stays gone from the ledger.
        self.write("game.bsfset", f"{self.codes[1]}\tjump\n")
        result = self.render()
        self.assertIn(f"chirpel-cli: removed '{out}/pickup.wav'\n", result.stderr.decode())
        self.write("game.bsfset", f"{self.codes[2]}\tlaser2\n")
        self.assertEqual((self.render("-q").stderr, sorted(os.listdir(out))),
                         (b"", ["blip.wav", "hit.wav", "laser.wav", "laser2.wav", "notes.wav"]))

    def test_nothing_goes_when_lines_are_left_out_or_something_failed(self):
        self.write("game.bsfset", self.set_text(["coin", "jump"]))
        self.assertEqual(self.render().returncode, 0)
        out = self.path("out")
        for text, extra, status, note in (
                (f"not a code\tcoin\n{self.codes[1]}\tjump\n", ["--lenient"], 0,
                 "lines were left out"),
                (f"{self.codes[2]}\tlaser\n", [], 1, "the render failed")):
            with self.subTest(note):
                os.makedirs(os.path.join(out, "laser.wav"), exist_ok=True)
                self.write("game.bsfset", text)
                result = self.render(*extra)
                self.assertFails(result, status, f"--prune removed nothing, since {note}")
                self.assertTrue(os.path.exists(os.path.join(out, "coin.wav")))

    def test_prune_needs_update_and_a_list_file(self):
        self.write("game.bsfset", self.set_text(["coin"]))
        for args in (["--codes", self.path("game.bsfset"), "-o", self.path("out") + "/"],
                     ["--codes", "-", "-o", self.path("out") + "/", "--update"],
                     ["--codes", self.path("game.bsfset"), "--update", "--watch"]):
            with self.subTest(args=args):
                self.assertFails(run("render", *args, "--prune"), 2, "--")
        self.assertFalse(os.path.exists(self.path("out")))


class Make(SetTestCase):
    """The Makefile that README gives, run by make itself."""

    def makefile(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
        text = open(readme, encoding="utf-8").read().split("### Building with make\n", 1)[1]
        return text.split("```make\n", 1)[1].split("```\n", 1)[0]

    def make(self, *args):
        env = dict(ENV, PATH=os.path.dirname(CLI) + os.pathsep + ENV["PATH"])
        return subprocess.run(["make", *args], cwd=self.dir, env=env, capture_output=True,
                              timeout=120)

    def ledger_stamps(self):
        [ledger] = self.ledgers()
        stamps = {}
        for line in open(ledger, "rb").read().decode().splitlines()[1:]:
            fields = line.split("\t")
            stamps[fields[-1]] = tuple(int(f) for f in fields[1:5])
        return stamps

    def test_one_changed_sound_leaves_make_with_nothing_to_do(self):
        self.write("Makefile", self.makefile())
        names = ["coin", "jump", "laser"]
        self.write("game.bsfset", self.set_text(names))
        sfx = self.path("assets", "sfx")
        for _ in range(2):
            built = self.make()
            self.assertEqual(built.returncode, 0, built.stderr)
        self.assertEqual(self.make("-q").returncode, 0)
        self.assertEqual(sorted(os.listdir(sfx)), [n + ".wav" for n in sorted(names)])

        # Older than the set that is about to change, as a build some time ago leaves them.
        old = time.time() - 3600
        for name in names:
            os.utime(os.path.join(sfx, name + ".wav"), (old, old))
        before = {n: os.stat(os.path.join(sfx, n + ".wav")).st_ino for n in names}
        self.write("game.bsfset", self.set_text(names).replace(self.codes[1], self.codes[3]))
        for _ in range(2):
            built = self.make()
            self.assertEqual(built.returncode, 0, built.stderr)
        self.assertEqual(self.make("-q").returncode, 0)
        # Only jump was written again; the others kept their files.
        for name in names:
            status = os.stat(os.path.join(sfx, name + ".wav"))
            self.assertEqual(status.st_ino == before[name], name != "jump", name)
        single = run("render", "--code", self.codes[3], "-o", self.path("hit.wav"))
        self.assertEqual(single.returncode, 0, single.stderr)
        self.assertEqual(self.read("assets/sfx/jump.wav"), self.read("hit.wav"))

        # Saved again as it was, a moment later: every output is current by the ledger and only
        # touched, and the ledger takes their new times, so that they stay current.
        time.sleep(0.05)
        self.write("game.bsfset", self.read("game.bsfset"))
        before = {n: os.stat(os.path.join(sfx, n + ".wav")) for n in names}
        built = self.make()
        self.assertEqual((built.returncode, built.stderr), (0, b""))
        self.assertEqual(self.make("-q").returncode, 0)
        for name in names:
            status = os.stat(os.path.join(sfx, name + ".wav"))
            self.assertEqual(status.st_ino, before[name].st_ino)
            self.assertGreater(status.st_mtime_ns, before[name].st_mtime_ns)
            self.assertEqual(self.ledger_stamps()[name + ".wav"],
                             (status.st_size, status.st_mtime_ns, status.st_ctime_ns,
                              status.st_ino))

        # A sound renamed: its old file goes.
        renamed = run("set", "rename", self.path("game.bsfset"), "laser", "zap")
        self.assertEqual(renamed.returncode, 0, renamed.stderr)
        built = self.make()
        self.assertEqual((built.returncode, built.stderr), (0, b""))
        self.assertEqual(sorted(os.listdir(sfx)), ["coin.wav", "jump.wav", "zap.wav"])
        self.assertEqual(self.make("-q").returncode, 0)


class ExportFolderBeneath(SetTestCase):
    """A set file comes from anyone: the folder its export line names, and the files there, stay
    inside the set's folder whatever links it brings. Only -o names a place elsewhere."""

    def arrange(self, folder, link=None):
        os.makedirs(self.path("home"))
        self.write(os.path.join("home", ".bashrc"), "mine")
        os.makedirs(self.path("game", "assets", "sfx"))
        header = f"#chirpel-export folder={folder} format=wav on-save=no\n"
        game = self.write(os.path.join("game", "game.bsfset"),
                          self.set_text(["coin", "jump"], header))
        if link:
            os.symlink(*link)
        return game

    def home(self):
        return {n: self.read(os.path.join("home", n)) for n in os.listdir(self.path("home"))}

    def test_a_link_out_is_refused_and_o_follows_it(self):
        # The link's target and where it is (from the set's folder), the export line's folder,
        # what is refused, and what -o then writes in home.
        cases = [
            ("file link", "../../../home/.bashrc", "assets/sfx/coin.wav", "assets/sfx",
             "assets/sfx/coin.wav", ".bashrc"),
            ("dangling file link", "../../../home/new.wav", "assets/sfx/coin.wav", "assets/sfx",
             "assets/sfx/coin.wav", "new.wav"),
            ("folder link", "../../home", "assets/out", "assets/out", "assets/out", "coin.wav"),
        ]
        for name, target, link, folder, refused, landed in cases:
            for update in ([], ["--update"]):
                with self.subTest(name, update=update):
                    self.tearDown()
                    self.setUp()
                    game = self.arrange(folder, (target, self.path("game", link)))
                    result = run("render", "--codes", game, *update)
                    self.assertFails(result, 1, f"cannot write '{self.path('game', refused)}': "
                                     "it leads out of the set's folder")
                    self.assertEqual(self.home(), {".bashrc": b"mine"})
                    # A file refused is one failure; the others are written.
                    self.assertEqual(os.path.exists(self.path("game", folder, "jump.wav")),
                                     refused != folder)
                    named = run("render", "--codes", game, "-o",
                                self.path("game", folder) + "/", *update)
                    self.assertEqual(named.returncode, 0, named.stderr)
                    self.assertEqual(self.home()[landed][:4], b"RIFF")

    def test_the_ledger_vouches_for_what_an_update_wrote_inside_the_set(self):
        # Written or found current inside the set's folder, each output is in the ledger, so a
        # later --update need not render it.
        game = self.arrange("assets/sfx")
        for expected in (b"2 written, 0 unchanged", b"0 written, 2 unchanged"):
            result = run("render", "--codes", game, "--update")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(expected, result.stderr)
            [ledger] = self.ledgers()
            names = {line.rsplit(b"\t", 1)[-1] for line in open(ledger, "rb").read().splitlines()
                     if not line.startswith(b"#")}
            self.assertEqual(names, {b"coin.wav", b"jump.wav"})

    def test_a_header_folder_outside_the_set_is_refused_unless_named_with_o(self):
        for folder in ("../elsewhere", "assets/../../elsewhere", self.path("elsewhere")):
            with self.subTest(folder):
                self.tearDown()
                self.setUp()
                game = self.arrange(folder.replace(" ", "%20"))
                for update in ([], ["--update"]):
                    self.assertFails(run("render", "--codes", game, *update), 1,
                                     f"the set's export folder '{folder}' is outside the set's "
                                     "folder; name it with -o to write there")
                self.assertFalse(os.path.exists(self.path("elsewhere")))
                named = run("render", "--codes", game, "-o", self.path("elsewhere") + "/")
                self.assertEqual(named.returncode, 0, named.stderr)
                self.assertTrue(os.path.exists(self.path("elsewhere", "coin.wav")))

    def test_touch_and_prune_in_the_export_folder(self):
        game = self.arrange("assets/sfx")
        sfx = self.path("game", "assets", "sfx")
        build = ["render", "--codes", game, "--update", "--touch", "--prune"]
        self.assertEqual(run(*build).returncode, 0)
        old = time.time() - 3600
        os.utime(os.path.join(sfx, "coin.wav"), (old, old))
        self.write(os.path.join("game", "game.bsfset"),
                   self.read(os.path.join("game", "game.bsfset")).replace(b"\tjump", b"\tzap"))
        result = run(*build)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"removed '{sfx}/jump.wav'", result.stderr.decode())
        self.assertEqual(sorted(os.listdir(sfx)), ["coin.wav", "zap.wav"])
        self.assertGreater(os.stat(os.path.join(sfx, "coin.wav")).st_mtime, old + 60)

    def test_a_watch_refuses_a_link_out_and_goes_on(self):
        sfx = self.path("game", "assets", "sfx")
        game = self.arrange("assets/sfx", ("../../../home/.bashrc", os.path.join(sfx, "coin.wav")))
        process = subprocess.Popen([CLI, "render", "--codes", game, "--watch", "-q"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        ready, _, _ = select.select([process.stdout], [], [], 20)
        self.assertTrue(ready)
        self.assertEqual(process.stdout.readline().decode(), os.path.join(sfx, "jump.wav") + "\n")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertIn(f"cannot write '{sfx}/coin.wav': it leads out of the set's folder",
                      process.stderr.read().decode())
        self.assertEqual(self.home(), {".bashrc": b"mine"})


class LoudnessLine(SetTestCase):
    def measured(self, *paths):
        result = run("measure", "--json", *paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [json.loads(line) for line in result.stdout.decode().splitlines()]

    def test_the_lines_target_matches_every_output_with_o_too_unless_options_say_otherwise(self):
        header = ("#chirpel-export folder=sfx format=wav rate=44100 loudness=-20 true-peak=-1 "
                  "fade=0 on-save=no\n")
        names = ["coin", "jump", "laser", "hit", "blip"]
        game = self.write("game.bsfset", self.set_text(names, header))
        for args, folder in (([], "sfx"), (["-o", self.path("mine") + "/"], "mine")):
            with self.subTest(args=args):
                result = run("render", "--codes", game, "--json", "--update", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                records = {r["name"]: r for r in map(json.loads, result.stdout.decode().splitlines())}
                notes = result.stderr.decode()
                for name in names:
                    measured = self.measured(self.path(folder, name + ".wav"))[0]
                    if records[name]["held_by_peak"]:
                        self.assertIn(f"{name}: ", notes)
                        self.assertAlmostEqual(measured["true_peak"], -1, delta=0.05)
                    else:
                        self.assertAlmostEqual(measured["loudness"], -20, delta=0.1)
                # Unchanged, and the ledger still knows what the files measure.
                again = run("render", "--codes", game, "--json", "--update", *args)
                self.assertEqual(again.returncode, 0, again.stderr)
                for record in map(json.loads, again.stdout.decode().splitlines()):
                    self.assertEqual(record, dict(records[record["name"]], status="unchanged"))
        # --loudness takes the line's place; --peak asks for the peak level instead.
        result = run("render", "--codes", game, "--loudness", "-30", "-o", self.path("quiet") + "/")
        self.assertEqual(result.returncode, 0, result.stderr)
        for measured in self.measured(*(self.path("quiet", n + ".wav") for n in names)):
            self.assertAlmostEqual(measured["loudness"], -30, delta=0.1)
        result = run("render", "--codes", game, "--peak", "-3", "-o", self.path("peak") + "/")
        self.assertEqual(result.returncode, 0, result.stderr)
        single = run("render", "--code", self.codes[0], "--peak", "-3", "-o", self.path("c.wav"))
        self.assertEqual(single.returncode, 0, single.stderr)
        self.assertEqual(self.read("peak/coin.wav"), self.read("c.wav"))


class Json(SetTestCase):
    def test_one_object_per_output_with_what_the_file_holds(self):
        game = self.write("game.bsfset", self.set_text(["coin", "jump"]))
        out = self.path("out")
        results = []
        for _ in range(2):
            result = run("render", "--codes", game, "-o", out + "/", "--update", "--json",
                         "--rate", "22050")
            self.assertEqual(result.returncode, 0, result.stderr)
            lines = result.stdout.decode().splitlines()
            results.append({o["name"]: o for o in map(json.loads, lines)})
            self.assertEqual(len(lines), 2)
        for name, first in results[0].items():
            path = os.path.join(out, name + ".wav")
            self.assertEqual(first["path"], path)
            with wave.open(path) as w:
                self.assertEqual(first["samples"], w.getnframes())
                self.assertEqual(first["rate"], w.getframerate())
                self.assertEqual(first["bits"], str(8 * w.getsampwidth()))
                peak = max(abs(s) for s in memoryview(w.readframes(w.getnframes())).cast("h"))
            self.assertAlmostEqual(first["peak"], 20 * __import__("math").log10(peak / 32768),
                                   delta=0.2)
            self.assertEqual(first["status"], "written")
            # The second run renders nothing; what it tells comes from the outputs' ledger.
            self.assertEqual(results[1][name], dict(first, status="unchanged"))

    def test_peak_is_the_loudest_sample_as_written(self):
        # At 8 bits a step is 1/128 of full scale: --peak 0 puts the loudest positive sample at
        # 127/128, -0.07 dBFS, and -1 dBFS at 114/128, -1.01.
        game = self.write("game.bsfset", self.set_text(["coin", "jump", "laser"]))
        for bits, peak in (("8", "0"), ("8", "-1"), ("16", None), ("24", "-3"), ("32f", "-0.5")):
            with self.subTest(bits=bits, peak=peak):
                out = self.path(f"out{bits}{peak}")
                result = run("render", "--codes", game, "-o", out + "/", "--json", "--bits", bits,
                             *(["--peak", peak] if peak else []))
                self.assertEqual(result.returncode, 0, result.stderr)
                for line in result.stdout.decode().splitlines():
                    reported = json.loads(line)
                    written = 20 * math.log10(wav_peak(reported["path"]))
                    self.assertLessEqual(abs(reported["peak"] - written), 0.005 + 1e-9,
                                         (reported, written))

    def test_a_failed_output_carries_its_reason(self):
        game = self.write("game.bsfset", self.set_text(["coin", "jump"]))
        out = self.path("out")
        os.makedirs(os.path.join(out, "jump.wav"))
        result = run("render", "--codes", game, "-o", out + "/", "--json")
        self.assertEqual(result.returncode, 1)
        objects = {o["name"]: o for o in map(json.loads, result.stdout.decode().splitlines())}
        error = f"cannot write '{out}/jump.wav': Is a directory"
        self.assertEqual((objects["jump"]["status"], objects["jump"]["error"]), ("failed", error))
        self.assertIn(error, result.stderr.decode())
        self.assertNotIn("error", objects["coin"])

    def test_json_with_o_dash_is_refused(self):
        result = run("render", "--code", self.codes[0], "-o", "-", "--json")
        self.assertFails(result, 2, "--json")
        self.assertEqual(result.stdout, b"")


class Watch(SetTestCase):
    def start(self, *args):
        process = subprocess.Popen([CLI, "render", *args, "--watch", "-q"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def lines(self, process, count, timeout=20):
        """The next count lines the process prints, fewer if it ends or the time runs out. Read
        from the pipe's descriptor into a buffer of the process's own: a buffered reader takes
        two lines that arrive together at once and leaves select() waiting for the second."""
        pending = getattr(process, "pending", b"")
        fd = process.stdout.fileno()
        end = time.monotonic() + timeout
        while pending.count(b"\n") < count:
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            pending += chunk
        *got, pending = pending.split(b"\n", count)
        process.pending = pending
        return [line.decode() for line in got]

    def test_lines_that_arrive_together_are_each_read(self):
        # The watch prints a line per sound; two written at once must not wait for a third.
        process = subprocess.Popen(["sh", "-c", "printf 'one\\ntwo\\nthr'; exec sleep 30"],
                                   stdout=subprocess.PIPE)
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertEqual(self.lines(process, 1), ["one"])
        self.assertEqual(self.lines(process, 1, timeout=2), ["two"])
        self.assertEqual(self.lines(process, 1, timeout=0.5), [])

    def error_line(self, process, timeout=20):
        ready, _, _ = select.select([process.stderr], [], [], timeout)
        return process.stderr.readline() if ready else b""

    def test_changes_by_write_and_by_rename_render_what_changed(self):
        game = self.write("game.bsfset", self.set_text(["coin", "jump"]))
        out = self.path("out")
        process = self.start("--codes", game, "-o", out + "/")
        self.assertEqual(sorted(self.lines(process, 2)),
                         [os.path.join(out, "coin.wav"), os.path.join(out, "jump.wav")])

        # Written in place: one new sound.
        with open(game, "a") as f:
            f.write(f"{self.codes[2]}\tlaser\n")
        self.assertEqual(self.lines(process, 1), [os.path.join(out, "laser.wav")])

        # Renamed into place: jump gets another code, the rest stays.
        text = self.read("game.bsfset").decode().replace(self.codes[1], self.codes[3])
        self.write("new.tmp", text)
        os.rename(self.path("new.tmp"), game)
        self.assertEqual(self.lines(process, 1), [os.path.join(out, "jump.wav")])
        single = run("render", "--code", self.codes[3], "-o", self.path("hit.wav"))
        self.assertEqual(single.returncode, 0, single.stderr)
        self.assertEqual(self.read("out/jump.wav"), self.read("hit.wav"))

        # Gone: reported, and the watch goes on.
        os.unlink(game)
        self.write("game.bsfset", self.set_text(["coin"]) + f"{self.codes[4]}\tblip\n")
        self.assertEqual(self.lines(process, 1), [os.path.join(out, "blip.wav")])

        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertNotIn(b"blip", process.stdout.read())

    def test_a_new_loudness_target_renders_every_sound_again(self):
        header = "#chirpel-export folder=sfx format=wav rate=44100 loudness=-20 fade=0 on-save=no\n"
        game = self.write("game.bsfset", self.set_text(["coin", "jump"], header))
        process = self.start("--codes", game)
        made = sorted([self.path("sfx", "coin.wav"), self.path("sfx", "jump.wav")])
        self.assertEqual(sorted(self.lines(process, 2)), made)
        self.write("new.tmp", self.set_text(["coin", "jump"], header.replace("-20", "-30")))
        os.rename(self.path("new.tmp"), game)
        self.assertEqual(sorted(self.lines(process, 2)), made)
        # Ended first, so that the round's files are in place when they are measured.
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        measured = run("measure", "--json", *made)
        self.assertEqual(measured.returncode, 0, measured.stderr)
        for line in measured.stdout.decode().splitlines():
            self.assertAlmostEqual(json.loads(line)["loudness"], -30, delta=0.1)

    def test_a_folder_removed_and_made_again_is_watched_again(self):
        game = self.path("sets", "game", "game.bsfset")
        # The folder above goes too, and the outputs with it when they are inside.
        for out in (self.path("out"), self.path("sets", "game", "out")):
            with self.subTest(out=out):
                os.makedirs(self.path("sets", "game"))
                self.write(game, self.set_text(["coin"]))
                process = self.start("--codes", game, "-o", out + "/")
                self.assertEqual(self.lines(process, 1), [os.path.join(out, "coin.wav")])
                subprocess.run(["rm", "-r", self.path("sets")], check=True)
                # Made again only once the watcher has seen it gone.
                self.assertIn(b"cannot read", self.error_line(process))
                os.makedirs(self.path("sets", "game"))
                self.write(game, self.set_text(["coin", "jump"]))
                gone = out.startswith(self.path("sets"))
                expected = ["coin.wav", "jump.wav"] if gone else ["jump.wav"]
                self.assertEqual(sorted(self.lines(process, len(expected))),
                                 [os.path.join(out, n) for n in expected])
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(timeout=20), 0)
                subprocess.run(["rm", "-r", self.path("sets")], check=True)

    def test_sigint_ends_it_with_status_0_and_bad_lines_are_reported(self):
        game = self.write("game.bsfset", self.set_text(["coin"]) + "junk\n")
        process = self.start("--codes", game, "-o", self.path("out") + "/")
        self.assertEqual(self.lines(process, 1), [self.path("out", "coin.wav")])
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertIn(b"line 2:", process.stderr.read())

    def test_a_set_behind_a_link_is_watched_where_it_lives(self):
        os.makedirs(self.path("shared"))
        real = self.write(os.path.join("shared", "game.bsfset"), self.set_text(["coin"]))
        os.symlink(real, self.path("game.bsfset"))
        process = self.start("--codes", self.path("game.bsfset"), "-o", self.path("out") + "/")
        self.assertEqual(self.lines(process, 1), [self.path("out", "coin.wav")])
        # Saved where the file is, by rename: the link's folder sees nothing of it.
        self.write(os.path.join("shared", "new.tmp"), self.set_text(["coin", "jump"]))
        os.rename(self.path("shared", "new.tmp"), real)
        self.assertEqual(self.lines(process, 1), [self.path("out", "jump.wav")])
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)

    def test_watch_needs_a_list_file(self):
        for args in (["--code", self.codes[0], "-o", self.path("a.wav")],
                     ["--codes", "-", "-o", self.path("out") + "/"]):
            with self.subTest(args[0]):
                result = run("render", *args, "--watch")
                self.assertFails(result, 2, "--watch")


class SetCommand(SetTestCase):
    # Notes, a blank line, CRLF and a bad line: all kept byte for byte by every edit.
    def kept_text(self):
        return (f"\ufeff# level 1\r\n\r\n{self.codes[0]}\tcoin\r\nbad line\r\n"
                f"{self.codes[1]}\tjump\r\n# end").encode()

    def test_edits_change_their_own_line_and_keep_every_other(self):
        game = self.write("game.bsfset", self.kept_text())
        piped = subprocess.run(f"'{CLI}' preset laser --seed 3 | '{CLI}' set add '{game}' zap -",
                               shell=True, capture_output=True, timeout=60)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertIn(b"line 4:", piped.stderr)  # the bad line is reported, and kept
        laser = preset("laser", 3)
        self.assertEqual(self.read("game.bsfset"), (
            f"\ufeff# level 1\r\n\r\n{self.codes[0]}\tcoin\r\nbad line\r\n{self.codes[1]}\tjump"
            f"\r\n{laser}\tzap\r\n# end").encode())

        self.assertEqual(run("set", "rename", game, "COIN", "pickup").returncode, 0)
        self.assertEqual(run("set", "remove", game, "Jump").returncode, 0)
        self.assertEqual(self.read("game.bsfset"), (
            f"\ufeff# level 1\r\n\r\n{self.codes[0]}\tpickup\r\nbad line\r\n"
            f"{laser}\tzap\r\n# end").encode())

        listed = run("set", "list", game, "--json", "--lenient")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual([json.loads(line) for line in listed.stdout.decode().splitlines()],
                         [{"name": "pickup", "code": self.codes[0]},
                          {"name": "zap", "code": laser}])
        # Without --lenient the bad line fails the listing, though it still prints.
        strict = run("set", "list", game)
        self.assertFails(strict, 1, "line 4:")
        self.assertEqual(strict.stdout.decode(),
                         f"pickup\t{self.codes[0]}\nzap\t{laser}\n")

    def test_errors_are_one_line_and_write_nothing(self):
        game = self.write("game.bsfset", self.set_text(["coin", "jump"]))
        before = self.read("game.bsfset")
        cases = {
            "unknown name": (["remove", game, "laser"], 1, "no sound named 'laser'"),
            "unknown old name": (["rename", game, "laser", "x"], 1, "no sound named"),
            "taken name": (["rename", game, "coin", "JUMP"], 1, "already used"),
            "taken on add": (["add", game, "Coin", self.codes[2]], 1, "already used"),
            "bad name": (["add", game, ".hidden", self.codes[2]], 1, "'.'"),
            "slash": (["rename", game, "coin", "a/b"], 1, "'/'"),
            "backslash": (["add", game, "a\\b", self.codes[2]], 1, "'\\'"),
            "colon and the rest": (["add", game, 'a:b*?<>|"', self.codes[2]], 1, "Windows"),
            "device": (["add", game, "CON", self.codes[2]], 1, "device"),
            "device in lower case": (["rename", game, "coin", "nul"], 1, "device"),
            "device with extension": (["add", game, "Aux.wav", self.codes[2]], 1, "device"),
            "trailing dot": (["add", game, "coin.", self.codes[2]], 1, "end in"),
            "right-to-left override": (["add", game, "a\u202eb", self.codes[2]], 1, "direction"),
            "too many bytes": (["add", game, "\U0001F3B5" * 64, self.codes[2]], 1, "bytes"),
            "bad code": (["add", game, "x", "AAAA"], 1, "not a sound code"),
            "no code": (["add", game, "x"], 2, "CODE"),
        }
        for name, (args, status, fragment) in cases.items():
            with self.subTest(name):
                result = run("set", *args)
                message = self.assertFails(result, status, fragment)
                self.assertEqual(message.count("\n"), 1, message)
                self.assertEqual(self.read("game.bsfset"), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["game.bsfset"])

    def test_a_line_that_repeats_a_name_never_becomes_that_sound(self):
        text = (f"{self.codes[0]}\tcoin\n{self.codes[1]}\tCOIN\n{self.codes[2]}\tjump\n").encode()
        game = self.write("game.bsfset", text)
        for args in (["remove", game, "coin"], ["rename", game, "coin", "pickup"]):
            with self.subTest(args[0]):
                self.assertFails(run("set", *args), 1, "line 2 also names 'coin'")
                self.assertEqual(self.read("game.bsfset"), text)
        # Edits of other entries go ahead, and the repeat stays a reported line.
        self.assertEqual(run("set", "remove", game, "jump").returncode, 0)
        listed = run("set", "list", game, "--lenient")
        self.assertEqual(listed.stdout.decode(), f"coin\t{self.codes[0]}\n")
        self.assertIn(b"line 2:", listed.stderr)

    def test_parallel_edits_keep_every_entry(self):
        game = self.path("game.bsfset")
        names = [f"sound {n}" for n in range(40)]
        adds = [subprocess.Popen([CLI, "set", "add", game, name, self.codes[n % 5]],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=ENV)
                for n, name in enumerate(names)]
        for add in adds:
            _, error = add.communicate(timeout=120)
            self.assertEqual(add.returncode, 0, error)
        listed = run("set", "list", game)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(sorted(line.split("\t")[0] for line in listed.stdout.decode().splitlines()),
                         sorted(names))

    def test_names_meet_in_their_composed_and_folded_form(self):
        text = f"{self.codes[0]}\tcaf\u00e9\n{self.codes[1]}\t\ufb01re\n".encode()
        game = self.write("game.bsfset", text)
        for name in ("cafe\u0301", "CAF\u00c9", "FIRE"):
            with self.subTest(name):
                self.assertFails(run("set", "add", game, name, self.codes[2]), 1, "already used")
        self.assertEqual(self.read("game.bsfset"), text)
        removed = run("set", "remove", game, "Fire")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(self.read("game.bsfset"), f"{self.codes[0]}\tcaf\u00e9\n".encode())

    def test_old_names_that_travel_badly_are_kept_and_reported(self):
        text = f"{self.codes[0]}\tCON\n{self.codes[1]}\ta:b\n{self.codes[2]}\tzap\n"
        game = self.write("game.bsfset", text)
        listed = run("set", "list", game, "--lenient")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.decode(), f"zap\t{self.codes[2]}\n")
        self.assertIn(b"line 1:", listed.stderr)
        self.assertIn(b"line 2:", listed.stderr)
        self.assertEqual(run("set", "rename", game, "zap", "laser").returncode, 0)
        self.assertEqual(self.read("game.bsfset"), text.replace("zap", "laser").encode())

    def test_a_file_that_cannot_be_read_is_never_written(self):
        os.makedirs(self.path("folder.bsfset"))
        os.mkfifo(self.path("fifo.bsfset"))
        for name in ("folder.bsfset", "fifo.bsfset", "missing.bsfset"):
            for args in (["remove", self.path(name), "coin"],
                         ["rename", self.path(name), "coin", "x"]):
                with self.subTest(f"{args[0]} {name}"):
                    self.assertFails(run("set", *args), 1, name)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo.bsfset")).st_mode))
        self.assertFalse(os.path.exists(self.path("missing.bsfset")))

    def test_add_makes_a_missing_set_and_writes_through_a_link(self):
        os.makedirs(self.path("real"))
        os.symlink("real/game.bsfset", self.path("game.bsfset"))
        result = run("set", "add", self.path("game.bsfset"), "coin", self.codes[0])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(self.path("game.bsfset")))
        self.assertEqual(self.read("real/game.bsfset"), f"{self.codes[0]}\tcoin\n".encode())
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["game.bsfset"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: sets_test.py PATH_TO_CHIRPEL_CLI")
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
