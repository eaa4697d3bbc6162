"""End-to-end soak of the program with real sound, through a PulseAudio null sink and an X
server of its own.

Two thousand key presses, each a new sound that renders and plays (presets, Mutate, Random), at
about the pace the loop takes them one by one. The program's resident memory, open file
descriptors and threads, read from /proc/PID, must not grow after the first thousand, and
the last sound must still be heard. The figures are taken once the program's sound stream has
closed (2 s after its last sound), so that a stream open at one reading and not at another is no
change. Every process it starts is stopped by its process id,
whatever happens.

Usage: soak_test.py PATH_TO_chirpel
"""

import os
import subprocess
import sys
import time

import harness
from harness import Session, fail, require_tools

TITLE = "Chirpel FX Generator"
PRESSES = 2000
WARM_UP = 1000
BATCH = 50
KEYS = "nbmajnbmhunbmr"


def figures(pid):
    """Resident KiB, descriptors and threads, as the lowest of a few readings: a file being
    written (the history, the drag file) holds a descriptor for a moment, and a reading that
    catches it says nothing of a leak, which raises every reading."""
    readings = []
    for _ in range(5):
        readings.append(reading(pid))
        time.sleep(0.02)
    return tuple(min(r[i] for r in readings) for i in range(3))


def reading(pid):
    """Resident KiB, descriptors and threads now. Qt's thread pool, which converts large images
    for the screen, starts threads on demand up to one a core and ends them when idle, each with
    an event descriptor of its own: those are left out and bounded apart."""
    with open(f"/proc/{pid}/status") as f:
        resident = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/comm") as f:
            names.append(f.read().strip())
    pooled = names.count("Thread (pooled)")
    if pooled > (os.cpu_count() or 1):
        fail(f"{pooled} pooled threads, more than one a core")
    return resident, len(os.listdir(f"/proc/{pid}/fd")) - pooled, len(names) - pooled


def wait_until_stream_closed(session):
    deadline = time.monotonic() + 10
    while f'application.name = "{TITLE}"' in session.run(["pactl", "list", "sink-inputs"]).stdout:
        if time.monotonic() > deadline:
            fail("the program's sound stream stayed open 10 s after the last key")
        time.sleep(0.1)


def main(argv):
    program = os.path.abspath(argv[1])
    require_tools("Xvfb", "xauth", "xdotool", "pulseaudio", "pactl", "parecord", "pacat")
    session = Session()
    try:
        session.start_sound_server()
        session.keep_sink_busy()
        session.start_x_server()
        log_path = os.path.join(session.dir, "chirpel.log")
        with open(log_path, "wb") as log:
            app = session.start([program], env=dict(session.env, SDL_AUDIODRIVER="pulseaudio"),
                                stdout=subprocess.DEVNULL, stderr=log)
        window_id = session.find_window(TITLE)
        session.run(["xdotool", "windowfocus", "--sync", window_id])
        seen = []
        pressed = 0
        while pressed < PRESSES:
            keys = [KEYS[(pressed + i) % len(KEYS)] for i in range(BATCH)]
            # A pause between keys long enough for a short sound's render, so that most presses
            # get a render and a play of their own.
            session.run(["xdotool", "key", "--delay", "12", *keys], timeout=60)
            pressed += BATCH
            if pressed >= WARM_UP and pressed % 200 == 0:
                wait_until_stream_closed(session)
                seen.append((pressed, figures(app.pid)))
        warm = seen[0][1]
        end = seen[-1][1]
        print(f"after {seen[0][0]} presses: {warm[0]} KiB resident, {warm[1]} descriptors, "
              f"{warm[2]} threads; after {seen[-1][0]}: {end[0]} KiB, {end[1]}, {end[2]}",
              flush=True)
        highest_first_half = max(f[0] for _, f in seen[:len(seen) // 2])
        if end[0] > highest_first_half + 4096:
            fail(f"resident memory climbed: {[(n, f[0]) for n, f in seen]}")
        if any(f[1] != warm[1] for _, f in seen) or any(f[2] != warm[2] for _, f in seen):
            fail(f"descriptors or threads changed: {seen}")

        recorder = session.record_sink()
        recorder.wait_until_streaming()
        time.sleep(0.5)
        session.run(["xdotool", "key", "p"])
        time.sleep(1.5)
        first, _ = harness.sound_extent(recorder.stop())
        if first is None:
            fail("the last sound was not heard")
        session.close_program(app, window_id, log_path)
        print("soak_test: passed")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"soak_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: soak_test.py PATH_TO_chirpel")
    sys.exit(main(sys.argv))
