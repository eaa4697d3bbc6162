"""The window's start and its key presses, under an Xvfb of their own.

Start: the time from starting the program to the X server's map of its window, over STARTS starts
without a sound server and as many with a PulseAudio server on a null sink, each beside as many
starts of a minimal Qt 6 window built in the same run; printed are every time, the median and the
largest, and their ratios to the minimal window's. The goal is no start above 100 ms.

Key presses: 999 presses of R sent by xdotool at 4 ms and at 12 ms to a window with a fresh
history; each is a command, so each must leave a step in the history file (the start's random
sound is one more, and the file keeps 1000). Printed are the presses sent and the steps recorded.

Usage: window_bench.py PATH_TO_chirpel PATH_TO_MINIMAL_WINDOW [STARTS]   (default 20)
Every process it starts is stopped by its process id, whatever happens.
"""

import os
import select
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Session, fail, require_tools, stop  # noqa: E402
from Xlib import X, display  # noqa: E402

TITLE = "Chirpel FX Generator"
GOAL_MS = 100
PRESSES = 999


def next_map(connection, timeout=30.0):
    """Waits for the next MapNotify on the root window; the monotonic time it arrived."""
    deadline = time.monotonic() + timeout
    while True:
        while connection.pending_events():
            if connection.next_event().type == X.MapNotify:
                return time.monotonic()
        left = deadline - time.monotonic()
        if left <= 0:
            fail("no window was mapped")
        select.select([connection.fileno()], [], [], left)


def start_times(session, connection, program, env, starts):
    times = []
    for _ in range(starts):
        while connection.pending_events():
            connection.next_event()
        began = time.monotonic()
        app = session.start([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
        mapped = next_map(connection)
        times.append((mapped - began) * 1000)
        stop(app)
        session.processes.remove(app)
    return times


def report_starts(what, times, reference):
    median, largest = statistics.median(times), max(times)
    ref_median, ref_largest = statistics.median(reference), max(reference)
    print(f"start {what}: chirpel  " + " ".join(f"{t:.0f}" for t in times) + " ms")
    print(f"start {what}: minimal  " + " ".join(f"{t:.0f}" for t in reference) + " ms")
    print(f"start {what}: median {median:.1f} ms, max {largest:.1f} ms; minimal Qt window median "
          f"{ref_median:.1f} ms, max {ref_largest:.1f} ms; ratio median {median / ref_median:.2f}, "
          f"max {largest / ref_largest:.2f}; "
          f"{'no start' if largest <= GOAL_MS else 'a start'} above {GOAL_MS} ms", flush=True)


def key_presses(session, program, delay_ms):
    state = os.path.join(session.dir, f"keys-{delay_ms}")
    env = dict(session.env, XDG_STATE_HOME=state)
    app = session.start([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = session.find_window(TITLE)
    session.run(["xdotool", "windowfocus", "--sync", window])
    session.run(["xdotool", "key", "--delay", str(delay_ms)] + ["r"] * PRESSES, timeout=120)
    # Every press is in before the close request, which comes after them on the same server.
    session.request_close(window)
    if app.wait(timeout=30) != 0:
        fail("the program did not end with status 0")
    session.processes.remove(app)
    with open(os.path.join(state, "chirpel", "history")) as f:
        steps = sum(1 for line in f if not line.startswith("#")) - 1  # less the start's
    print(f"keys at {delay_ms} ms: {PRESSES} presses sent, {steps} steps recorded "
          f"({steps / PRESSES:.3f})", flush=True)


def main(argv):
    program, reference = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    starts = int(argv[3]) if len(argv) > 3 else 20
    require_tools("Xvfb", "xauth", "xdotool", "pulseaudio", "pactl")
    session = Session()
    try:
        session.start_x_server()
        connection = display.Display(session.env["DISPLAY"])
        connection.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        connection.sync()
        quiet = dict(session.env)
        report_starts("without a sound server",
                      start_times(session, connection, program, quiet, starts),
                      start_times(session, connection, reference, quiet, starts))
        session.start_sound_server()
        served = dict(session.env)
        report_starts("with a sound server",
                      start_times(session, connection, program, served, starts),
                      start_times(session, connection, reference, served, starts))
        connection.close()
        for delay_ms in (4, 12):
            key_presses(session, program, delay_ms)
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"window_bench: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: window_bench.py PATH_TO_chirpel PATH_TO_MINIMAL_WINDOW [STARTS]")
    sys.exit(main(sys.argv))
