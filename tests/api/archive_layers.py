#!/usr/bin/python3
"""libchirpel's static archive holds no code of the window's layers.

Usage: archive_layers.py ARCHIVE OBJECT... -- every strong symbol defined in the archive in the
chirpel namespace is checked against those defined in the given objects (those of ui and platform),
so that no symbol of theirs is in the archive, whatever file it came from."""

import subprocess
import sys

STRONG = set("TDBR")


def defined(paths):
    out = subprocess.run(["nm", "--defined-only", "--demangle", *paths], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in STRONG and parts[2].startswith("chirpel::"):
            names.add(parts[2])
    return names


def main():
    archive, objects = sys.argv[1], sys.argv[2:]
    if not objects:
        sys.exit("no objects of the window's layers to compare with")
    above = defined(objects)
    if not above:
        sys.exit("the window's layers define no symbol: nothing was compared")
    found = sorted(defined([archive]) & above)
    for name in found[:20]:
        print("in the archive:", name)
    if found:
        sys.exit(f"{len(found)} symbols of ui or platform in {archive}")


if __name__ == "__main__":
    main()
