#!/usr/bin/env python3
"""The seven presets at seeds 1 to 20, before and after matching to a loudness, from chirpel-cli.

Usage: loudness_table.py PATH_TO_CHIRPEL_CLI [TARGET_LUFS [CEILING_DBTP]]

Each sound's loudness and true peak as render writes it by default (measure --code), then as
render --loudness writes it (its --json, measured on the file). Ends with the largest distance
from the target among the sounds their true peak did not hold, and the highest true peak after.
"""

import json
import os
import subprocess
import sys
import tempfile

PRESETS = ["coin", "laser", "explosion", "powerup", "hit", "jump", "blip"]
SEEDS = range(1, 21)


def tool(cli, *args):
    result = subprocess.run([cli, *args], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__.strip().splitlines()[2])
    cli = argv[1]
    target = float(argv[2]) if len(argv) > 2 else -18.0
    ceiling = float(argv[3]) if len(argv) > 3 else -1.0
    rows = []
    with tempfile.TemporaryDirectory(prefix="chirpel-loudness-") as folder:
        for name in PRESETS:
            for seed in SEEDS:
                code = tool(cli, "preset", name, "--seed", str(seed)).strip()
                before = json.loads(tool(cli, "measure", "--json", "--code", code))
                after = json.loads(tool(cli, "render", "--code", code, "--json", "--loudness",
                                        str(target), "--true-peak", str(ceiling), "-o",
                                        os.path.join(folder, "out.wav")))
                rows.append((name, seed, before, after))
    shown = lambda v: "silent" if v is None else f"{v:7.2f}"
    print(f"{'preset':<10}{'seed':>4}  {'before LUFS':>11} {'dBTP':>7}  {'after LUFS':>10} "
          f"{'dBTP':>7}  held")
    for name, seed, before, after in rows:
        print(f"{name:<10}{seed:>4}  {shown(before['loudness']):>11} {shown(before['true_peak']):>7}"
              f"  {shown(after['loudness']):>10} {shown(after['true_peak']):>7}  "
              f"{'yes (%.2f LU under)' % after['under_target'] if after['held_by_peak'] else 'no'}")
    free = [abs(a["loudness"] - target) for _, _, _, a in rows
            if not a["held_by_peak"] and a["loudness"] is not None]
    held = sum(1 for _, _, _, a in rows if a["held_by_peak"])
    peaks = [a["true_peak"] for _, _, _, a in rows if a["true_peak"] is not None]
    print(f"\n{len(rows)} sounds matched to {target:g} LUFS under {ceiling:g} dBTP: "
          f"{len(free)} reached it, {held} held by their peak")
    print(f"largest distance from the target, not held: {max(free):.2f} LU "
          "(the JSON gives hundredths)")
    print(f"highest true peak after: {max(peaks):.2f} dBTP")
    before = [b["loudness"] for _, _, b, _ in rows if b["loudness"] is not None]
    print(f"loudness before: {min(before):.2f} to {max(before):.2f} LUFS")


if __name__ == "__main__":
    main(sys.argv)
