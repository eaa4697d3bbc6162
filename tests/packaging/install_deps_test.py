#!/usr/bin/env python3
"""scripts/install-deps against a dpkg database of the test's own (dpkg reads DPKG_ADMINDIR), with
apt-get replaced on PATH by a stand-in that records its calls and marks what it is asked to
install as installed. The database already holds arm64 copies of three of the libraries beside
nothing else, as a machine that has run `install-deps aarch64` does, so that a bare name is
ambiguous to dpkg. The first run installs what is missing, the second must call apt-get not at
all: no install and no `apt-get update` on the network.

Usage: install_deps_test.py SOURCE_DIR
"""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = None

# An installed package's entry in dpkg's status file: name, architecture, and a Multi-Arch line
# for those that install beside their other architectures' copies.
STANZA = ("Package: %s\nStatus: install ok installed\nArchitecture: %s\n%sVersion: 1.0-1\n"
          "Maintainer: Nobody <nobody@example.org>\nDescription: stand-in\n\n")
SAME = "Multi-Arch: same\n"

# apt-get as the script calls it: records each call, and on install adds what it names to the
# database, each for the native architecture but the fonts, which are architecture-independent.
APT_GET = """#!/bin/sh
echo "$*" >> "$APT_LOG"
[ "$1" = install ] || exit 0
shift
for p in "$@"; do
  case "$p" in
    -*) ;;
    fonts-*) printf "$STANZA" "$p" all "" >> "$DPKG_ADMINDIR/status" ;;
    *) printf "$STANZA" "$p" "$NATIVE" "$SAME" >> "$DPKG_ADMINDIR/status" ;;
  esac
done
"""

FOREIGN = ("libsoxr-dev", "libsndfile1-dev", "libogg-dev")


class InstallDeps(unittest.TestCase):
    def test_a_second_run_calls_apt_get_not_at_all(self):
        native = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                capture_output=True, text=True).stdout.strip()
        with tempfile.TemporaryDirectory() as folder:
            admin = os.path.join(folder, "dpkg")
            for sub in ("info", "updates"):
                os.makedirs(os.path.join(admin, sub))
            with open(os.path.join(admin, "arch"), "w") as f:
                f.write(f"{native}\narm64\n")
            with open(os.path.join(admin, "status"), "w") as f:
                f.write("".join(STANZA % (name, "arm64", SAME) for name in FOREIGN))
            stubs = os.path.join(folder, "bin")
            os.makedirs(stubs)
            for name, text in (("apt-get", APT_GET), ("sudo", '#!/bin/sh\nexec "$@"\n')):
                path = os.path.join(stubs, name)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
            log = os.path.join(folder, "apt.log")
            env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"],
                       DPKG_ADMINDIR=admin, APT_LOG=log, NATIVE=native,
                       STANZA=STANZA, SAME=SAME)

            def run():
                open(log, "w").close()
                subprocess.run([os.path.join(SOURCE, "scripts/install-deps")], env=env,
                               check=True, capture_output=True, timeout=60)
                with open(log) as f:
                    return f.read().splitlines()

            first = run()
            self.assertEqual(len(first), 2, first)
            self.assertEqual(first[0].split()[0], "update")
            installed = first[1].split()
            self.assertEqual(installed[0], "install")
            for name in FOREIGN:
                self.assertIn(name, installed)
            self.assertIn("fonts-dejavu-core", installed)
            self.assertEqual(run(), [], "the second run asked apt-get for something")


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
