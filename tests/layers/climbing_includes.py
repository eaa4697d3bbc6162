"""Lists every #include under the folders given whose path climbs with "..", and fails if any.

A quoted include is looked up beside the including file first, in the source tree itself, so a
climbing one would reach a layer the target does not link; the include roots cannot stop it.
Usage: climbing_includes.py FOLDER...
"""

import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]*)[>"]')
CLIMBS = re.compile(r"(^|[/\\])\.\.([/\\]|$)")


def climbing(folder: Path):
    for path in sorted(folder.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            found = INCLUDE.match(line)
            if found and CLIMBS.search(found.group(1)):
                yield f"{path}:{number}: {line.strip()}"


def main() -> int:
    found = [hit for folder in sys.argv[1:] for hit in climbing(Path(folder))]
    for hit in found:
        print(f"{hit}: climbs with ..; include from src/ instead", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
