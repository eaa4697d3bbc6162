"""Start-up stress: the program started many times in a row under Xvfb, half of the starts with a
PulseAudio null-sink server and half with none, while several cores are kept busy. Every start
must reach its window and end with status 0 on a close request. A start that ends otherwise is
reported with what the program wrote to standard error, which includes the backtrace the program
prints on a fatal signal. Every process it starts is stopped by its process id, whatever happens.

Usage: startup_test.py PATH_TO_chirpel [STARTS]   (default 50; `make stress` runs 500)
"""

import os
import subprocess
import sys
import time

from harness import Session, fail, require_tools, stop

TITLE = "Chirpel FX Generator"


def busy_cores(session, count):
    """Processes that keep cores busy, so that start-up runs on a loaded machine."""
    for _ in range(count):
        session.start([sys.executable, "-c", "while True: pass"])


def one_start(session, program, number, with_server, server_env):
    env = dict(session.env)
    if with_server:
        env.update(server_env)
    else:
        env.pop("PULSE_SERVER", None)
    log_path = os.path.join(session.dir, f"start-{number}.log")
    with open(log_path, "wb") as log:
        app = session.start([program], env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        window_id = session.find_window(TITLE)
    except (AssertionError, subprocess.TimeoutExpired):
        status = app.poll()
        with open(log_path, "rb") as f:
            output = f.read().decode(errors="replace")
        fail(f"start {number} ({'with' if with_server else 'without'} a server) did not reach "
             f"its window; status {status}; it wrote:\n{output}")
    try:
        session.close_program(app, window_id, log_path)
    except AssertionError as error:
        fail(f"start {number} ({'with' if with_server else 'without'} a server): {error}")
    session.processes.remove(app)
    os.unlink(log_path)


def main(argv):
    program = os.path.abspath(argv[1])
    starts = int(argv[2]) if len(argv) > 2 else 50
    require_tools("Xvfb", "xauth", "xdotool", "pulseaudio", "pactl")
    session = Session()
    try:
        session.start_x_server()
        session.start_sound_server()
        server_env = {"PULSE_SERVER": session.env["PULSE_SERVER"]}
        busy_cores(session, max(2, min(6, (os.cpu_count() or 2) // 2)))
        began = time.monotonic()
        for number in range(starts):
            one_start(session, program, number, number % 2 == 0, server_env)
        seconds = time.monotonic() - began
        print(f"startup_test: {starts} starts passed in {seconds:.0f} s "
              f"({seconds / starts * 1000:.0f} ms each)")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"startup_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: startup_test.py PATH_TO_chirpel [STARTS]")
    sys.exit(main(sys.argv))
