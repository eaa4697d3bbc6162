#!/usr/bin/env python3
"""lua/chirpel.lua inside LÖVE: a test game (tests/lua/game) with chirpel.lua beside it renders
codes into SoundData, compares the samples with chirpel-cli's WAV files, checks the designs and the
errors, renders in a love.thread, and plays a sound through a love.audio Source. It runs in a window on an X server of its
own, with OpenAL's null output (which mixes in real time with no device), three times: with
libchirpel.so.1 beside the game, with it only on the library path, and with neither. A stranger's
library under the soname lies in the folder that holds the game folders, and beside a .love file;
it must never be loaded. A fused game loads the copy beside its executable. The LÖVE example of docs/embedding.md
and the example game under lua/examples/ run too.

Usage: love_test.py LOVE CHIRPEL_CLI LIBCHIRPEL SOURCE_DIR STRANGER
"""

import ctypes
import math
import os
import re
import struct
import shlex
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

LOVE = CLI = LIBRARY = SOURCE = STRANGER = None
SONAME = "libchirpel.so.1"
# Status values of include/chirpel/chirpel.h whose messages the game must pass on.
NOT_A_CODE, UNKNOWN_PRESET, BAD_OPTION = 3, 4, 9


README_HEAD = "-- main.lua: chirpel.lua and libchirpel.so.1 lie beside this file.\n"
README_TAIL = """
function love.errorhandler(message)
  print("readme example: " .. tostring(message))
  os.exit(1)
end
function love.update()
  love.keypressed("space")
  love.keypressed("c")
  print("readme example: done")
  love.event.quit(0)
end
"""


def voice_files(folder, code, seed):
    """What a voice must give for code and seed: the raw render (chirpel_render_into) as float32,
    and those samples times the render's scale as 16-bit samples, rounded as chirpel.lua's
    voice:next rounds them (in double, halves up, NaN as 0, clamped)."""
    lib = ctypes.CDLL(LIBRARY)
    sound = ctypes.create_string_buffer(4 + 26 * 4)
    struct.pack_into("<I", sound, 0, len(sound))
    text = code.encode()
    if lib.chirpel_decode_strict(text, ctypes.c_size_t(len(text)), sound) != 0:
        harness.fail(f"not a code: {code}")
    count = ctypes.c_size_t()
    lib.chirpel_render_into(sound, ctypes.c_uint32(seed), None, ctypes.c_size_t(0),
                            ctypes.byref(count))
    raw = (ctypes.c_float * count.value)()
    if lib.chirpel_render_into(sound, ctypes.c_uint32(seed), raw, count, ctypes.byref(count)):
        harness.fail("chirpel_render_into failed")
    scale, trimmed = ctypes.c_float(), ctypes.c_size_t()
    if lib.chirpel_render_scale(sound, ctypes.c_uint32(seed), ctypes.byref(scale),
                                ctypes.byref(trimmed)):
        harness.fail("chirpel_render_scale failed")
    factor = scale.value * 32768
    scaled = []
    for sample in raw:
        value = sample * factor
        scaled.append(0 if value != value else
                      max(-32768, min(32767, math.floor(value + 0.5)))
                      if math.isfinite(value) else (32767 if value > 0 else -32768))
    paths = (os.path.join(folder, f"voice-{seed}.f32"), os.path.join(folder, f"voice-{seed}.s16"))
    with open(paths[0], "wb") as f:
        f.write(bytes(raw))
    with open(paths[1], "wb") as f:
        f.write(struct.pack(f"<{len(scaled)}h", *scaled))
    return count.value, paths


def readme_example():
    with open(os.path.join(SOURCE, "docs", "embedding.md")) as f:
        blocks = re.findall(r"^```lua\n(.*?)^```$", f.read(), re.S | re.M)
    examples = [b for b in blocks if b.startswith(README_HEAD)]
    if len(examples) != 1:
        harness.fail(f"docs/embedding.md has {len(examples)} LÖVE examples that begin {README_HEAD!r}")
    return examples[0]


def cli(*args):
    result = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        harness.fail(f"chirpel-cli {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout.strip()


def make_game(session, name, with_library):
    game = os.path.join(session.dir, name)
    shutil.copytree(os.path.join(SOURCE, "tests/lua/game"), game)
    shutil.copy(os.path.join(SOURCE, "lua/chirpel.lua"), game)
    if with_library:
        # As a game ships it: the real file under the soname, no link.
        shutil.copy(os.path.realpath(LIBRARY), os.path.join(game, SONAME))
    return game


def play_game(session, game, cases, env, command=None):
    """game run by love (or by command, for a fused game) on the cases."""
    cases_path, result_path = game + ".cases", game + ".result"
    with open(cases_path, "w") as f:
        f.write("".join("\t".join(str(field) for field in case) + "\n" for case in cases))
    command = command or [LOVE, game]
    process = session.start([*command, cases_path, result_path], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        output, _ = process.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        harness.stop(process)
        harness.fail(f"love did not end within 90 s with {os.path.basename(game)}")
    if not os.path.exists(result_path):
        harness.fail(f"love exited {process.returncode} without a result:\n{output}")
    with open(result_path) as f:
        lines = [line.split("\t") for line in f.read().splitlines()]
    return process.returncode, lines, output


def expect_all_passed(name, cases, status, lines, output):
    bad = [line for line in lines if line[0] not in ("ok", "library", "done")]
    passed = {line[1] for line in lines if line[0] == "ok"}
    missing = [case[1] for case in cases if case[1] not in passed]
    if bad or missing or lines[-1] != ["done"] or status != 0:
        harness.fail(f"{name}: exit {status}, failed {bad}, not run {missing}\n{output}")


def library_of(lines):
    return os.path.realpath(next(line[1] for line in lines if line[0] == "library"))


def plant_stranger(folder):
    """The stranger's library as libchirpel.so.1 in folder, where no game of ours keeps it."""
    os.makedirs(folder, exist_ok=True)
    shutil.copy(STRANGER, os.path.join(folder, SONAME))


def expect_no_stranger(name, env, output):
    if os.path.exists(env["CHIRPEL_STRANGER_MARKER"]):
        harness.fail(f"{name}: the library planted outside the game's folder was loaded\n{output}")


def system_copies():
    """Every libchirpel.so.1 the dynamic loader would find on this machine by the soname alone:
    those ldconfig's cache lists and those in its default folders, each as the file itself."""
    copies = set()
    listing = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout
    for path in re.findall(rf"^\s*{re.escape(SONAME)} \(.*\) => (\S+)$", listing, re.M):
        copies.add(os.path.realpath(path))
    arch = subprocess.run(["gcc", "-print-multiarch"], capture_output=True,
                          text=True).stdout.strip()
    for folder in ("/lib", "/usr/lib", f"/lib/{arch}", f"/usr/lib/{arch}"):
        path = os.path.join(folder, SONAME)
        if os.path.exists(path):
            copies.add(os.path.realpath(path))
    return sorted(copies)


def without_system_library(command):
    """command, in a mount namespace of its own where each copy of the library installed on the
    system reads as an empty file, so that a case without the library does not depend on what
    the machine has installed (libchirpel1, say). As it is when there is none."""
    copies = system_copies()
    if not copies:
        return command
    hide = "".join(f"mount --bind /dev/null {shlex.quote(path)} && " for path in copies)
    user = [] if os.geteuid() == 0 else ["--map-root-user"]
    return ["unshare", "--mount", *user, "--", "sh", "-c", hide + 'exec "$@"', "sh", *command]


def pack_game(game, into):
    """game's files as a .love archive in the folder into."""
    os.makedirs(into, exist_ok=True)
    packed = os.path.join(into, os.path.basename(game) + ".love")
    with zipfile.ZipFile(packed, "w") as archive:
        for name in sorted(os.listdir(game)):
            archive.write(os.path.join(game, name), name)
    return packed


def main():
    global LOVE, CLI, LIBRARY, SOURCE, STRANGER
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    LOVE, CLI, LIBRARY, SOURCE, STRANGER = sys.argv[1:]
    harness.require_tools("Xvfb", "xauth", LOVE)
    strerror = ctypes.CDLL(LIBRARY).chirpel_strerror
    strerror.restype = ctypes.c_char_p
    message = lambda status: strerror(status).decode()

    session = harness.Session()
    try:
        session.start_x_server()
        marker = os.path.join(session.dir, "stranger-loaded")
        env = dict(session.env, SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null",
                   CHIRPEL_STRANGER_MARKER=marker)
        env.pop("LD_LIBRARY_PATH", None)
        # Every game folder below lies in session.dir, as games lie side by side in a downloads
        # folder: what is there is no game's own.
        plant_stranger(session.dir)
        wavs = os.path.join(session.dir, "wavs")
        os.mkdir(wavs)

        explosion = cli("preset", "explosion", "--seed", "3")
        coin = cli("preset", "coin", "--seed", "7")
        noise = cli("random", "--seed", "11")
        renders = []
        # Resampled up and down, at the ends of the range, and noise under two seeds.
        for label, code, rate, seed in (("coin", coin, 44100, 1), ("coin", coin, 22050, 1),
                                        ("explosion", explosion, 8000, 1),
                                        ("explosion", explosion, 48000, 12345),
                                        ("random", noise, 192000, 2)):
            wav = os.path.join(wavs, f"{label}-{rate}-{seed}.wav")
            cli("render", "--code", code, "--seed", str(seed), "--rate", str(rate), "--bits",
                "16", "-o", wav)
            renders.append(("render", f"render {label} {rate} Hz seed {seed}", code, rate, seed,
                            wav))
        # A sound with no samples left once trimmed and resampled to 8000 Hz.
        silent = "A" * 131 + "="
        empty_wav = os.path.join(wavs, "empty.wav")
        cli("render", "--code", silent, "--rate", "8000", "--bits", "16", "-o", empty_wav)
        renders_empty = [("empty", "render of a sound with no samples", silent, 8000, empty_wav)]
        designs = [("random", "random 5", "-", 5, cli("random", "--seed", "5")),
                   ("mutate", "mutate", explosion, 4,
                    cli("mutate", "--code", explosion, "--seed", "4"))]
        # Locked draws equal chirpel-cli's --lock, the locks named as chirpel_sound names them.
        designs += [
            ("locked", "random with locks and a base", "random", explosion, 6,
             "wave_type,attack,super_sample",
             cli("random", "--seed", "6", "--lock", "waveType,attack,superSample", "--base-code",
                 explosion)),
            ("locked", "random with locks and no base", "random", "-", 6, "decay",
             cli("random", "--seed", "6", "--lock", "decay")),
            ("locked", "mutate with locks", "mutate", explosion, 4, "ramp,decay,arp_amount",
             cli("mutate", "--code", explosion, "--seed", "4", "--lock", "ramp,decay,arpAmount")),
        ]
        set_path = os.path.join(session.dir, "game.bsfset")
        with open(set_path, "w", encoding="utf-8") as f:
            f.write(f"# sounds\n{coin}\tcoin\nno code\tbroken\n{explosion}\tboom\n"
                    f"{noise}\tCOIN\n")
        designs.append(("set", "load_set", set_path, f"coin:{coin};boom:{explosion}|3;5"))
        for family in ("coin", "laser", "explosion", "powerup", "hit", "jump", "blip"):
            designs.append(("preset", f"preset {family}", family, 9,
                            cli("preset", family, "--seed", "9")))
        errors = [
            ("error", "render of a text that is no code", "render", "hello", "nil",
             message(NOT_A_CODE)),
            ("error", "render of a code with one character changed", "render",
             coin[:-2] + "!" + coin[-1], "nil", message(NOT_A_CODE)),
            ("error", "render below the lowest rate", "render", coin, 7999,
             "chirpel: rate 7999 is outside 8000 to 192000"),
            ("error", "render above the highest rate", "render", coin, 192001,
             "chirpel: rate 192001 is outside 8000 to 192000"),
            ("error", "render at a fractional rate", "render", coin, 44100.5,
             "chirpel: rate 44100.5 is not a whole number from 8000 to 192000"),
            ("error", "voice of no code", "voice", "hello", "nil", message(NOT_A_CODE)),
            ("error", "render of a number", "render", 42, "nil", "a sound code is a string"),
            ("error", "unknown family", "preset", "lazer", 1, message(UNKNOWN_PRESET)),
            ("error", "negative seed", "random", -1, "nil", "whole number"),
            ("error", "mutate of no code", "mutate", "nil", 1, "a sound code is a string"),
        ]
        voices = []
        for seed in (1, 77):
            _, (raw, scaled) = voice_files(wavs, explosion, seed)
            voices.append(("voice", f"voice of an explosion, seed {seed}", explosion, seed, raw,
                           scaled))
        cases = renders + renders_empty + designs + errors + voices + [
            ("thread", "render in a love.thread", coin, renders[0][5]),
            ("reload", "require again after a reload"), ("play", "play coin", coin)]

        # chirpel.lua loads the copy beside the game; nothing else is on the library path.
        game = make_game(session, "beside", with_library=True)
        status, lines, output = play_game(session, game, cases, env)
        expect_all_passed("library beside the game", cases, status, lines, output)
        if library_of(lines) != os.path.realpath(os.path.join(game, SONAME)):
            harness.fail(f"loaded {library_of(lines)}, not the one beside the game")
        expect_no_stranger("library beside the game", env, output)

        # Installed instead: found on the library path by its soname.
        game = make_game(session, "installed", with_library=False)
        path_env = dict(env, LD_LIBRARY_PATH=os.path.dirname(LIBRARY))
        status, lines, output = play_game(session, game, renders[:1], path_env)
        expect_no_stranger("library on the path", env, output)
        expect_all_passed("library on the path", renders[:1], status, lines, output)
        if library_of(lines) != os.path.realpath(LIBRARY):
            harness.fail(f"loaded {library_of(lines)}, not {LIBRARY}")

        # Neither: require fails with a message that says what to do. A copy installed on the
        # system is hidden from this one game.
        game = make_game(session, "missing", with_library=False)
        status, lines, output = play_game(session, game, renders[:1], env,
                                          command=without_system_library([LOVE, game]))
        expect_no_stranger("without the library", env, output)
        if status == 0 or not (lines and lines[0][0] == "load-error"
                               and f"cannot load {SONAME}" in lines[0][1]):
            harness.fail(f"without the library: exit {status}, {lines}\n{output}")

        # A .love file is no folder to look in, and the one that holds it is not the game's.
        game = make_game(session, "packed", with_library=False)
        packed = pack_game(game, os.path.join(session.dir, "downloads"))
        plant_stranger(os.path.dirname(packed))
        status, lines, output = play_game(session, packed, renders[:1], path_env)
        expect_no_stranger("a .love file", env, output)
        expect_all_passed("a .love file", renders[:1], status, lines, output)
        if library_of(lines) != os.path.realpath(LIBRARY):
            harness.fail(f"a .love file loaded {library_of(lines)}, not {LIBRARY}")

        # Fused into LÖVE's executable, the game ships the library beside it, with none on the
        # library path.
        game = make_game(session, "fused", with_library=False)
        packed = pack_game(game, session.dir)
        fused = os.path.join(session.dir, "fused-game", "game")
        os.makedirs(os.path.dirname(fused))
        with open(fused, "wb") as out:
            for part in (os.path.realpath(LOVE), packed):
                with open(part, "rb") as f:
                    shutil.copyfileobj(f, out)
        os.chmod(fused, 0o755)
        shutil.copy(os.path.realpath(LIBRARY), os.path.join(os.path.dirname(fused), SONAME))
        status, lines, output = play_game(session, fused, renders[:1], env, command=[fused])
        expect_all_passed("a fused game", renders[:1], status, lines, output)
        if library_of(lines) != os.path.realpath(os.path.join(os.path.dirname(fused), SONAME)):
            harness.fail(f"a fused game loaded {library_of(lines)}, not the one beside it")

        # The embedding guide's example, as a game's main.lua, with a tail that presses its keys once and
        # ends the game, reporting an error rather than waiting on LÖVE's error screen.
        game = make_game(session, "readme", with_library=False)
        with open(os.path.join(game, "main.lua"), "w") as f:
            f.write(readme_example() + README_TAIL)
        readme = session.start([LOVE, game], env=path_env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        output, _ = readme.communicate(timeout=60)
        if readme.returncode != 0 or "readme example: done" not in output:
            harness.fail(f"The embedding guide's example exited {readme.returncode}:\n{output}")

        # The example game makes its sounds and ends (an error would leave LÖVE's error screen up
        # until the time limit).
        example = session.start([LOVE, os.path.join(SOURCE, "lua/examples/sfx-board"), "--check"],
                                env=path_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        try:
            output, _ = example.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            harness.stop(example)
            harness.fail("the example game did not end within 60 s")
        if example.returncode != 0:
            harness.fail(f"the example game exited {example.returncode}:\n{output}")

        # The streaming example plays a sound to its end through a queueable source, block by
        # block, and queues every sample of the voice.
        stream = session.start([LOVE, os.path.join(SOURCE, "lua/examples/stream"), "--check"],
                               env=path_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
        try:
            output, _ = stream.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            harness.stop(stream)
            harness.fail("the streaming example did not end within 60 s")
        played = re.search(r"^stream: (\S+) (\d+) samples in (\d+) blocks$", output, re.M)
        if stream.returncode != 0 or not played:
            harness.fail(f"the streaming example exited {stream.returncode}:\n{output}")
        samples, _ = voice_files(wavs, played.group(1), 1)
        if int(played.group(2)) != samples or int(played.group(3)) < 2:
            harness.fail(f"the streaming example queued {played.group(2)} samples in "
                         f"{played.group(3)} blocks; the voice gives {samples}")
    finally:
        session.stop_all()
    print(f"love: {len(cases)} cases with the library beside the game, the loads from the path, "
          "a .love file and a fused game with none from a stranger, the embedding guide's example and the "
          "two example games")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as error:
        sys.exit(f"love_test: {error}")
