#!/usr/bin/env python3
"""End-to-end tests of chirpel-cli: run the binary, read what it writes with Python's own readers.

Usage: cli_test.py PATH_TO_CHIRPEL_CLI
"""

import array
import base64
import ctypes
import errno
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

CLI = None

FIELD_NAMES = [
    "waveType",
    "baseFreq", "freqLimit", "ramp", "dRamp", "squareDuty", "dutySweep",
    "vibratoStrength", "vibratoSpeed", "vibratoDelay", "attack", "sustain", "decay", "punch",
    "lpfResonance", "lpfFreq", "lpfRamp", "hpfFreq", "hpfRamp", "phaseOffset", "phaseRamp",
    "repeatSpeed", "arpSpeed", "arpAmount",
    "superSample", "padByte",
]


def default_image():
    """The default record's 98 bytes, written down byte by byte."""
    image = bytearray(98)
    image[4:8] = bytes([0x9A, 0x99, 0x99, 0x3E])    # baseFreq 0.3
    image[44:48] = bytes([0x9A, 0x99, 0x99, 0x3E])  # sustain 0.3
    image[48:52] = bytes([0xCD, 0xCC, 0xCC, 0x3E])  # decay 0.4
    image[60:64] = bytes([0x00, 0x00, 0x80, 0x3F])  # lpfFreq 1.0
    image[96] = 8                                   # superSample
    return bytes(image)


def code_of(image):
    return base64.b64encode(image).decode("ascii")


DEFAULT_CODE = code_of(default_image())


def noise_code():
    image = bytearray(default_image())
    image[0:4] = struct.pack("<i", 3)
    return code_of(bytes(image))


def run(*args, stdin=None, preexec_fn=None, env=None):
    return subprocess.run([CLI, *args], input=stdin, capture_output=True, preexec_fn=preexec_fn,
                          env=env, timeout=60)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def limit_file_size():
    # Runs in the child: writes beyond 4 KiB fail with EFBIG instead of killing the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, hard))


LIBC = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNS = 0x00020000
MS_RDONLY, MS_REMOUNT, MS_REC, MS_PRIVATE = 1, 32, 16384, 1 << 18
MNT_DETACH = 2
_private_mounts = None


def mount_tmpfs(target, size):
    """Mounts a tmpfs on target in a mount namespace of this process's own, so that nothing of it
    outlives the tests; None when that is permitted, else the reason (only root can mount)."""
    global _private_mounts
    if _private_mounts is None:
        _private_mounts = ""
        if LIBC.unshare(CLONE_NEWNS) != 0:
            _private_mounts = "cannot unshare mounts: " + os.strerror(ctypes.get_errno())
        elif LIBC.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            _private_mounts = "cannot make mounts private: " + os.strerror(ctypes.get_errno())
    if _private_mounts:
        return _private_mounts
    options = ("size=%s,mode=0755" % size).encode()
    if LIBC.mount(b"chirpel-test", os.fsencode(target), b"tmpfs", 0, options) != 0:
        return "cannot mount a tmpfs: " + os.strerror(ctypes.get_errno())
    return None


def remount_read_only(target):
    return LIBC.mount(b"chirpel-test", os.fsencode(target), b"tmpfs", MS_REMOUNT | MS_RDONLY,
                      None) == 0


def unmount(target):
    LIBC.umount2(os.fsencode(target), MNT_DETACH)


def first_line(content):
    """The first line as Load and render read it: up to CR, LF or NUL, at most 1023 bytes."""
    end = len(content)
    for stop in (b"\r", b"\n", b"\0"):
        at = content.find(stop)
        if at >= 0:
            end = min(end, at)
    return content[:min(end, 1023)]


class CliTestCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="chirpel-cli-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)
        return self.path(name)

    def render(self, *source, output="out.wav"):
        result = run("render", *source, "-o", self.path(output))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        return read_bytes(self.path(output))

    def codes(self, *args, stdin=None):
        result = run(*args, stdin=stdin)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode("ascii").splitlines()
        for line in lines:
            self.assertEqual(len(line), 132)
        return lines

    def assertOneLineError(self, result, exit_code, *fragments):
        self.assertEqual(result.returncode, exit_code, result.stderr)
        message = result.stderr.decode()
        self.assertTrue(message.endswith("\n") and message.count("\n") == 1,
                        "not one line: %r" % message)
        for fragment in fragments:
            self.assertIn(fragment, message)


class Render(CliTestCase):
    def test_default_code_gives_the_described_wav_header(self):
        self.assertEqual(len(DEFAULT_CODE), 132)
        self.assertTrue(DEFAULT_CODE.endswith("CAA="))
        data = self.render("--code", DEFAULT_CODE)
        d = len(data) - 46
        self.assertEqual(
            struct.unpack("<4sI4s4sIHHIIHHH4sI", data[:46]),
            (b"RIFF", d + 38, b"WAVE", b"fmt ", 18, 1, 1, 44100, 88200, 2, 16, 0, b"data", d))
        # 25002 samples are generated and the last one is silent, so the trim takes some off,
        # but never below 1024.
        self.assertGreaterEqual(d // 2, 1024)
        self.assertLess(d // 2, 25002)

    def test_outside_reader_sees_16_bit_mono_scaled_to_32000(self):
        self.render("--code", DEFAULT_CODE)
        size = os.path.getsize(self.path("out.wav"))
        with wave.open(self.path("out.wav"), "rb") as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, 44100))
            self.assertEqual(w.getnframes(), (size - 46) // 2)
            samples = array.array("h", w.readframes(w.getnframes()))
        if sys.byteorder == "big":
            samples.byteswap()
        self.assertEqual(max(abs(s) for s in samples), 32000)

    def test_file_and_standard_input_render_like_the_code(self):
        expected = self.render("--code", DEFAULT_CODE)
        sources = {
            "file without line end": DEFAULT_CODE.encode(),
            "file with CR LF and a second line": DEFAULT_CODE.encode() + b"\r\nignored\n",
        }
        for name, content in sources.items():
            with self.subTest(name):
                self.assertEqual(self.render(self.write("sound.bsf", content), output="f.wav"),
                                 expected)
        for name, content in {"stdin": DEFAULT_CODE.encode() + b"\n",
                              "stdin without line end": DEFAULT_CODE.encode()}.items():
            with self.subTest(name):
                result = run("render", "-", "-o", self.path("s.wav"), stdin=content)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_bytes(self.path("s.wav")), expected)

    def test_odd_input_files_render_what_their_first_line_decodes_to(self):
        latin1 = "\u00e9t\u00e9 \u00e0 la mer \u00a9".encode("latin-1")
        cases = {
            "empty": (b"", 0),
            "1 GiB, mostly a hole": (DEFAULT_CODE.encode(), 1 << 30),
            "binary": (bytes(range(1, 256)) * 8, 0),
            "not UTF-8": (latin1 + b"\xff\xfe" + DEFAULT_CODE.encode() + b"\n", 0),
            "one long line": (b"QUJD" * 3000, 0),
        }
        for name, (content, size) in cases.items():
            with self.subTest(name):
                source = self.write("input.bsf", content)
                if size:
                    os.truncate(source, size)
                self.assertEqual(self.render(source, output="file.wav"),
                                 self.render("--code", first_line(content), output="code.wav"))

    def test_noise_depends_on_the_seed_alone(self):
        first = self.render("--code", noise_code(), "--seed", "7", output="a.wav")
        again = self.render("--code", noise_code(), "--seed", "7", output="b.wav")
        other = self.render("--code", noise_code(), "--seed", "8", output="c.wav")
        self.assertEqual(first, again)
        self.assertNotEqual(first, other)


class Show(CliTestCase):
    def expected_lines(self, image):
        values = [str(struct.unpack("<i", image[0:4])[0])]
        values += ["%.9g" % struct.unpack("<f", image[4 + 4 * i:8 + 4 * i])[0] for i in range(23)]
        values += [str(struct.unpack("<b", image[96:97])[0]), str(image[97])]
        return ["%s %s" % pair for pair in zip(FIELD_NAMES, values)]

    def test_prints_every_field_in_record_order(self):
        odd = bytearray(98)
        odd[0:4] = struct.pack("<i", -1)
        for i in range(23):
            odd[4 + 4 * i:8 + 4 * i] = struct.pack("<f", (i - 11) * 0.37 + 1e-7)
        odd[36:40] = struct.pack("<I", 0x7FC00000)  # vibratoDelay NaN
        odd[96] = 0xF0                               # superSample -16
        odd[97] = 5
        for name, image in {"default": default_image(), "out-of-domain": bytes(odd)}.items():
            with self.subTest(name):
                result = run("show", "--code", code_of(image))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode().splitlines(), self.expected_lines(image))

    def test_file_shows_like_the_code(self):
        expected = run("show", "--code", DEFAULT_CODE).stdout
        result = run("show", self.write("sound.bsf", DEFAULT_CODE.encode() + b"\n"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, expected)


class Errors(CliTestCase):
    def test_usage_errors_exit_2_with_one_line(self):
        code_file = self.write("sound.bsf", DEFAULT_CODE.encode())
        out = self.path("out.wav")
        cases = {
            "no command": [],
            "no source": ["render", "-o", out],
            "file and code": ["render", code_file, "--code", DEFAULT_CODE, "-o", out],
            "unknown option": ["render", "--code", DEFAULT_CODE, "--bogus", "-o", out],
            "no output": ["render", "--code", DEFAULT_CODE],
            "empty output": ["render", "--code", DEFAULT_CODE, "-o", ""],
            "show without source": ["show"],
            "show with both": ["show", code_file, "--code", DEFAULT_CODE],
        }
        for name, args in cases.items():
            with self.subTest(name):
                result = run(*args)
                self.assertOneLineError(result, 2)
                self.assertEqual(result.stdout, b"")
                self.assertFalse(os.path.exists(out))

    def test_missing_or_folder_input_exits_1_naming_it(self):
        os.mkdir(self.path("folder.bsf"))
        for source, reason in ((self.path("missing.bsf"), "No such file or directory"),
                               (self.path("folder.bsf"), "Is a directory")):
            for command in (["render", source, "-o", self.path("out.wav")], ["show", source]):
                with self.subTest(command[0] + " " + os.path.basename(source)):
                    result = run(*command)
                    self.assertOneLineError(result, 1, source, reason)
        self.assertEqual(os.listdir(self.dir), ["folder.bsf"])
        self.assertEqual(os.listdir(self.path("folder.bsf")), [])

    def test_unwritable_output_exits_1_and_leaves_the_folder_alone(self):
        os.mkdir(self.path("folder.wav"))
        cases = {
            "missing folder": (self.path("nowhere/out.wav"), "No such file or directory"),
            "output is a folder": (self.path("folder.wav"), "Is a directory"),
        }
        for name, (out, reason) in cases.items():
            with self.subTest(name):
                result = run("render", "--code", DEFAULT_CODE, "-o", out)
                self.assertOneLineError(result, 1, out, reason)
                self.assertEqual(os.listdir(self.dir), ["folder.wav"])
                self.assertEqual(os.listdir(self.path("folder.wav")), [])

    def test_failed_write_keeps_the_previous_output(self):
        out = self.write("out.wav", b"previous sound")
        result = run("render", "--code", DEFAULT_CODE, "-o", out, preexec_fn=limit_file_size)
        self.assertOneLineError(result, 1, out, "File too large")
        self.assertEqual(read_bytes(out), b"previous sound")
        self.assertEqual(os.listdir(self.dir), ["out.wav"])

class OutputOnItsOwnFileSystem(CliTestCase):
    """-o on a read-only file system and on a full one: the error names the path and the reason,
    and the previous file survives with nothing beside it."""

    def setUp(self):
        super().setUp()
        self.disk = self.path("disk")
        os.mkdir(self.disk)
        why = mount_tmpfs(self.disk, "16k")
        if why:
            self.skipTest(why)
        self.mounted = True
        self.out = os.path.join(self.disk, "out.wav")
        with open(self.out, "wb") as f:
            f.write(b"previous sound")

    def tearDown(self):
        if getattr(self, "mounted", False):
            unmount(self.disk)
        super().tearDown()

    def assertFailsKeepingThePreviousFile(self, reason, *others):
        result = run("render", "--code", DEFAULT_CODE, "-o", self.out)
        self.assertOneLineError(result, 1, self.out, reason)
        self.assertEqual(read_bytes(self.out), b"previous sound")
        self.assertEqual(sorted(os.listdir(self.disk)), sorted(["out.wav", *others]))

    def test_read_only(self):
        self.assertTrue(remount_read_only(self.disk))
        self.assertFailsKeepingThePreviousFile("Read-only file system")

    def test_full_disk(self):
        # The rendered WAV is about 50 KB; the 16 KiB disk is filled up besides.
        fd = os.open(os.path.join(self.disk, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            with self.assertRaises(OSError) as full:
                for _ in range(16):
                    os.write(fd, b"f" * 4096)
            self.assertEqual(full.exception.errno, errno.ENOSPC)
        finally:
            os.close(fd)
        self.assertFailsKeepingThePreviousFile("No space left on device", "filler")


def decoded_floats(code):
    image = base64.b64decode(code)
    return struct.unpack("<23f", image[4:96])


class Design(CliTestCase):
    def test_same_seed_same_codes_and_same_wav(self):
        for command in (["random"], ["preset", "coin"], ["preset", "explosion"],
                        ["mutate", "--code", DEFAULT_CODE]):
            with self.subTest(command[-1]):
                first = self.codes(*command, "--seed", "7", "--count", "4")
                self.assertEqual(first, self.codes(*command, "--seed", "7", "--count", "4"))
                self.assertEqual(len(set(first)), 4)
                self.assertNotEqual(first, self.codes(*command, "--seed", "8", "--count", "4"))
        coin = self.codes("preset", "coin", "--seed", "7")[0].encode() + b"\n"
        wavs = []
        for name in ("a.wav", "b.wav"):
            out = self.path(name)
            result = run("render", "-", "-o", out, stdin=coin)
            self.assertEqual(result.returncode, 0, result.stderr)
            wavs.append(read_bytes(out))
        self.assertEqual(wavs[0], wavs[1])

    def test_results_have_been_through_the_controls(self):
        for code in self.codes("random", "--seed", "3", "--count", "20"):
            image = base64.b64decode(code)
            self.assertEqual(image[97], 0)
            self.assertTrue(4 <= image[96] <= 16)
            for value in decoded_floats(code):
                self.assertTrue(-1.0 <= value <= 1.0)
                self.assertAlmostEqual(value * 100, round(value * 100), places=3)

    def test_mutations_are_variations_of_the_input_not_a_chain(self):
        source = self.codes("preset", "hit", "--seed", "11")[0]
        start = decoded_floats(source)
        for code in self.codes("mutate", "--code", source, "--seed", "5", "--count", "30"):
            for before, after in zip(start, decoded_floats(code)):
                # A nudge moves a field by at most five hundredths of its input value.
                self.assertLessEqual(abs(after - before), 0.0500001)

    def test_bad_preset_names_and_counts_exit_2(self):
        for args in (["preset", "thunder"], ["preset"], ["random", "--count", "0"],
                     ["random", "--count", "-3"], ["preset", "coin", "--count", "many"],
                     ["mutate", "--code", DEFAULT_CODE, "--count", "0"], ["random", "--seed", "-1"]):
            with self.subTest(" ".join(args)):
                result = run(*args)
                self.assertOneLineError(result, 2)
                self.assertEqual(result.stdout, b"")


def fields_of(code_or_image):
    """The record's image cut into its fields, by the names show prints."""
    image = code_or_image if isinstance(code_or_image, bytes) else base64.b64decode(code_or_image)
    offsets = [0] + [4 + 4 * i for i in range(23)] + [96, 97, 98]
    return {name: image[offsets[i]:offsets[i + 1]] for i, name in enumerate(FIELD_NAMES)}


def off_grid_image():
    """The default record with values the controls cannot show as they are."""
    image = bytearray(default_image())
    image[0:4] = struct.pack("<i", 3)               # waveType noise
    image[4:8] = struct.pack("<f", 0.125)           # baseFreq, shown as 0.12
    image[40:44] = struct.pack("<f", 0.125)         # attack, shown as 0.12
    image[44:48] = struct.pack("<f", 0.333)         # sustain, shown as 0.33
    image[60:64] = struct.pack("<f", 1.5)           # lpfFreq, shown as 1
    image[96] = 2                                   # superSample, shown as 4
    image[97] = 9                                   # padByte, always 0
    return bytes(image)


# off_grid_image() as the controls show it.
OFF_GRID_SHOWN = {
    "waveType": struct.pack("<i", 3),
    "baseFreq": struct.pack("<f", 0.12),
    "attack": struct.pack("<f", 0.12),
    "sustain": struct.pack("<f", 0.33),
    "lpfFreq": struct.pack("<f", 1.0),
    "superSample": bytes([4]),
}


class Locks(CliTestCase):
    """--lock: the same seed gives the same unlocked fields, and the locked ones come from the
    default record, the base or the input, as the window's controls would show them."""

    def assertLockedFrom(self, plain, locked, names, source):
        self.assertEqual(len(locked), len(plain))
        for plain_code, locked_code in zip(plain, locked):
            before, after = fields_of(plain_code), fields_of(locked_code)
            for name in FIELD_NAMES:
                expected = source[name] if name in names else before[name]
                self.assertEqual(after[name], expected, name)
        # Otherwise the locks would have had nothing to keep.
        self.assertTrue(any(fields_of(code)[name] != source[name]
                            for code in plain for name in names))

    def test_random_locks_keep_the_default_record(self):
        plain = self.codes("random", "--seed", "12", "--count", "8")
        lists = {"one list": ["--lock", "attack,waveType,superSample,lpfFreq"],
                 "two lists": ["--lock", "attack,waveType", "--lock=superSample,lpfFreq,attack"]}
        for name, args in lists.items():
            with self.subTest(name):
                locked = self.codes("random", "--seed", "12", "--count", "8", *args)
                self.assertLockedFrom(plain, locked, ["attack", "waveType", "superSample",
                                                      "lpfFreq"], fields_of(default_image()))

    def test_random_locks_take_the_base_as_the_controls_show_it(self):
        code = code_of(off_grid_image())
        names = list(OFF_GRID_SHOWN)
        plain = self.codes("random", "--seed", "4", "--count", "6")
        lock = ["random", "--seed", "4", "--count", "6", "--lock", ",".join(names)]
        bases = {
            "--base-code": (["--base-code", code], None),
            "--base FILE": (["--base", self.write("base.bsf", code.encode() + b"\r\nnext\n")],
                            None),
            "--base -": (["--base", "-"], code.encode() + b"\n"),
        }
        for name, (args, stdin) in bases.items():
            with self.subTest(name):
                locked = self.codes(*lock, *args, stdin=stdin)
                self.assertLockedFrom(plain, locked, names, OFF_GRID_SHOWN)
                for sound in locked:
                    self.assertEqual(fields_of(sound)["padByte"], b"\0")

    def test_empty_base_code_is_the_zero_record_as_shown(self):
        plain = self.codes("random", "--seed", "9", "--count", "4")
        locked = self.codes("random", "--seed", "9", "--count", "4",
                            "--lock", "attack,superSample", "--base-code", "")
        self.assertLockedFrom(plain, locked, ["attack", "superSample"],
                              {"attack": bytes(4), "superSample": bytes([4])})

    def test_mutate_locks_keep_the_input_as_the_controls_show_it(self):
        names = ["baseFreq", "sustain", "lpfFreq", "attack"]
        source = self.write("input.bsf", code_of(off_grid_image()).encode())
        plain = self.codes("mutate", source, "--seed", "5", "--count", "20")
        # The FILE after --lock is not taken for another list.
        locked = self.codes("mutate", "--seed", "5", "--count", "20", "--lock", ",".join(names),
                            source)
        self.assertLockedFrom(plain, locked, names, OFF_GRID_SHOWN)

    def test_bad_locks_and_bases_are_usage_errors(self):
        base = self.write("base.bsf", DEFAULT_CODE.encode())
        cases = {
            "unknown field": (["random", "--lock", "attack,bogus"], ["'bogus'", "waveType",
                                                                     "superSample"]),
            "padByte": (["random", "--lock", "padByte"], ["'padByte'"]),
            "empty item": (["random", "--lock", "attack,,decay"], ["empty"]),
            "empty list": (["random", "--lock", ""], ["empty"]),
            "no list": (["random", "--lock"], ["--lock"]),
            "mutate unknown field": (["mutate", "--code", DEFAULT_CODE, "--lock", "Attack"],
                                     ["'Attack'"]),
            "both bases": (["random", "--lock", "attack", "--base", base,
                            "--base-code", DEFAULT_CODE], ["--base"]),
            "base without locks": (["random", "--base", base], ["--lock"]),
            "base code without locks": (["random", "--base-code", DEFAULT_CODE], ["--lock"]),
            "mutate takes no base": (["mutate", "--code", DEFAULT_CODE, "--lock", "attack",
                                      "--base-code", DEFAULT_CODE], []),
            "presets take no locks": (["preset", "coin", "--lock", "attack"], []),
        }
        for name, (args, fragments) in cases.items():
            with self.subTest(name):
                result = run(*args)
                self.assertOneLineError(result, 2, *fragments)
                self.assertEqual(result.stdout, b"")

    def test_missing_base_exits_1_naming_it(self):
        missing = self.path("missing.bsf")
        result = run("random", "--lock", "attack", "--base", missing)
        self.assertOneLineError(result, 1, missing, "No such file or directory")
        self.assertEqual(result.stdout, b"")


def varied_code(n):
    """The default record with baseFreq nudged by n, so each n gives a code of its own."""
    image = bytearray(default_image())
    image[4:8] = struct.pack("<f", 0.3 + n / 1000)
    return code_of(bytes(image))


def history_line(step_id, code, parent=0, label="Step"):
    return "%d\t%d\t2026-12-22T08:53:28Z\t%s\t%s\n" % (step_id, parent, code, label)


class History(CliTestCase):
    """history reads the window's file under $XDG_STATE_HOME (or $HOME) and prints its codes."""

    def setUp(self):
        super().setUp()
        self.state = self.path("state")
        self.env = {k: v for k, v in os.environ.items() if k not in ("XDG_STATE_HOME", "HOME")}
        self.env["XDG_STATE_HOME"] = self.state
        self.file = os.path.join(self.state, "chirpel", "history")
        self.codes = [varied_code(n) for n in range(4)]

    def write_history(self, content, path=None):
        path = path or self.file
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode())

    def history(self, *args, env=None):
        return run("history", *args, env=env or self.env)

    def test_prints_the_codes_newest_first(self):
        self.write_history("#current\t2\n" + "".join(
            history_line(i + 1, code, parent=i, label="Attack 0.%d" % i)
            for i, code in enumerate(self.codes)))
        for args, expected in (((), self.codes[::-1]),
                               (("--count", "2"), self.codes[::-1][:2]),
                               (("--count", "1"), self.codes[::-1][:1]),
                               (("--count", "9"), self.codes[::-1])):
            with self.subTest(" ".join(args) or "all"):
                result = self.history(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.stdout.decode().splitlines(), expected)

    def test_home_stands_in_for_an_unset_state_folder(self):
        home = self.path("home")
        self.write_history(history_line(1, self.codes[0]),
                           os.path.join(home, ".local", "state", "chirpel", "history"))
        env = dict(self.env, HOME=home)
        del env["XDG_STATE_HOME"]
        result = self.history(env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(), self.codes[:1])

    def test_missing_file_prints_nothing(self):
        result = self.history()
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertFalse(os.path.exists(self.state), "reading creates no folder")

    def test_bad_lines_are_skipped_with_one_line_saying_how_many(self):
        cut = history_line(5, self.codes[3])[:-1]
        self.write_history(history_line(1, self.codes[0]) + "garbage\n" +
                           history_line(1, self.codes[1]) + history_line(2, self.codes[2]) + cut)
        result = self.history()
        self.assertEqual(result.stdout.decode().splitlines(), [self.codes[2], self.codes[0]])
        self.assertOneLineError(result, 0, "skipped 3 bad lines", self.file)

    def test_unreadable_file_exits_1_naming_it(self):
        os.makedirs(self.file)
        result = self.history()
        self.assertOneLineError(result, 1, self.file, "Is a directory")
        self.assertEqual(result.stdout, b"")

    def test_counts_below_1_are_usage_errors(self):
        self.write_history(history_line(1, self.codes[0]))
        for count in ("0", "-2", "many"):
            with self.subTest(count):
                result = self.history("--count", count)
                self.assertOneLineError(result, 2)
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: cli_test.py PATH_TO_CHIRPEL_CLI")
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
