#!/usr/bin/env python3
"""A save killed between writing its temporary file and renaming it over the target.

The test build of chirpel-cli dies at that moment when told to, or stops there until it is
continued. A killed save keeps the old file intact. Its new content has no name yet where the file
system gives unnamed files, so nothing is left; by a named temporary (as where it gives none) it
leaves a file of our recognisable name, which the next save into that folder removes, touching
nothing else: no process holds its lock. A stopped batch still holds its files' locks, so a save
beside it leaves them, however old they are, and the batch puts them all in place when it goes on.

Usage: interrupted_save_test.py PATH_TO_chirpel-cli-test-hooks PATH_TO_chirpel-cli
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HOOKED = None
CLI = None
LEFTOVER = re.compile(r"^\.chirpel-save-[A-Za-z0-9]{6}\.tmp$")
# Each way a save's new content starts: (name, environment, whether it is named before its rename).
WAYS = [("unnamed", {}, False), ("named", {"CHIRPEL_TEST_NAMED_TEMPORARIES": "1"}, True)]


class InterruptedSave(unittest.TestCase):
    def test_a_killed_save_keeps_the_old_file_and_the_next_save_clears_its_leftover(self):
        code = subprocess.run([CLI, "preset", "coin", "--seed", "3"], capture_output=True,
                              check=True, text=True).stdout.strip()
        for way, env, named in WAYS:
            with self.subTest(way):
                self.killed_save(code, env, named)

    def killed_save(self, code, env, named):
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "coin.wav")
            with open(target, "wb") as f:
                f.write(b"the old sound")
            with open(os.path.join(folder, "notes.txt"), "w") as f:
                f.write("the user's")
            killed = subprocess.run([HOOKED, "render", "--code", code, "-o", target],
                                    env=dict(os.environ, CHIRPEL_TEST_KILL_BEFORE_RENAME="1",
                                             **env),
                                    capture_output=True)
            self.assertEqual(killed.returncode, -signal.SIGKILL)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"the old sound")
            leftovers = [name for name in os.listdir(folder) if LEFTOVER.match(name)]
            self.assertEqual(len(leftovers), 1 if named else 0, os.listdir(folder))

            # The next save clears it at once: its writer is gone, and so is its lock.
            other = os.path.join(folder, "other.wav")
            subprocess.run([CLI, "render", "--code", code, "-o", other], check=True)
            self.assertEqual(sorted(os.listdir(folder)), ["coin.wav", "notes.txt", "other.wav"])

    def test_a_batch_still_running_keeps_its_files_through_another_save_into_its_folder(self):
        codes = subprocess.run([CLI, "random", "--seed", "5", "--count", "3"], capture_output=True,
                               check=True, text=True).stdout
        for way, env, named in WAYS:
            with self.subTest(way):
                self.stopped_batch(codes, env, named)

    def stopped_batch(self, codes, env, named):
        with tempfile.TemporaryDirectory() as folder:
            listing = os.path.join(folder, "codes.txt")
            with open(listing, "w") as f:
                f.write(codes)
            assets = os.path.join(folder, "assets")
            os.mkdir(assets)
            batch = subprocess.Popen([HOOKED, "render", "--codes", listing, "-o", assets + "/"],
                                     env=dict(os.environ, CHIRPEL_TEST_STOP_BEFORE_RENAME="1",
                                              **env),
                                     stderr=subprocess.PIPE)
            try:
                wait_until_stopped(batch.pid)
                pending = [name for name in os.listdir(assets) if LEFTOVER.match(name)]
                self.assertEqual(len(pending), 3 if named else 0, os.listdir(assets))
                # Older than any age rule could allow: only their locks speak for them.
                old = time.time() - 3600
                for name in pending:
                    os.utime(os.path.join(assets, name), (old, old))

                first = codes.splitlines()[0]
                subprocess.run([CLI, "render", "--code", first, "-o",
                                os.path.join(assets, "coin.wav")], check=True)
                self.assertEqual(sorted(name for name in os.listdir(assets) if LEFTOVER.match(name)),
                                 sorted(pending))
            finally:
                batch.send_signal(signal.SIGCONT)
                _, errors = batch.communicate(timeout=60)
            self.assertEqual((batch.returncode, errors), (0, b""))
            self.assertEqual(sorted(os.listdir(assets)), ["001.wav", "002.wav", "003.wav", "coin.wav"])
            with open(os.path.join(assets, "001.wav"), "rb") as f:
                alone = subprocess.run([CLI, "render", "--code", first, "-o", "-"],
                                       capture_output=True, check=True).stdout
                self.assertTrue(f.read() == alone)


def wait_until_stopped(pid, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open("/proc/%d/stat" % pid) as f:
            # The state follows the parenthesised command name.
            if f.read().rpartition(")")[2].split()[0] == "T":
                return
        time.sleep(0.02)
    raise AssertionError("the batch did not reach its rename")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: interrupted_save_test.py PATH_TO_chirpel-cli-test-hooks PATH_TO_chirpel-cli")
    HOOKED = os.path.abspath(sys.argv.pop(1))
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
