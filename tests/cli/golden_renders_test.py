#!/usr/bin/env python3
"""Renders every code of a table with chirpel-cli's defaults and checks each WAV's SHA-256.

Usage: golden_renders_test.py TABLE [EMULATOR ...] CLI

TABLE has one code and the hex SHA-256 of its default WAV a line, separated by a tab. Anything
before CLI (an emulator and its arguments) is put in front of it, so that a cross build's tool runs
on this machine.
"""

import hashlib
import pathlib
import subprocess
import sys
import tempfile


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    table = pathlib.Path(argv[1])
    cli = argv[2:]
    rows = []
    for number, line in enumerate(table.read_text().splitlines(), 1):
        if not line.strip():
            continue
        code, digest = line.split("\t")
        rows.append((number, code, digest))
    if not rows:
        print(f"{table}: no codes", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        codes = folder / "codes.txt"
        # Each output named after its line, so that a mismatch says which code it is.
        codes.write_text("".join(f"{code}\tline{number}\n" for number, code, _ in rows))
        out = folder / "out"
        out.mkdir()
        subprocess.run(cli + ["render", "--codes", str(codes), "-o", f"{out}/", "--quiet"],
                       check=True)
        wrong = []
        for number, code, digest in rows:
            wav = out / f"line{number}.wav"
            got = hashlib.sha256(wav.read_bytes()).hexdigest() if wav.exists() else "nothing"
            if got != digest:
                wrong.append(f"{table.name}:{number}: {code}\n  want {digest}\n  got  {got}")
    if wrong:
        print("\n".join(wrong), file=sys.stderr)
        print(f"{len(wrong)} of {len(rows)} renders differ", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
