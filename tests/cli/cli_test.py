#!/usr/bin/env python3
"""End-to-end tests of chirpel-cli: run the binary, read what it writes with Python's own readers.

Usage: cli_test.py PATH_TO_CHIRPEL_CLI
"""

import array
import base64
import ctypes
import errno
import json
import os
import pty
import re
import resource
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
            "file without line end": (DEFAULT_CODE.encode(), []),
            "file with CR LF": (DEFAULT_CODE.encode() + b"\r\n", []),
            # Whatever follows the first line's end is not read, as Load does not read it.
            "file with CR LF and a second line": (DEFAULT_CODE.encode() + b"\r\nnotes\n", []),
            "file with more lines": (DEFAULT_CODE.encode() + b"\n\nnotes\n" + b"x" * 5000, []),
            "file with a lone CR, then text": (DEFAULT_CODE.encode() + b"\rnotes", []),
            "file with a second line, read leniently": (
                DEFAULT_CODE.encode() + b"\r\nignored\n", ["--lenient"]),
        }
        for name, (content, options) in sources.items():
            with self.subTest(name):
                self.assertEqual(self.render(self.write("sound.bsf", content), *options,
                                             output="f.wav"), expected)
        for name, content in {"stdin": DEFAULT_CODE.encode() + b"\n",
                              "stdin without line end": DEFAULT_CODE.encode(),
                              "stdin with a second line": DEFAULT_CODE.encode() + b"\r\nnotes\n"
                              }.items():
            with self.subTest(name):
                result = run("render", "-", "-o", self.path("s.wav"), stdin=content)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_bytes(self.path("s.wav")), expected)

    def test_odd_input_files_are_refused_or_read_leniently_as_load_does(self):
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
                refused = run("render", source, "-o", self.path("refused.wav"))
                self.assertOneLineError(refused, 1, source, "not a sound code", "--lenient")
                self.assertFalse(os.path.exists(self.path("refused.wav")))
                self.assertEqual(self.render(source, "--lenient", output="file.wav"),
                                 self.render("--code", first_line(content), "--lenient",
                                             output="code.wav"))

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
        for content in (b"\n", b"\r\nnotes\n"):
            result = run("show", self.write("sound.bsf", DEFAULT_CODE.encode() + content))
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
            # A later save's sweep would take it for a killed save's leftover (--format lets
            # the name's extension through).
            "named like a save's temporary file": (
                self.path(".chirpel-save-abc123.tmp"),
                "the name '.chirpel-save-abc123.tmp' is kept for the temporary files of saves"),
        }
        for name, (out, reason) in cases.items():
            with self.subTest(name):
                result = run("render", "--code", DEFAULT_CODE, "--format", "wav", "-o", out)
                self.assertOneLineError(result, 1, out, reason)
                self.assertEqual(os.listdir(self.dir), ["folder.wav"])
                self.assertEqual(os.listdir(self.path("folder.wav")), [])

    def test_a_set_id_bit_is_dropped_and_a_file_the_user_may_not_write_is_refused(self):
        setuid = self.write("setuid.wav", b"old sound")
        os.chmod(setuid, 0o4755)
        self.render("--code", DEFAULT_CODE, output="setuid.wav")
        self.assertEqual(stat.S_IMODE(os.stat(setuid).st_mode), 0o755)

        # In a folder anyone may write, so the rename alone would be allowed. Root may write any
        # file, as cp does, so as root the refusal is checked as nobody.
        os.chmod(self.dir, 0o711)
        os.mkdir(self.path("open"))
        os.chmod(self.path("open"), 0o777)
        kept = self.write("open/kept.wav", b"old sound")
        os.chmod(kept, 0o444)
        command = [CLI, "render", "--code", DEFAULT_CODE, "-o", kept]
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
        result = subprocess.run(command, capture_output=True, timeout=60)
        self.assertOneLineError(result, 1, "cannot write '%s': Permission denied" % kept)
        self.assertEqual(read_bytes(kept), b"old sound")
        self.assertEqual(os.listdir(self.path("open")), ["kept.wav"])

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


def read_until_closed(fd, seconds=5):
    """What the far end of a FIFO got: all until the writer closed it, or what came before some
    seconds of silence, so that a writer that never opens it fails the test instead of hanging
    it."""
    got = b""
    try:
        while select.select([fd], [], [], seconds)[0]:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                continue
            if not chunk:
                break
            got += chunk
    finally:
        os.close(fd)
    return got


class OutputPaths(CliTestCase):
    """-o names what it names: a device, a FIFO or a link is written through, never renamed
    over."""

    def make_devices(self):
        """null and full as char 1 3 and 1 7 in the test's folder, as only root can make them."""
        if os.geteuid() != 0:
            self.skipTest("only root can make device nodes")
        for name, minor in (("null", 3), ("full", 7)):
            os.mknod(self.path(name), 0o666 | stat.S_IFCHR, os.makedev(1, minor))
        try:
            os.close(os.open(self.path("null"), os.O_WRONLY))
        except PermissionError:
            self.skipTest("the temporary folder's file system refuses devices")

    def assertStillDevices(self):
        for name, minor in (("null", 3), ("full", 7)):
            info = os.lstat(self.path(name))
            self.assertTrue(stat.S_ISCHR(info.st_mode), name + " is no longer a device")
            self.assertEqual(info.st_rdev, os.makedev(1, minor), name)

    def test_devices_are_written_into_and_a_full_one_is_an_error(self):
        self.make_devices()
        os.symlink("full", self.path("full.wav"))
        result = run("render", "--code", DEFAULT_CODE, "-o", self.path("null"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        for target in ("full", "full.wav"):
            with self.subTest(target):
                out = self.path(target)
                result = run("render", "--code", DEFAULT_CODE, "-o", out)
                self.assertOneLineError(result, 1, "cannot write '%s': No space left on device" % out)
        self.assertStillDevices()
        self.assertTrue(os.path.islink(self.path("full.wav")))
        self.assertEqual(sorted(os.listdir(self.dir)), ["full", "full.wav", "null"])

    def test_standard_output_that_is_full_is_an_error(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([CLI, "render", "--code", DEFAULT_CODE, "-o", "-"],
                                    stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertOneLineError(result, 1, "cannot write standard output: No space left on device")

    def test_a_fifo_is_written_into_for_its_reader(self):
        expected = self.render("--code", noise_code(), output="alone.wav")
        fifo = self.path("out.wav")
        os.mkfifo(fifo)
        # Open before the writer comes, without waiting for it.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        writer = subprocess.Popen([CLI, "render", "--code", noise_code(), "-o", fifo],
                                  stderr=subprocess.PIPE)
        got = read_until_closed(reader)
        _, errors = writer.communicate(timeout=60)
        self.assertEqual((writer.returncode, errors), (0, b""))
        self.assertTrue(got == expected, "the reader got %d bytes of %d" % (len(got), len(expected)))
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_linked_files_in_a_batch_folder_are_written_through_their_links(self):
        os.mkdir(self.path("shared"))
        os.mkdir(self.path("out"))
        self.write("shared/n0.wav", b"old sound")
        os.symlink("../shared/n0.wav", self.path("out/n0.wav"))
        os.symlink("../shared/new.wav", self.path("out/n1.wav"))  # dangling: makes its target
        # Without noise, so that each sound's bytes are its own wherever it stands in the batch.
        image = default_image()
        sources = [self.write("n%d.bsf" % n,
                              code_of(image[:4] + struct.pack("<f", 0.3 + n / 100) + image[8:])
                              .encode())
                   for n in range(3)]
        result = run("render", *sources, "-o", self.path("out") + "/")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        for name, landed in (("n0.wav", "shared/n0.wav"), ("n1.wav", "shared/new.wav")):
            self.assertTrue(os.path.islink(self.path("out/" + name)), name)
            self.assertEqual(read_bytes(self.path(landed)),
                             self.render(sources[int(name[1])], output="alone.wav"), name)
        self.assertEqual(sorted(os.listdir(self.path("shared"))), ["n0.wav", "new.wav"])
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["n0.wav", "n1.wav", "n2.wav"])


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

    def test_presets_are_named_in_any_case_and_by_their_buttons(self):
        for word, name in (("Coin", "coin"), ("Powerup", "powerup"), ("EXPLOSION", "explosion")):
            with self.subTest(word):
                args = ["--seed", "7", "--count", "2"]
                self.assertEqual(self.codes("preset", word, *args),
                                 self.codes("preset", name, *args))
                result = run("preset", word, *args, "-o", self.path(word))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(os.listdir(self.path(word))),
                                 ["%s-7-00%d.%s" % (name, i, e) for i in (1, 2)
                                  for e in ("bsf", "wav")])

    def test_bad_preset_names_and_counts_exit_2(self):
        for args in (["preset", "thunder"], ["preset", "power-up"], ["preset"], ["random", "--count", "0"],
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
            "--base FILE": (["--base", self.write("base.bsf", code.encode() + b"\r\n")], None),
            "--base FILE with a second line, read leniently": (
                ["--base", self.write("next.bsf", code.encode() + b"\r\nnext\n"), "--lenient"],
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
                            "--lock", "attack,superSample", "--base-code", "", "--lenient")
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
        # A repeated id is no bad line: the step is kept under an id of its own.
        cut = history_line(5, self.codes[3])[:-1]
        self.write_history(history_line(1, self.codes[0]) + "garbage\n" +
                           history_line(1, self.codes[1]) + history_line(2, self.codes[2]) + cut)
        result = self.history()
        self.assertEqual(result.stdout.decode().splitlines(), self.codes[2::-1])
        self.assertOneLineError(result, 0, "skipped 2 bad lines", self.file)

    def test_unreadable_file_exits_1_naming_it(self):
        os.makedirs(self.file)
        result = self.history()
        self.assertOneLineError(result, 1, self.file, "Is a directory")
        self.assertEqual(result.stdout, b"")

    def test_a_file_beyond_16_mib_gives_its_newest_step(self):
        lines = [history_line(i, self.codes[i % 3], parent=i - 1) for i in range(1, 120001)]
        self.write_history("#current\t5\n" + "".join(lines) + history_line(120001, self.codes[3]))
        self.assertGreater(os.path.getsize(self.file), 16 << 20)
        result = self.history("--count", "1")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout.decode().splitlines(), [self.codes[3]])

    def test_a_fifo_in_its_place_is_refused_at_once(self):
        os.makedirs(os.path.dirname(self.file))
        os.mkfifo(self.file)
        result = self.history()
        self.assertOneLineError(result, 1, self.file, "not a regular file")
        self.assertEqual(result.stdout, b"")

    def test_no_absolute_state_folder_or_home_is_said(self):
        env = dict(self.env, HOME="relative/home", XDG_STATE_HOME="state")
        result = self.history(env=env)
        self.assertOneLineError(result, 1, "XDG_STATE_HOME", "HOME", "absolute")
        self.assertEqual(result.stdout, b"")

    def test_counts_below_1_are_usage_errors(self):
        self.write_history(history_line(1, self.codes[0]))
        for count in ("0", "-2", "many"):
            with self.subTest(count):
                result = self.history("--count", count)
                self.assertOneLineError(result, 2)
                self.assertEqual(result.stdout, b"")


def noise_variant(n):
    """A noise sound of its own for each n, so that its bytes depend on the seed it gets."""
    image = bytearray(default_image())
    image[0:4] = struct.pack("<i", 3)
    image[4:8] = struct.pack("<f", 0.3 + n / 1000)
    return code_of(bytes(image))


def tree(folder):
    """Every file under folder, by its path from there, with its bytes."""
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            files[os.path.relpath(path, folder)] = read_bytes(path)
    return files


def project_version():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        return re.search(r"project\(chirpel VERSION (\S+)", f.read()).group(1)


class Batch(CliTestCase):
    """Many sounds in one run: named after their inputs, the same bytes on any number of workers,
    and one bad input reported without stopping the others."""

    def setUp(self):
        super().setUp()
        self.noise = [noise_variant(n) for n in range(4)]
        self.files = [self.write("n%d.bsf" % n, code.encode()) for n, code in enumerate(self.noise)]

    def batch(self, *args, stdin=None):
        result = run(*args, stdin=stdin)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        return result

    def test_same_files_on_any_number_of_workers(self):
        code_list = self.write("list.txt", "".join(c + "\n" for c in self.noise).encode())
        cases = {
            "files": (["render", *self.files], ["n0.wav", "n1.wav", "n2.wav", "n3.wav"]),
            "code list": (["render", "--codes", code_list],
                          ["001.wav", "002.wav", "003.wav", "004.wav"]),
            "flac": (["render", *self.files, "--format", "flac", "--rate", "22050"],
                     ["n0.flac", "n1.flac", "n2.flac", "n3.flac"]),
            "random": (["random", "--seed", "7", "--count", "3"],
                       ["random-7-%03d.%s" % (i, e) for i in (1, 2, 3) for e in ("bsf", "wav")]),
            "preset": (["preset", "explosion", "--seed", "7", "--count", "3"],
                       ["explosion-7-%03d.%s" % (i, e) for i in (1, 2, 3) for e in ("bsf", "wav")]),
            "mutate": (["mutate", "--code", self.noise[0], "--seed", "2", "--count", "3"],
                       ["mutate-2-%03d.%s" % (i, e) for i in (1, 2, 3) for e in ("bsf", "wav")]),
        }
        for name, (args, names) in cases.items():
            with self.subTest(name):
                outputs = []
                for jobs in (["--jobs", "1"], ["--jobs", "4"], []):
                    folder = self.path("%s-%d" % (name, len(outputs)))
                    self.batch(*args, *jobs, "-o", folder + "/")
                    outputs.append(tree(folder))
                self.assertEqual(sorted(outputs[0]), sorted(names))
                self.assertEqual(outputs[1], outputs[0])
                self.assertEqual(outputs[2], outputs[0])

    def test_every_file_of_a_batch_on_many_workers_has_the_mode_its_umask_gives(self):
        for mask in (0o022, 0o077):
            with self.subTest(umask=oct(mask)):
                folder = self.path("umask-%o" % mask)
                result = run("preset", "blip", "--seed", "1", "--count", "300", "--jobs", "15",
                             "-o", folder + "/", preexec_fn=lambda: os.umask(mask))
                self.assertEqual(result.returncode, 0, result.stderr)
                modes = {}
                for name in os.listdir(folder):
                    mode = stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode)
                    modes[mode] = modes.get(mode, 0) + 1
                self.assertEqual(modes, {0o666 & ~mask: 600})

    def test_a_code_gives_the_same_bytes_alone_and_anywhere_in_any_batch(self):
        # Noise codes, so that a seed that moved with the position would show in the bytes.
        code_list = self.write("list.txt", "".join(c + "\n" for c in self.noise).encode())
        for seed in ([], ["--seed", "40"]):
            with self.subTest(seed=seed):
                alone = [self.render("--code", code, *seed) for code in self.noise]
                for jobs in ("1", "4"):
                    files = self.path("files-%s-%s/" % (len(seed), jobs))
                    self.batch("render", *self.files, *seed, "--jobs", jobs, "-o", files)
                    listed = self.path("list-%s-%s/" % (len(seed), jobs))
                    self.batch("render", "--codes", code_list, *seed, "--jobs", jobs, "-o", listed)
                    for n in range(4):
                        self.assertEqual(read_bytes(files + "n%d.wav" % n), alone[n], (jobs, n))
                        self.assertEqual(read_bytes(listed + "%03d.wav" % (n + 1)), alone[n],
                                         (jobs, n))
        self.assertNotEqual(self.render("--code", self.noise[1], "--seed", "40", output="a.wav"),
                            self.render("--code", self.noise[1], "--seed", "41", output="b.wav"))

    def test_variants_are_the_printed_codes_and_their_renders(self):
        # Noise throughout, so that each file shows the seed it was rendered with: the seed in its
        # name, whatever its index.
        commands = {
            "mutate": ["mutate", "--code", self.noise[0], "--lock", "waveType"],
            "preset": ["preset", "explosion"],
            "random": ["random", "--lock", "waveType", "--base-code", self.noise[0]],
        }
        for name, command in commands.items():
            with self.subTest(name):
                command = [*command, "--seed", "9", "--count", "3"]
                folder = self.path("v-" + name)
                printed = self.batch(*command, "--jobs", "2", "-o", folder)
                codes = printed.stdout.decode().splitlines()
                self.assertEqual(codes, self.codes(*command))
                stems = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".bsf"))
                self.assertEqual(len(stems), 3)
                for stem, code in zip(stems, codes):
                    self.assertRegex(stem, r"-9-00[123]$")
                    bsf = os.path.join(folder, stem + ".bsf")
                    self.assertEqual(read_bytes(bsf), code.encode())
                    self.assertEqual(read_bytes(os.path.join(folder, stem + ".wav")),
                                     self.render(bsf, "--seed", "9"))

    def test_output_names(self):
        code = DEFAULT_CODE
        os.mkdir(self.path("existing"))
        cases = {
            "after each input": (
                ["render", self.write("kick.bsf", code.encode()),
                 self.write("x.y.bsf", code.encode()), self.write("plain", code.encode())],
                "out/", ["kick.wav", "x.y.wav", "plain.wav"]),
            "one input into a folder": (["render", self.files[0]], "one/", ["n0.wav"]),
            "one input into an existing folder": (["render", self.files[0]], "existing",
                                                  ["n0.wav"]),
            "missing parents made": (["render", self.files[0], self.files[1]], "new/deeper",
                                     ["n0.wav", "n1.wav"]),
            # Blank lines and notes are not inputs and take no number.
            "inputs by number": (
                ["render", "--codes", self.write("a.txt", (
                    "# menu sounds\n%s\n \n%s\r\n\t# a note\r\n\n%s" % (code, code, code))
                                                  .encode())],
                "lines/", ["001.wav", "002.wav", "003.wav"]),
            "names after a tab": (
                ["render", "--codes", self.write("b.txt", ("%s\tboom\n%s\n%s\tzap\textra\r\n"
                                                           % (code, code, code)).encode())],
                "named/", ["boom.wav", "002.wav", "zap.wav"]),
            "width of the inputs, not of the lines": (
                ["render", "--codes", self.write("c.txt", ("\n#\n" * 499 + "%s\n%s\n%s\n"
                                                           % (code, code, code)).encode())],
                "narrow/", ["001.wav", "002.wav", "003.wav"]),
            "width of the largest number": (
                ["render", "--codes", self.write("d.txt", ("# notes\n\n" + "%s\n" % code * 1000)
                                                 .encode())],
                "wide/", ["%04d.wav" % n for n in range(1, 1001)]),
            "extension of the format": (["render", "--codes", "-", "--format", "ogg"], "ogg/",
                                        ["001.ogg"]),
        }
        for name, (args, out, names) in cases.items():
            with self.subTest(name):
                stdin = (code + "\n").encode() if "-" in args else None
                self.batch(*args, "-o", self.path(out), stdin=stdin)
                self.assertEqual(sorted(tree(self.path(out))), sorted(names))

    def test_json_names_each_output_of_a_code_list_as_its_file(self):
        code = DEFAULT_CODE
        listed = self.write("named.txt", ("%s\tboom\n%s\n%s\tzap\n" % (code, code, code)).encode())
        result = run("render", "--codes", listed, "-o", self.path("named") + "/", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        records = [json.loads(line) for line in result.stdout.decode().splitlines()]
        self.assertEqual(sorted((r["name"], os.path.basename(r["path"])) for r in records),
                         [("002", "002.wav"), ("boom", "boom.wav"), ("zap", "zap.wav")])

    def test_name_collisions_and_bad_names_are_usage_errors_before_anything_is_written(self):
        code = DEFAULT_CODE
        os.mkdir(self.path("b"))
        other = self.write("b/n0.bsf", code.encode())
        cases = {
            "two files, one name": (["render", self.files[0], other], ["n0.wav"]),
            "a name twice": (["render", "--codes", self.write(
                "twice.txt", ("%s\tboom\n%s\n%s\tboom\n" % (code, code, code)).encode())],
                             ["lines 1 and 3", "boom.wav"]),
            "a name that is a line's number": (["render", "--codes", self.write(
                "number.txt", ("%s\n%s\t001\n" % (code, code)).encode())],
                                               ["lines 1 and 2", "001.wav"]),
            "a name that is an input's number, after notes": (["render", "--codes", self.write(
                "noted.txt", ("#\n\n%s\t002\n%s\n" % (code, code)).encode())],
                                                              ["lines 3 and 4", "002.wav"]),
            "a slash": (["render", "--codes", self.write(
                "slash.txt", ("%s\n%s\ta/b\n" % (code, code)).encode())], ["line 2", "/"]),
            "dot dot": (["render", "--codes", self.write(
                "dots.txt", ("%s\t..\n" % code).encode())], ["line 1", "'..'"]),
            "dot": (["render", "--codes", self.write("dot.txt", ("%s\t.\n" % code).encode())],
                    ["line 1", "'.'"]),
        }
        for name, (args, fragments) in cases.items():
            with self.subTest(name):
                result = run(*args, "-o", self.path("out/"))
                self.assertOneLineError(result, 2, *fragments)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_a_bad_input_among_good_ones_is_one_line_and_the_rest_are_written(self):
        os.mkdir(self.path("folder.bsf"))
        short = self.write("short.bsf", DEFAULT_CODE[:100].encode())
        cases = {
            "missing file": (self.path("missing.bsf"), "No such file or directory", []),
            "a folder": (self.path("folder.bsf"), "Is a directory", []),
            "not a code": (short, "not a sound code", []),
        }
        for name, (bad, reason, extra) in cases.items():
            with self.subTest(name):
                out = self.path("out-" + name.replace(" ", "-"))
                result = run("render", self.files[0], bad, self.files[1], "-o", out)
                self.assertOneLineError(result, 1, bad, reason)
                self.assertEqual(sorted(tree(out)), ["n0.wav", "n1.wav"])
        with self.subTest("a target that cannot be written"):
            out = self.path("blocked")
            os.makedirs(os.path.join(out, "n1.wav"))
            result = run("render", *self.files[:3], "-o", out)
            self.assertOneLineError(result, 1, os.path.join(out, "n1.wav"), "Is a directory")
            self.assertEqual(sorted(tree(out)), ["n0.wav", "n2.wav"])

    def test_lines_that_are_not_codes_are_refused_one_by_one(self):
        junk = bytes(range(256)).replace(b"\n", b"") * 3
        lines = [self.noise[0].encode(), b"A" * 10000, junk, DEFAULT_CODE[:100].encode(),
                 self.noise[1].encode() + b"\tlast"]
        listing = self.write("list.txt", b"\n".join(lines) + b"\n")
        result = run("render", "--codes", listing, "-o", self.path("out"))
        self.assertEqual(result.returncode, 1)
        errors = result.stderr.decode(errors="replace").splitlines()
        self.assertEqual(len(errors), 3, errors)
        for number, message in zip((2, 3, 4), errors):
            self.assertIn("'%s' line %d " % (listing, number), message)
        self.assertIn("longer than 4096", errors[0])
        self.assertEqual(sorted(tree(self.path("out"))), ["001.wav", "last.wav"])
        # Read leniently, the short code renders; the long line is still refused.
        lenient = self.write("lenient.txt", b"\n".join(lines[:2] + lines[3:]))
        result = run("render", "--codes", lenient, "--lenient", "-o", self.path("lenient"))
        self.assertOneLineError(result, 1, "'%s' line 2 " % lenient, "longer than 4096")
        self.assertEqual(sorted(tree(self.path("lenient"))), ["001.wav", "003.wav", "last.wav"])

    def test_standard_output(self):
        expected = self.render("--code", DEFAULT_CODE)
        result = run("render", "--code", DEFAULT_CODE, "-o", "-")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, expected)
        result = run("render", self.files[0], "-o", "-", "--format", "flac")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout[:4], b"fLaC")


def limit_address_space():
    # Applies to root too, unlike a limit on processes: a thread's stack no longer fits past it.
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class HostileLists(CliTestCase):
    """Code lists that never end, arrive slowly, change under the reader or carry a byte-order
    mark; and a batch that cannot have the workers it asks for."""

    def test_a_line_without_an_end_stops_the_list_naming_it(self):
        endless = self.write("endless.txt", DEFAULT_CODE.encode() + b"\n" + b"x" * (3 << 20))
        # A device is read as it comes, so its folder is made; a file is read through before
        # anything renders, so nothing is.
        cases = {
            "/dev/zero": ("/dev/zero", os.devnull, "'/dev/zero' line 1", []),
            "a device on standard input": ("-", "/dev/zero", "standard input line 1", []),
            "a file": (endless, os.devnull, "'%s' line 2" % endless, None),
        }
        for name, (codes, stdin, fragment, written) in cases.items():
            with self.subTest(name):
                out = self.path("out-" + name.replace(" ", "-").replace("/", ""))
                with open(stdin, "rb") as source:
                    result = subprocess.run([CLI, "render", "--codes", codes, "-o", out],
                                            stdin=source, capture_output=True, timeout=20)
                self.assertOneLineError(result, 1, fragment, "without a line end")
                self.assertEqual(os.listdir(out) if os.path.exists(out) else None, written)

    def test_a_pipe_renders_as_its_lines_come(self):
        out = self.path("out")
        env = dict(os.environ, TMPDIR=self.path("no-such-folder"))
        process = subprocess.Popen([CLI, "render", "--codes", "-", "-o", out + "/", "--jobs", "2"],
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            process.stdin.write(("%s\n%s\n" % (DEFAULT_CODE, noise_code())).encode())
            process.stdin.flush()
            arrived = wait_for(lambda: os.path.exists(os.path.join(out, "002.wav")), 20)
            # Still open: the first files are in place, whole, before the list has ended.
            self.assertTrue(arrived, "nothing written while the pipe is open")
            self.assertEqual(sorted(os.listdir(out)), ["001.wav", "002.wav"])
            process.stdin.write(("%s\tlast\n" % DEFAULT_CODE).encode())
            process.stdin.close()
            self.assertEqual(process.wait(20), 0, process.stderr.read())
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stderr.close()
        self.assertEqual(sorted(os.listdir(out)), ["001.wav", "002.wav", "last.wav"])
        self.assertEqual(read_bytes(os.path.join(out, "001.wav")),
                         self.render("--code", DEFAULT_CODE))

    def test_names_from_a_pipe_are_checked_as_each_line_comes(self):
        code = DEFAULT_CODE
        lines = [code + "\tboom", code + "\t../x", code, code + "\tboom", code + "\t003", code]
        # Only standard input as a pipe is read as it comes; a file would be refused whole.
        result = subprocess.run("cat | '%s' render --codes - -o '%s'" % (CLI, self.path("out")),
                                shell=True, input="\n".join(lines).encode(), capture_output=True,
                                timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 3, errors)
        self.assertIn("line 2: a name may not contain '/'", errors[0])
        self.assertIn("lines 1 and 4 would both write 'boom.wav'", errors[1])
        self.assertIn("lines 3 and 5 would both write '003.wav'", errors[2])
        self.assertEqual(sorted(tree(self.dir)), ["out/003.wav", "out/006.wav", "out/boom.wav"])

    def test_a_byte_order_mark_is_skipped_at_the_start_and_named_elsewhere(self):
        mark = b"\xef\xbb\xbf"
        listing = self.write("list.txt", mark + DEFAULT_CODE.encode() + b"\r\n" + mark +
                             DEFAULT_CODE.encode() + b"\n")
        result = run("render", "--codes", listing, "-o", self.path("out"))
        self.assertOneLineError(result, 1, "'%s' line 2" % listing, "byte-order mark")
        self.assertEqual(sorted(tree(self.path("out"))), ["001.wav"])
        self.assertEqual(read_bytes(self.path("out/001.wav")), self.render("--code", DEFAULT_CODE))

    def test_a_batch_runs_on_the_workers_it_could_start(self):
        if is_sanitized(CLI):
            self.skipTest("AddressSanitizer reserves more address space than the limit")
        # A thousand stacks need more than the limit even at 2 MiB each.
        listing = self.write("list.txt", (DEFAULT_CODE + "\n").encode() * 1000)
        result = run("render", "--codes", listing, "--jobs", "4096", "-o", self.path("out"),
                     preexec_fn=limit_address_space)
        self.assertOneLineError(result, 0, "could not start 1000 workers", "rendering on")
        self.assertEqual(len(os.listdir(self.path("out"))), 1000)


def wav_chunks(data):
    """The chunks of a RIFF/WAVE image, by tag."""
    chunks, at = {}, 12
    while at + 8 <= len(data):
        tag, size = struct.unpack("<4sI", data[at:at + 8])
        chunks[tag] = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return chunks


class Formats(CliTestCase):
    """--rate, --bits, --format, --peak and --fade, read back as another program would."""

    def setUp(self):
        super().setUp()
        self.default = self.render("--code", DEFAULT_CODE, output="default.wav")
        self.frames = (len(self.default) - 46) // 2

    def test_export_libraries_are_loaded_only_when_the_output_needs_them(self):
        # The dynamic loader names every object it opens; a default WAV needs none of them, nor
        # libunistring, which only names that are not ASCII need. (libsndfile brings libogg and
        # the codecs with it.)
        cases = [
            ([], set()),
            (["--bits", "24"], {"libsndfile"}),
            (["--rate", "22050"], {"libsoxr", "libsndfile"}),
            (["--format", "ogg"], {"libsndfile"}),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                env = dict(os.environ, LD_DEBUG="files")
                result = run("render", "--code", DEFAULT_CODE, *options, "-o", self.path("out"),
                             env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                opened = set(re.findall(r"file=(lib(?:soxr|sndfile|unistring))\.so",
                                        result.stderr.decode()))
                self.assertEqual(opened, expected)

    def samples(self, path):
        with wave.open(path, "rb") as w:
            width, frames = w.getsampwidth(), w.readframes(w.getnframes())
        if width == 1:
            return [b - 128 for b in frames], 128
        if width == 2:
            return list(struct.unpack("<%dh" % (len(frames) // 2), frames)), 32768
        ints = [int.from_bytes(frames[i:i + 3], "little", signed=True)
                for i in range(0, len(frames), 3)]
        return ints, 1 << 23

    def test_wav_has_the_rate_bits_and_length_asked_for(self):
        for rate, bits, width in ((44100, "8", 1), (22050, "16", 2), (48000, "24", 3),
                                  (8000, "16", 2), (192000, "8", 1)):
            with self.subTest(rate=rate, bits=bits):
                out = self.path("%d-%s.wav" % (rate, bits))
                result = run("render", "--code", DEFAULT_CODE, "--rate", str(rate), "--bits", bits,
                             "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                with wave.open(out, "rb") as w:
                    self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()),
                                     (1, width, rate))
                    self.assertLessEqual(abs(w.getnframes() - self.frames * rate / 44100), 2)
                samples, full = self.samples(out)
                # The renderer's level: +-32000 of 32768.
                self.assertAlmostEqual(max(abs(s) for s in samples) / full, 32000 / 32768,
                                       delta=1.5 / full + 0.002)

    def test_float_samples(self):
        out = self.path("float.wav")
        result = run("render", "--code", DEFAULT_CODE, "--bits", "32f", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        chunks = wav_chunks(read_bytes(out))
        tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
        self.assertEqual((tag, channels, rate, bits), (3, 1, 44100, 32))
        samples = struct.unpack("<%df" % (len(chunks[b"data"]) // 4), chunks[b"data"])
        self.assertEqual(len(samples), self.frames)
        self.assertAlmostEqual(max(abs(s) for s in samples), 32000 / 32768, places=5)
        # A format other than PCM: the fmt chunk ends in an extension size, and a fact chunk
        # gives the length. No PEAK chunk, which would hold the time of writing.
        self.assertEqual(chunks[b"fmt "][16:], b"\0\0")
        self.assertEqual(chunks[b"fact"], struct.pack("<I", self.frames))
        self.assertEqual(sorted(chunks), [b"data", b"fact", b"fmt "])
        # As the tools read it: sox without a warning, ffprobe with every sample.
        info = tool("sox", "--i", out)
        self.assertEqual(info.stderr, "")
        self.assertIn("32-bit Floating Point PCM", info.stdout)
        probe = tool("ffprobe", "-v", "error", "-show_entries",
                     "stream=codec_name,sample_rate,channels,duration_ts", "-of", "json", out)
        self.assertEqual(probe.stderr, "")
        self.assertEqual(json.loads(probe.stdout)["streams"], [{
            "codec_name": "pcm_f32le", "sample_rate": "44100", "channels": 1,
            "duration_ts": self.frames}])

    def test_ogg_decodes_without_reaching_full_scale(self):
        # Decoded, a lossy stream overshoots its encoded peak; at the default peak no preset
        # reaches full scale in oggdec's 16-bit output. WAV and FLAC keep the renderer's level.
        seeds = ("1", "2", "3")
        for preset in PRESETS:
            with self.subTest(preset):
                folder = self.path(preset)
                for seed in seeds:
                    result = run("preset", preset, "--seed", seed, "-o", folder + "/",
                                 "--format", "ogg")
                    self.assertEqual(result.returncode, 0, result.stderr)
                for seed in seeds:
                    stem = os.path.join(folder, "%s-%s-001" % (preset, seed))
                    tool("oggdec", "-Q", "-o", stem + ".wav", stem + ".ogg")
                    with wave.open(stem + ".wav", "rb") as w:
                        self.assertEqual(w.getsampwidth(), 2)
                        frames = w.readframes(w.getnframes())
                    samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
                    self.assertGreater(len(samples), 1000)
                    loudest = max(abs(s) for s in samples)
                    self.assertLess(loudest, 32767, "seed " + seed)
                    # Not silenced either: about half of full scale, give or take the encoding.
                    self.assertGreater(loudest, 0.4 * 32768, "seed " + seed)

    def test_rates_in_kilohertz(self):
        for kilo, hertz in (("48k", "48000"), ("44.1k", "44100"), ("22.05k", "22050"),
                            ("8K", "8000"), ("96.000k", "96000")):
            with self.subTest(kilo):
                self.assertEqual(self.render("--code", noise_code(), "--rate", kilo,
                                             output="k.wav"),
                                 self.render("--code", noise_code(), "--rate", hertz,
                                             output="hz.wav"))

    def test_peak_and_fade(self):
        out = self.path("quiet.wav")
        result = run("render", "--code", DEFAULT_CODE, "--peak", "-6", "--fade", "100", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        samples, full = self.samples(out)
        self.assertEqual(len(samples), self.frames)
        self.assertAlmostEqual(max(abs(s) for s in samples) / full, 10 ** (-6 / 20), delta=0.001)
        tail = samples[-4410:]
        self.assertEqual(samples[-1], 0)
        # The fade is linear: its last tenth is at most a tenth of the peak.
        self.assertLessEqual(max(abs(s) for s in tail[-441:]), 0.1 * 10 ** (-6 / 20) * full + 1)

    def test_flac_and_ogg_by_extension_or_by_format(self):
        cases = {
            "out.flac": ([], b"fLaC"), "OUT.FLAC": ([], b"fLaC"), "out.ogg": ([], b"OggS"),
            "no-extension": (["--format", "flac"], b"fLaC"),
            "other.bin": (["--format", "ogg"], b"OggS"),
        }
        for name, (options, signature) in cases.items():
            with self.subTest(name):
                result = run("render", "--code", noise_code(), *options, "-o", self.path(name))
                self.assertEqual(result.returncode, 0, result.stderr)
                data = read_bytes(self.path(name))
                self.assertEqual(data[:4], signature)
                self.assertGreater(len(data), 1000)

    def test_default_values_give_the_default_bytes(self):
        explicit = self.render("--code", DEFAULT_CODE, "--format", "wav", "--rate", "44100",
                               "--bits", "16", "--fade", "0", output="explicit.wav")
        self.assertEqual(explicit, self.default)


def tool(*args):
    """Runs another program on what the tests wrote; it must succeed."""
    try:
        result = subprocess.run(args, capture_output=True, text=True, timeout=60)
    except FileNotFoundError:
        raise AssertionError("%s is missing (scripts/install-deps installs it)" % args[0])
    if result.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(args), result.stderr))
    return result


def vorbis_comments(path):
    """The Vorbis comments of a FLAC or Ogg file as its own tools list them, names in capitals."""
    if path.endswith(".flac"):
        listed = tool("metaflac", "--export-tags-to=-", path).stdout
    else:
        listed = tool("vorbiscomment", "-l", path).stdout
    comments = {}
    for line in listed.splitlines():
        name, _, value = line.partition("=")
        comments[name.upper()] = value
    return comments


class Tags(CliTestCase):
    def test_flac_and_ogg_carry_the_name_and_code_of_their_sound(self):
        code = self.codes("preset", "coin", "--seed", "3")[0]
        self.write("coin.bsf", code.encode() + b"\n")
        self.write("game.bsfset", ("%s\tpickup\n" % code).encode())
        for extension in (".flac", ".ogg"):
            with self.subTest(extension):
                outputs = [
                    (("render", self.path("coin.bsf"), "-o", self.path("one" + extension)),
                     "one" + extension, "coin"),
                    (("render", "--codes", self.path("game.bsfset"), "-o", self.path("set/"),
                      "--format", extension[1:]), "set/pickup" + extension, "pickup"),
                    # A code alone has no name.
                    (("render", "--code", code, "-o", self.path("bare" + extension)),
                     "bare" + extension, None),
                ]
                for args, output, title in outputs:
                    result = run(*args)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    comments = vorbis_comments(self.path(output))
                    self.assertEqual(comments.get("TITLE"), title, output)
                    self.assertEqual(comments["COMMENT"], "chirpel:" + code, output)

    def test_a_tagged_file_reads_back_as_its_sound(self):
        code = self.codes("preset", "laser", "--seed", "4")[0]
        self.write("laser.bsf", code.encode())
        wav = self.render(self.path("laser.bsf"))
        fields = run("show", self.path("laser.bsf")).stdout
        for name in ("laser.flac", "laser.ogg", "laser.oga"):
            with self.subTest(name):
                self.render(self.path("laser.bsf"), output=name)
                self.assertEqual(self.render(self.path(name), output="back.wav"), wav)
                self.assertEqual(run("show", self.path(name)).stdout, fields)
                self.assertEqual(self.codes("mutate", self.path(name), "--seed", "2"),
                                 self.codes("mutate", self.path("laser.bsf"), "--seed", "2"))

    def test_audio_without_our_code_is_refused_naming_it(self):
        plain = self.path("plain.ogg")
        tool("sox", "-n", "-r", "44100", plain, "synth", "0.1", "sine", "440")
        self.write("text.flac", DEFAULT_CODE.encode() + b"\n")
        for path, why in ((plain, "carries no sound code"),
                          (self.path("text.flac"), "cannot read"),
                          (self.path("gone.ogg"), "No such file or directory")):
            for lenient in ((), ("--lenient",)):
                with self.subTest(path=path, lenient=lenient):
                    self.assertOneLineError(run("show", path, *lenient), 1, path, why)


class Json(CliTestCase):
    def show_values(self, code):
        lines = run("show", "--code", code).stdout.decode().splitlines()
        return [(name, value) for name, value in (line.split(" ") for line in lines)]

    def assertMatchesShow(self, record, code):
        shown = self.show_values(code)
        self.assertEqual(list(record), [name for name, _ in shown])
        for name, text in shown:
            value = float(text)
            if value != value or value in (float("inf"), float("-inf")):
                self.assertIsNone(record[name], name)
            else:
                self.assertEqual(record[name], value, name)
                # Enough digits to give back the float itself.
                self.assertEqual(struct.pack("<f", record[name]), struct.pack("<f", value))

    def test_show_json_holds_the_values_of_show(self):
        odd = bytearray(default_image())
        odd[36:40] = struct.pack("<I", 0x7FC00000)  # vibratoDelay NaN
        odd[40:44] = struct.pack("<f", float("inf"))
        odd[44:48] = struct.pack("<f", 1e-7)
        odd[96] = 0xF0
        for name, image in {"default": default_image(), "odd": bytes(odd)}.items():
            with self.subTest(name):
                code = code_of(image)
                result = run("show", "--json", "--code", code)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.count(b"\n"), 1)
                self.assertMatchesShow(json.loads(result.stdout), code)

    def test_drawn_sounds_print_one_object_per_line(self):
        for command in (["random"], ["preset", "laser"], ["mutate", "--code", DEFAULT_CODE]):
            with self.subTest(command[0]):
                plain = self.codes(*command, "--seed", "3", "--count", "4")
                result = run(*command, "--seed", "3", "--count", "4", "--json")
                self.assertEqual(result.returncode, 0, result.stderr)
                records = [json.loads(line) for line in result.stdout.decode().splitlines()]
                self.assertEqual([r.pop("code") for r in records], plain)
                for record, code in zip(records, plain):
                    self.assertMatchesShow(record, code)


class Progress(CliTestCase):
    """The progress line: on a terminal only, after a while, and cleared at the end."""

    def setUp(self):
        super().setUp()
        self.list = self.write("list.txt", (noise_code() + "\n").encode() * 40)

    def run_on_terminal(self, *args, env=None):
        master, slave = pty.openpty()
        process = subprocess.Popen([CLI, *args], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=slave,
                                   env=dict(os.environ, **(env or {})))
        os.close(slave)
        shown = b""
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:  # the other end closed
                break
            if not data:
                break
            shown += data
        os.close(master)
        self.assertEqual(process.wait(timeout=60), 0)
        return shown

    def test_line_shows_on_a_terminal_and_is_cleared(self):
        shown = self.run_on_terminal("render", "--codes", self.list, "-o", self.path("out/"),
                                     "--jobs", "1", env={"CHIRPEL_PROGRESS_AFTER_MS": "0"})
        self.assertRegex(shown, rb"\r\x1b\[K\d+/40 sounds, [\d.]+/s, \d+ s left")
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown[-40:])
        self.assertNotIn(b"\n", shown)
        self.assertEqual(len(tree(self.path("out"))), 40)

    def test_no_line_when_quiet_quick_or_in_a_pipe(self):
        for quiet in ("--quiet", "-q"):
            self.assertEqual(self.run_on_terminal("render", "--codes", self.list, quiet, "-o",
                                                  self.path("quiet%s/" % quiet),
                                                  env={"CHIRPEL_PROGRESS_AFTER_MS": "0"}), b"")
        # 40 short sounds take far less than the default second, or than a wait too long to hold.
        for after in ({}, {"CHIRPEL_PROGRESS_AFTER_MS": "99999999999999999999"}):
            self.assertEqual(self.run_on_terminal("render", "--codes", self.list, "-o",
                                                  self.path("quick%d/" % len(after)), env=after),
                             b"")
        result = run("render", "--codes", self.list, "-o", self.path("pipe/"),
                     env=dict(os.environ, CHIRPEL_PROGRESS_AFTER_MS="0"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))


MEMORY_LIMIT = 500 << 20


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def is_sanitized(program):
    """AddressSanitizer reserves terabytes of address space, so no address-space limit fits it."""
    return b"__asan_init" in read_bytes(program)


def read_lines(stream, count, seconds):
    """Up to count lines from the pipe, or fewer when none come for the given time."""
    data = b""
    deadline = time.monotonic() + seconds
    while data.count(b"\n") < count:
        ready, _, _ = select.select([stream], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(stream.fileno(), 65536) if ready else b""
        if not chunk:
            break
        data += chunk
    return data.decode().split("\n")[:count]


def peak_memory(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) << 10


class Streaming(CliTestCase):
    def test_huge_counts_print_as_they_go_in_flat_memory(self):
        wanted = 3000
        sanitized = is_sanitized(CLI)
        for command in (["preset", "coin"], ["random", "--lock", "attack"],
                        ["mutate", "--code", DEFAULT_CODE]):
            with self.subTest(command[0]):
                with open(self.path("stderr"), "w+b") as stderr:
                    process = subprocess.Popen(
                        [CLI, *command, "--seed", "5", "--count", "2000000000"],
                        stdout=subprocess.PIPE, stderr=stderr,
                        preexec_fn=None if sanitized else limit_memory)
                    try:
                        lines = read_lines(process.stdout, wanted, 30)
                        running = process.poll() is None
                        peak = peak_memory(process.pid) if running else 0
                    finally:
                        process.kill()
                        process.wait()
                        process.stdout.close()
                    stderr.seek(0)
                    self.assertTrue(running, stderr.read())
                # Killed here, not dead of its own accord.
                self.assertEqual(process.returncode, -signal.SIGKILL)
                self.assertLess(peak, MEMORY_LIMIT)
                self.assertEqual(lines, self.codes(*command, "--seed", "5", "--count",
                                                   str(wanted)))


class NotACode(CliTestCase):
    """Text that is not a well-formed sound code is refused unless --lenient asks for Load's
    reading."""

    def test_is_refused_naming_the_input(self):
        cut = DEFAULT_CODE[:100]
        short = self.write("short.bsf", cut.encode())
        glued = self.write("glued.bsf", (DEFAULT_CODE + "next\n").encode())
        good = self.write("good.bsf", DEFAULT_CODE.encode())
        out = self.path("out.wav")
        cases = {
            "cut file": (["render", short, "-o", out], None, short),
            "more on the code's line": (["render", glued, "-o", out], None, glued),
            "cut --code": (["render", "--code", cut, "-o", out], None, "--code"),
            "empty standard input": (["render", "-", "-o", out], b"", "standard input"),
            "cut standard input": (["render", "-", "-o", out], cut.encode() + b"\n",
                                   "standard input"),
            "show": (["show", short], None, short),
            "mutate": (["mutate", "--code", cut], None, "--code"),
            "--base": (["random", "--lock", "attack", "--base", short], None, short),
            "--base-code": (["random", "--lock", "attack", "--base-code", ""], None, "--base-code"),
            "a good file among the inputs is no excuse": (["render", good, short, "-o",
                                                           self.path("out/")], None, short),
        }
        for name, (args, stdin, source) in cases.items():
            with self.subTest(name):
                result = run(*args, stdin=stdin)
                self.assertOneLineError(result, 1, source, "not a sound code")
                self.assertEqual(result.stdout, b"")
                self.assertFalse(os.path.exists(out))
                lenient = run(*args, "--lenient", stdin=stdin)
                self.assertEqual((lenient.returncode, lenient.stderr), (0, b""))
                if os.path.exists(out):
                    os.remove(out)

    def test_several_codes_on_standard_input_are_a_usage_error(self):
        for name, text in {"two lines": DEFAULT_CODE + "\n" + noise_code() + "\n",
                           "a blank line between": DEFAULT_CODE + "\n\n" + noise_code()}.items():
            with self.subTest(name):
                result = run("render", "-", "-o", self.path("out.wav"), stdin=text.encode())
                self.assertOneLineError(result, 2, "standard input", "--codes -")
                self.assertFalse(os.path.exists(self.path("out.wav")))


class BadOptions(CliTestCase):
    def test_bad_values_are_usage_errors_and_write_nothing(self):
        code = self.write("sound.bsf", DEFAULT_CODE.encode())
        out = self.write("out.wav", b"previous sound")
        cases = {
            "--rate 0": (["--rate", "0"], "--rate"),
            "--rate 1e9": (["--rate", "1e9"], "--rate"),
            "--rate 44100.5": (["--rate", "44100.5"], "--rate"),
            "--rate 44.1234k": (["--rate", "44.1234k"], "--rate"),
            "--rate 7.9k": (["--rate", "7.9k"], "--rate"),
            "--rate garbage": (["--rate", "fast"], "'fast'"),
            "--rate 48kk": (["--rate", "48kk"], "'48kk'"),
            "--rate k": (["--rate", "k"], "'k'"),
            "--rate 4.8.1k": (["--rate", "4.8.1k"], "'4.8.1k'"),
            "--bits 12": (["--bits", "12"], "--bits"),
            "--jobs 0": (["--jobs", "0"], "--jobs"),
            "--fade -1": (["--fade", "-1"], "--fade"),
            "--peak 1": (["--peak", "1"], "--peak"),
            "--peak below the floor": (["--peak", "-1e308"], "--peak -1e+308 is below -96 dBFS"),
            "--format mp3": (["--format", "mp3"], "--format"),
            "--format against the extension": (["--format", "ogg"], out),
            "FLAC of floats": (["--format", "flac", "--bits", "32f", "-o", self.path("x.flac")],
                               "--bits 32f cannot be stored in FLAC"),
            "Ogg of 24 bits": (["-o", self.path("x.ogg"), "--bits", "24"],
                               "--bits 24 does not apply to Ogg Vorbis"),
            "Ogg of 16 bits": (["--format", "ogg", "--bits", "16", "-o", "-"], "--bits 16"),
            "unknown extension": (["-o", self.path("out.mp3")],
                                  "out.mp3': unknown extension; name it .wav, .flac or .ogg, "
                                  "or give --format"),
            "-o - with several inputs": ([code, "-o", "-"], "-o -"),
            "--code into a folder": (["--code", DEFAULT_CODE, "-o", self.path("f/")], "--code"),
            "standard input into a folder": (["-", "-o", self.path("f/")], "standard input"),
        }
        for name, (args, fragment) in cases.items():
            with self.subTest(name):
                command = ["render", code, *args] if args[0] not in ("--code", "-") else [
                    "render", *args]
                if "-o" not in command:
                    command += ["-o", out]
                result = run(*command)
                self.assertOneLineError(result, 2, fragment)
                self.assertEqual(sorted(os.listdir(self.dir)), ["out.wav", "sound.bsf"])
                self.assertEqual(read_bytes(out), b"previous sound")

    def test_bits_the_format_cannot_store_are_refused_in_batches_too(self):
        code = self.write("sound.bsf", DEFAULT_CODE.encode())
        other = self.write("other.bsf", DEFAULT_CODE.encode())
        for args in (["render", code, other, "--format", "ogg", "--bits", "8"],
                     ["render", "--codes", code, "--format", "flac", "--bits", "32f"],
                     ["random", "--seed", "1", "--format", "ogg", "--bits", "16"],
                     ["preset", "coin", "--format", "ogg", "--bits", "24"],
                     ["mutate", "--code", DEFAULT_CODE, "--format", "flac", "--bits", "32f"]):
            with self.subTest(" ".join(args)):
                result = run(*args, "-o", self.path("out") + "/")
                self.assertOneLineError(result, 2, "--bits")
                self.assertEqual(result.stdout, b"")
                self.assertEqual(sorted(os.listdir(self.dir)), ["other.bsf", "sound.bsf"])

    def test_unknown_options_are_named(self):
        out = self.path("out.wav")
        cases = {
            "alone": (["--frobnicate"], "'--frobnicate'"),
            "before the command's required options": (["render", "--frobnicate"],
                                                      "'--frobnicate' for render"),
            "among good ones": (["render", "--code", DEFAULT_CODE, "--frobnicate=3", "-o", out],
                                "'--frobnicate' for render"),
            "short": (["preset", "coin", "-x"], "'-x' for preset"),
            "another command's": (["show", "--code", DEFAULT_CODE, "--seed", "3"],
                                  "'--seed' for show"),
            # A flag takes no value, so the word after it is looked at too.
            "after a flag": (["render", "--json", "--frobnicate", "--code", DEFAULT_CODE, "-o", out],
                             "'--frobnicate' for render"),
            "after a short flag": (["preset", "coin", "-q", "-x"], "'-x' for preset"),
        }
        for name, (args, fragment) in cases.items():
            with self.subTest(name):
                result = run(*args)
                self.assertOneLineError(result, 2, "unknown option " + fragment)
                self.assertEqual(result.stdout, b"")
                self.assertFalse(os.path.exists(out))
        # Values that start with '-' are the options' own.
        result = run("render", "--code", DEFAULT_CODE, "--peak", "-3", "-o", "-")
        self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_drawing_options_without_a_folder_are_usage_errors(self):
        for args in (["random", "--rate", "22050"], ["preset", "coin", "--jobs", "2"],
                     ["mutate", "--code", DEFAULT_CODE, "--format", "ogg"],
                     ["random", "-o", "-"], ["preset", "coin", "-o", self.path("v"),
                                             "--jobs", "0"]):
            with self.subTest(" ".join(args)):
                result = run(*args)
                self.assertOneLineError(result, 2)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(os.listdir(self.dir), [])

    def test_output_folder_that_cannot_be_made_exits_1(self):
        self.write("file", b"a file")
        blocked = self.path("file/sub/")
        for args in (["render", self.write("a.bsf", DEFAULT_CODE.encode()), "-o", blocked],
                     ["preset", "hit", "--seed", "1", "-o", blocked]):
            with self.subTest(args[0]):
                result = run(*args)
                self.assertOneLineError(result, 1, blocked)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(read_bytes(self.path("file")), b"a file")


class Numbers(CliTestCase):
    """Every numeric option reads decimal, and refuses other bases and values past its range."""

    def test_leading_zeros_are_decimal(self):
        for option, command in (("--seed", ["random", "--count", "3"]),
                                ("--count", ["preset", "coin", "--seed", "4"])):
            with self.subTest(option):
                self.assertEqual(self.codes(*command, option, "010"),
                                 self.codes(*command, option, "10"))
                self.assertEqual(self.codes(*command, option, "08"),
                                 self.codes(*command, option, "8"))
        self.assertEqual(len(self.codes("random", "--seed", "1", "--count", "010")), 10)
        self.assertEqual(self.render("--code", noise_code(), "--seed", "010", output="a.wav"),
                         self.render("--code", noise_code(), "--seed", "10", output="b.wav"))

    def test_other_bases_and_out_of_range_values_are_refused_with_the_range(self):
        code = self.write("sound.bsf", DEFAULT_CODE.encode())
        render = ["render", code, "-o", self.path("out.wav")]
        draw = ["random", "--seed", "1", "-o", self.path("drawn/")]
        huge = "99999999999999999999"
        cases = [
            (["random", "--count", huge],
             "--count: '%s' is out of range (1 to %d)" % (huge, 2**63 - 1)),
            (["preset", "coin", "--count", "1.5"], "--count: '1.5' is not a whole number"),
            (["history", "--count", huge], "--count: '%s' is out of range (1 to" % huge),
            (["random", "--seed", "4294967296"],
             "--seed: '4294967296' is out of range (0 to 4294967295)"),
            (["mutate", "--code", DEFAULT_CODE, "--seed", "-1"],
             "--seed: '-1' is out of range (0 to"),
            ([*render, "--seed", "0x10"], "--seed: '0x10' is not a whole number"),
            ([*render, "--seed", "-" + huge], "--seed: '-%s' is out of range (0 to" % huge),
            ([*draw, "--jobs", huge], "--jobs: '%s' is out of range (1 to" % huge),
            ([*render, "--jobs", "0x4"], "--jobs: '0x4' is not a whole number"),
            ([*render, "--rate", "0x1F40"], "--rate: '0x1F40' is not a rate in hertz"),
            ([*render, "--rate", "1e9"], "--rate: '1e9' is out of range (8000 to 192000)"),
            ([*render, "--rate", "200k"], "--rate: '200k' is out of range (8000 to 192000)"),
            ([*render, "--peak", "0x1p-2"], "--peak: '0x1p-2' is not a number of dBFS"),
            ([*render, "--peak", "nan"], "--peak: 'nan' is not a number of dBFS"),
            ([*render, "--peak", "1"], "--peak: '1' is out of range (at most 0)"),
            ([*render, "--fade", "inf"], "--fade: 'inf' is not a number of milliseconds"),
            ([*render, "--fade", "1e400"], "--fade: '1e400' is out of range (at least 0)"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args[4:] if args[0] == "render" else args)):
                result = run(*args)
                self.assertOneLineError(result, 2, "chirpel-cli: " + message)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(os.listdir(self.dir), ["sound.bsf"])


class FullStandardOutput(CliTestCase):
    """Whatever is printed, a standard output that cannot take it is an error that says so."""

    def test_every_printing_command_reports_a_full_output(self):
        state = self.path("state")
        os.makedirs(os.path.join(state, "chirpel"))
        with open(os.path.join(state, "chirpel", "history"), "w") as f:
            f.write(history_line(1, DEFAULT_CODE))
        env = dict(os.environ, XDG_STATE_HOME=state)
        for args in (["--help"], ["--version"], ["help"], ["help", "render"], ["render", "--help"],
                     ["show", "--code", DEFAULT_CODE], ["show", "--code", DEFAULT_CODE, "--json"],
                     ["random", "--seed", "1", "--count", "3"], ["preset", "coin", "--seed", "1"],
                     ["mutate", "--code", DEFAULT_CODE, "--seed", "1"], ["history"]):
            with self.subTest(" ".join(args)):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run([CLI, *args], stdout=full, stderr=subprocess.PIPE,
                                            env=env, timeout=60)
                self.assertOneLineError(
                    result, 1, "chirpel-cli: cannot write standard output: No space left on device")


class Help(CliTestCase):
    def test_version_is_the_project_version(self):
        result = run("--version")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout.decode(), "chirpel-cli %s\n" % project_version())

    def test_help_has_an_example_of_every_command_and_the_exit_statuses(self):
        for args in (["help"], ["--help"]):
            with self.subTest(args[0]):
                result = run(*args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                text = result.stdout.decode()
                for command in COMMANDS:
                    self.assertRegex(text, r"\n +chirpel-cli %s " % command)
                self.assertRegex(text, r"Exit status")
                for status in ("0", "1", "2"):
                    self.assertRegex(text, r"\n +%s +\S" % status)

    def test_a_commands_help_is_the_same_whether_it_alone_is_built_or_all_are(self):
        # "CMD --help" builds that command only, "help CMD" every one (and, printing before the
        # parse, names no program in its usage line).
        for command in COMMANDS:
            with self.subTest(command):
                alone, among_all = run(command, "--help"), run("help", command)
                self.assertEqual((alone.returncode, alone.stderr), (0, b""))
                usage = re.sub(rb"Usage: \S+ %s " % command.encode(), b"Usage: %s " %
                               command.encode(), alone.stdout)
                self.assertEqual(usage, among_all.stdout)

    def test_format_options_list_the_formats_and_their_limits(self):
        result = run("render", "--help")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        text = " ".join(result.stdout.decode().split())
        for words in ("--format NAME wav, flac or ogg (default: the output's extension, else wav)",
                      "--rate HZ sample rate in Hz (or kHz with a k: 48k), 8000 to 192000 "
                      "(default 44100)",
                      "--bits BITS 8, 16, 24 or 32f (float) bits per sample (default 16); "
                      "FLAC takes no 32f, Ogg Vorbis none"):
            self.assertIn(words, text)

    def test_unknown_command_names_the_word_and_lists_the_commands(self):
        result = run("rendr", "x.bsf")
        self.assertOneLineError(result, 2, "'rendr'", "commands: " + " ".join(COMMANDS))

class Loudness(CliTestCase):
    """--loudness matches outputs to a loudness under a true-peak ceiling; measure reads it."""

    def measure(self, *args):
        result = run("measure", "--json", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [json.loads(line) for line in result.stdout.decode().splitlines()]

    def preset(self, name, seed):
        return self.codes("preset", name, "--seed", str(seed))[0]

    def test_every_format_is_at_the_target_as_written_and_json_tells_it(self):
        code = self.preset("laser", 4)
        for name, options, within in (("a.wav", [], 0.1), ("b.flac", ["--bits", "24"], 0.1),
                                      ("c.wav", ["--rate", "22050", "--bits", "8"], 0.3),
                                      ("d.wav", ["--bits", "32f"], 0.1),
                                      ("e.ogg", [], 0.3)):
            with self.subTest(name):
                result = run("render", "--code", code, "-o", self.path(name), "--loudness", "-23",
                             "--json", *options)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                record = json.loads(result.stdout)
                self.assertFalse(record["held_by_peak"])
                measured = self.measure(self.path(name))[0]
                self.assertAlmostEqual(measured["loudness"], -23, delta=within)
                self.assertAlmostEqual(record["loudness"], measured["loudness"], delta=0.3)
                self.assertLessEqual(measured["true_peak"], -1.0 + 0.05)

    def test_a_sound_the_ceiling_holds_is_said_and_stays_under_it(self):
        code = self.preset("explosion", 2)
        result = run("render", "--code", code, "-o", self.path("boom.wav"), "--loudness", "-4",
                     "--true-peak", "-2", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        record = json.loads(result.stdout)
        self.assertTrue(record["held_by_peak"])
        self.assertRegex(result.stderr.decode(),
                         r"^chirpel-cli: boom: [0-9.]+ LU under the target, held by its peak\n$")
        measured = self.measure(self.path("boom.wav"))[0]
        self.assertAlmostEqual(measured["true_peak"], -2, delta=0.05)
        self.assertAlmostEqual(measured["loudness"], -4 - record["under_target"], delta=0.05)

    def test_without_loudness_the_bytes_are_the_plain_render(self):
        code = self.preset("coin", 3)
        plain = self.render("--code", code)
        result = run("render", "--code", code, "-o", self.path("j.wav"), "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_bytes(self.path("j.wav")), plain)
        record = json.loads(result.stdout)
        self.assertNotIn("held_by_peak", record)
        self.assertAlmostEqual(record["loudness"], self.measure(self.path("j.wav"))[0]["loudness"],
                               delta=0.005)

    def test_measure_weighs_a_sine_written_here_and_every_channel(self):
        rate, frames = 48000, 14400  # 0.3 s, under BS.1770's gate block
        amplitude = 10 ** (-10 / 20)
        samples = [int(round(amplitude * 32767 * __import__("math").sin(
            2 * __import__("math").pi * 997 * k / rate))) for k in range(frames)]
        for channels, expected in ((1, -13.01), (2, -10.0)):
            with self.subTest(channels=channels):
                path = self.path("sine%d.wav" % channels)
                with wave.open(path, "wb") as out:
                    out.setnchannels(channels)
                    out.setsampwidth(2)
                    out.setframerate(rate)
                    out.writeframes(struct.pack("<%dh" % (frames * channels),
                                                *[s for s in samples for _ in range(channels)]))
                measured = self.measure(path)[0]
                self.assertEqual((measured["samples"], measured["rate"], measured["channels"]),
                                 (frames, rate, channels))
                self.assertAlmostEqual(measured["loudness"], expected, delta=0.05)
                self.assertAlmostEqual(measured["true_peak"], -10, delta=0.05)
        # A code is measured as render writes it; a silent one is silent.
        code = self.preset("jump", 1)
        self.render("--code", code, output="jump.wav")
        self.assertEqual(self.measure("--code", code)[0]["loudness"],
                         self.measure(self.path("jump.wav"))[0]["loudness"])
        silent = code_of(bytes(98))
        result = run("measure", "--code", silent)
        self.assertEqual((result.returncode, result.stdout), (0, b"--code: silent\n"))
        self.assertEqual(self.measure("--code", silent)[0]["loudness"], None)
        result = run("measure", self.path("missing.wav"))
        self.assertOneLineError(result, 1, "missing.wav")

    def test_mutate_matches_its_variants_to_a_loudness_or_to_the_input(self):
        code = self.preset("hit", 5)
        result = run("mutate", "--code", code, "--seed", "9", "--count", "4", "-o",
                     self.path("fixed"), "--loudness", "-26", "--jobs", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        for measured in self.measure(*sorted(
                os.path.join(self.path("fixed"), n) for n in os.listdir(self.path("fixed"))
                if n.endswith(".wav"))):
            self.assertAlmostEqual(measured["loudness"], -26, delta=0.1)
        # --match: the input as mutate would write it, without a match.
        result = run("render", "--code", code, "--seed", "9", "-o", self.path("input.wav"))
        self.assertEqual(result.returncode, 0, result.stderr)
        wanted = self.measure(self.path("input.wav"))[0]["loudness"]
        result = run("mutate", "--code", code, "--seed", "9", "--count", "4", "-o",
                     self.path("matched"), "--match", "--true-peak", "0")
        self.assertEqual(result.returncode, 0, result.stderr)
        for measured in self.measure(*sorted(
                os.path.join(self.path("matched"), n) for n in os.listdir(self.path("matched"))
                if n.endswith(".wav"))):
            if measured["true_peak"] < -0.05:
                self.assertAlmostEqual(measured["loudness"], wanted, delta=0.1)
            else:
                self.assertLess(measured["loudness"], wanted)

    def test_bad_loudness_options_are_usage_errors(self):
        out = self.path("x.wav")
        for args, fragment in (
                (["render", "--code", DEFAULT_CODE, "-o", out, "--true-peak", "-2"],
                 "--true-peak needs --loudness"),
                (["render", "--code", DEFAULT_CODE, "-o", out, "--loudness", "-18", "--peak", "-3"],
                 "--peak and --loudness"),
                (["render", "--code", DEFAULT_CODE, "-o", out, "--loudness", "-71"],
                 "out of range (-70 to 0)"),
                (["render", "--code", DEFAULT_CODE, "-o", out, "--loudness", "-18",
                  "--true-peak", "1"], "out of range (-60 to 0)"),
                (["mutate", "--code", DEFAULT_CODE, "--match"], "--match needs -o"),
                (["mutate", "--code", DEFAULT_CODE, "-o", self.path("m"), "--match",
                  "--loudness", "-18"], "--match and --loudness"),
                (["measure"], "give FILE... or --code CODE")):
            with self.subTest(args=args):
                self.assertOneLineError(run(*args), 2, fragment)
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(self.path("m")))


COMMANDS = ["render", "show", "random", "preset", "mutate", "measure", "history", "set"]
PRESETS = ["coin", "laser", "explosion", "powerup", "hit", "jump", "blip"]


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: cli_test.py PATH_TO_CHIRPEL_CLI")
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
