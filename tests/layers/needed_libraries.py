"""Fails when a program needs, at run time, a shared library whose name starts with one given.

Usage: needed_libraries.py PROGRAM NAME...  ("soxr" matches libsoxr.so.0 and libsoxr-lsr.so.0)
"""

import re
import subprocess
import sys


def needed(program: str) -> list:
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", program], check=True,
                             capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def main() -> int:
    program, names = sys.argv[1], sys.argv[2:]
    libraries = needed(program)
    if not libraries:
        print(f"{program}: readelf lists no needed library at all", file=sys.stderr)
        return 1
    found = [lib for lib in libraries for name in names if lib.startswith("lib" + name)]
    for lib in found:
        print(f"{program} needs {lib}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
