#!/usr/bin/env python3
"""chirpel-cli's saves on real ext4 file systems, each made in an image file on a loop device.

A power cut: ext4 mounted with commit=60 writes its journal only when something syncs or once a
minute, so copying the image while it is mounted takes what a disk would hold if the power went
then. The copy is repaired as a boot would (e2fsck replays the journal) and read with debugfs. A
save that exited 0 must be in it, whole, with no temporary file beside it.

Whole-second times: ext4 with 128-byte inodes keeps no fractions of a second, so an edit made in
the second of a write leaves the file's size and times as the write left them. --update must
still see that the file is not what it wrote.

Needs root, loop devices, mount, mkfs.ext4, e2fsck and debugfs; skipped without them.

Usage: filesystems_test.py PATH_TO_CHIRPEL_CLI
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

CLI = None
TOOLS = ("mount", "umount", "mkfs.ext4", "e2fsck", "debugfs")


def missing_means():
    if os.geteuid() != 0:
        return "needs root to mount a loop device"
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices here"
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return f"needs {tool} (e2fsprogs, util-linux)"
    return None


def digest(data):
    return f"{len(data)} bytes, sha256 {hashlib.sha256(data).hexdigest()[:16]}"


class LoopFileSystemCase(unittest.TestCase):
    """Each test gets its own ext4 image, mounted at self.mount."""

    mkfs_options = ()
    mount_options = "loop"

    def setUp(self):
        reason = missing_means()
        if reason:
            self.skipTest(reason)
        self._dir = tempfile.TemporaryDirectory(prefix="chirpel-fs-")
        self.addCleanup(self._dir.cleanup)
        self.dir = self._dir.name
        self.image = os.path.join(self.dir, "disk.img")
        with open(self.image, "wb") as f:
            f.truncate(32 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", *self.mkfs_options, self.image], check=True,
                       capture_output=True)
        self.mount = os.path.join(self.dir, "mnt")
        os.mkdir(self.mount)
        mounted = subprocess.run(["mount", "-o", self.mount_options, self.image, self.mount],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a loop device here: " + mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", self.mount], check=True)
        self.env = dict(os.environ, XDG_CACHE_HOME=os.path.join(self.dir, "cache"))

    def path(self, *names):
        return os.path.join(self.mount, *names)

    def run_cli(self, *args, stdin=None):
        result = subprocess.run([CLI, *args], input=stdin, capture_output=True, timeout=120,
                                env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def code(self, preset, seed):
        return self.run_cli("preset", preset, "--seed", str(seed)).stdout.decode().strip()


class PowerCut(LoopFileSystemCase):
    mount_options = "loop,commit=60"

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("sets"))
        # The folders themselves are on the disk before the saves being tried.
        subprocess.run(["sync", "-f", self.mount], check=True)

    def after_cut(self):
        """The file system as the disk holds it now, repaired: {path: digest} in self.folders."""
        cut = os.path.join(self.dir, "cut.img")
        shutil.copyfile(self.image, cut)
        repaired = subprocess.run(["e2fsck", "-fy", cut], capture_output=True)
        # 1: errors corrected, as a journal replayed is.
        self.assertLessEqual(repaired.returncode, 1, repaired.stdout)
        files = {}
        for folder in self.folders:
            listing = subprocess.run(["debugfs", "-R", f"ls -p {folder}", cut],
                                     capture_output=True, check=True).stdout.decode()
            for line in listing.splitlines():
                # /inode/mode/uid/gid/name/size/
                fields = line.split("/")
                if len(fields) < 7 or fields[5] in (".", "..") or fields[2].startswith("04"):
                    continue
                name = f"{folder}/{fields[5]}"
                files[name] = digest(subprocess.run(["debugfs", "-R", f"cat {name}", cut],
                                                    capture_output=True, check=True).stdout)
        os.unlink(cut)
        return files

    def live(self):
        files = {}
        for folder in self.folders:
            for name in os.listdir(self.path(folder.lstrip("/"))):
                with open(self.path(folder.lstrip("/"), name), "rb") as f:
                    files[f"{folder}/{name}"] = digest(f.read())
        return files

    def test_a_set_saved_by_the_set_command_survives(self):
        self.folders = ["/sets"]
        game = self.path("sets", "game.bsfset")
        # Made, then replaced: both are renames into the folder.
        for name, preset in (("coin", "coin"), ("jump", "jump")):
            with self.subTest(name):
                self.run_cli("set", "add", game, name, self.code(preset, 1))
                self.assertEqual(self.after_cut(), self.live())
                with open(game, "rb") as f:
                    self.assertIn(name.encode(), f.read())

    def test_a_batchs_files_survive(self):
        self.folders = ["/sets/few", "/sets/many"]
        # A batch's files go in groups: a few are synced one by one, many by one sync of the file
        # system, and each group's folders after its renames.
        for folder, count in (("few", 2), ("many", 12)):
            os.mkdir(self.path("sets", folder))
            codes = os.path.join(self.dir, folder + ".txt")
            with open(codes, "wb") as f:
                f.write(self.run_cli("preset", "blip", "--seed", "3", "--count", str(count)).stdout)
            self.run_cli("render", "--codes", codes, "-o", self.path("sets", folder) + "/")
        live = self.live()
        self.assertEqual(len(live), 14)
        self.assertEqual(self.after_cut(), live)


class WholeSecondTimes(LoopFileSystemCase):
    mkfs_options = ("-I", "128")

    def test_update_sees_a_same_size_edit_made_in_the_second_of_its_write(self):
        codes = {"coin": self.code("coin", 1), "jump": self.code("jump", 2)}

        def update(out, *names):
            listing = "".join(f"{codes[n]}\t{n}\n" for n in names).encode()
            return self.run_cli("render", "--codes", "-", "-o", out + "/", "--update",
                                stdin=listing)

        # Checked by the very next run, and by one after another run, a second later, has seen
        # only the other sound (and so may write the ledger again).
        for other_run_first in (False, True):
            with self.subTest(other_run_first=other_run_first):
                out = self.path("out-%d" % other_run_first)
                coin = os.path.join(out, "coin.wav")
                for _ in range(5):
                    # Early in a second, so that the render and the edit both fit in it.
                    time.sleep(1 - time.time() % 1 + 0.02)
                    update(out, "coin", "jump")
                    written = os.stat(coin)
                    with open(coin, "rb") as f:
                        good = f.read()
                    with open(coin, "r+b") as f:
                        f.write(b"\0" * len(good))
                    edited = os.stat(coin)
                    if (edited.st_mtime_ns, edited.st_ctime_ns) == (written.st_mtime_ns,
                                                                    written.st_ctime_ns):
                        break
                    shutil.rmtree(out)
                else:
                    self.skipTest("could not write and edit a file within one second")
                self.assertEqual(written.st_mtime_ns % 1_000_000_000, 0, "times have fractions")
                if other_run_first:
                    time.sleep(1.1)
                    self.assertIn("1 sound: 0 written, 1 unchanged, 0 failed",
                                  update(out, "jump").stderr.decode())
                again = update(out, "coin", "jump")
                self.assertIn("2 sounds: 1 written, 1 unchanged, 0 failed", again.stderr.decode())
                with open(coin, "rb") as f:
                    self.assertEqual(f.read(), good)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: filesystems_test.py PATH_TO_CHIRPEL_CLI")
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
