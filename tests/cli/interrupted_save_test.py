#!/usr/bin/env python3
"""A save killed between writing its temporary file and renaming it over the target.

The test build of chirpel-cli dies at that moment when told to. The old file must be intact, the
leftover must have our recognisable name, and the first save into that folder once the leftover is
a minute old must remove it, touching nothing else.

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


class InterruptedSave(unittest.TestCase):
    def test_a_killed_save_keeps_the_old_file_and_its_leftover_goes_later(self):
        code = subprocess.run([CLI, "preset", "coin", "--seed", "3"], capture_output=True,
                              check=True, text=True).stdout.strip()
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "coin.wav")
            with open(target, "wb") as f:
                f.write(b"the old sound")
            with open(os.path.join(folder, "notes.txt"), "w") as f:
                f.write("the user's")
            killed = subprocess.run([HOOKED, "render", "--code", code, "-o", target],
                                    env=dict(os.environ, CHIRPEL_TEST_KILL_BEFORE_RENAME="1"),
                                    capture_output=True)
            self.assertEqual(killed.returncode, -signal.SIGKILL)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"the old sound")
            leftovers = [name for name in os.listdir(folder) if LEFTOVER.match(name)]
            self.assertEqual(len(leftovers), 1, os.listdir(folder))
            leftover = os.path.join(folder, leftovers[0])

            # A save soon after leaves a fresh leftover alone: it could be a save still running.
            other = os.path.join(folder, "other.wav")
            subprocess.run([CLI, "render", "--code", code, "-o", other], check=True)
            self.assertTrue(os.path.exists(leftover))

            # A minute later the next save clears it.
            old = time.time() - 120
            os.utime(leftover, (old, old))
            subprocess.run([CLI, "render", "--code", code, "-o", target], check=True)
            self.assertFalse(os.path.exists(leftover))
            self.assertEqual(sorted(os.listdir(folder)), ["coin.wav", "notes.txt", "other.wav"])
            with open(target, "rb") as f:
                self.assertTrue(f.read().startswith(b"RIFF"))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: interrupted_save_test.py PATH_TO_chirpel-cli-test-hooks PATH_TO_chirpel-cli")
    HOOKED = os.path.abspath(sys.argv.pop(1))
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
