"""End-to-end test of the program as a desktop starts and ends it, on an X server and on a Wayland
compositor of its own.

Under Xvfb: `chirpel saved.bsf` starts with that file's sound (read back with C); `chirpel
missing.bsf` shows the error box, and once it is answered the program goes on with a random sound;
SIGTERM, SIGINT and Ctrl+Q end the program with status 0. Under weston's headless backend: the
program opens its window (its Wayland requests name the title and fix the size at 1024 x 540) and
runs, and SIGTERM ends it with status 0. Without a display, whether none is set or the one set
cannot be opened, it says so in one line and ends with status 1. Every process it starts is
stopped by its process id, whatever happens.

Usage: desktop_test.py PATH_TO_chirpel
"""

import base64
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

from harness import Session, fail, require_tools, wait_until

TITLE = "Chirpel FX Generator"
# A sound as the controls leave it, so that C gives back exactly this code. In record order:
# baseFreq, freqLimit, ramp, dRamp, squareDuty, dutySweep, vibratoStrength, vibratoSpeed,
# vibratoDelay, attack, sustain, decay, punch, lpfResonance, lpfFreq, lpfRamp, hpfFreq, hpfRamp,
# phaseOffset, phaseRamp, repeatSpeed, arpSpeed, arpAmount.
FLOATS = [0.5, 0.0, 0.25, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.25, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0,
          0.0, 0.0, 0.0, 0.0, 0.0, 0.0]
CODE = base64.b64encode(struct.pack("<i23fbB", 1, *FLOATS, 6, 0)).decode()
PLACEHOLDER = "nothing copied yet"


def windows(session):
    found = session.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                        check=False)
    return found.stdout.split()


def size_of(session, window_id):
    geometry = session.run(["xdotool", "getwindowgeometry", "--shell", window_id]).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def main_window(session):
    """The window of the client size 1024 x 540; an error box has the same title."""
    return wait_until(lambda: next((w for w in windows(session) if size_of(session, w) ==
                                    (1024, 540)), None), "the main window")


def copied_code(session, window_id):
    session.put_on_clipboard(PLACEHOLDER)
    session.run(["xdotool", "windowfocus", "--sync", window_id])
    session.run(["xdotool", "key", "c"])
    text = wait_until(lambda: (lambda t: t if t != PLACEHOLDER else None)(session.read_clipboard()),
                      "C to copy the sound")
    return text


def start(session, args, log_name):
    log_path = os.path.join(session.dir, log_name)
    log = open(log_path, "wb")
    app = session.start(args, stdout=subprocess.DEVNULL, stderr=log)
    log.close()
    return app, log_path


def ends_with_status_0(app, sig, what):
    os.kill(app.pid, sig)
    try:
        status = app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        fail(f"{what}: the program did not end")
    if status != 0:
        fail(f"{what}: the program ended with status {status}, not 0")


def on_x11(session, program):
    session.start_x_server()
    saved = os.path.join(session.dir, "saved.bsf")
    with open(saved, "w") as f:
        f.write(CODE)

    app, log_path = start(session, [program, saved], "saved.log")
    window_id = main_window(session)
    if copied_code(session, window_id) != CODE:
        fail("chirpel saved.bsf did not start with the file's sound")
    ends_with_status_0(app, signal.SIGTERM, "SIGTERM")

    app, log_path = start(session, [program, os.path.join(session.dir, "missing.bsf")],
                          "missing.log")
    window_id = main_window(session)
    box = wait_until(lambda: next((w for w in windows(session) if w != window_id), None),
                     "the error box")
    session.run(["xdotool", "windowfocus", "--sync", box])
    session.run(["xdotool", "key", "Return"])
    wait_until(lambda: box not in windows(session), "the error box to close")
    code = copied_code(session, window_id)
    if len(code) != 132 or code == CODE:
        fail(f"after the error box the program did not go on with a random sound: {code!r}")
    ends_with_status_0(app, signal.SIGINT, "SIGINT")

    # Ctrl+Q ends the program as the window manager's close does, the history written.
    app, log_path = start(session, [program, saved], "ctrl-q.log")
    window_id = main_window(session)
    session.run(["xdotool", "windowfocus", "--sync", window_id])
    session.run(["xdotool", "key", "ctrl+q"])
    try:
        status = app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        fail("Ctrl+Q did not end the program")
    if status != 0:
        fail(f"after Ctrl+Q the program ended with status {status}, not 0")
    history = os.path.join(session.env["XDG_STATE_HOME"], "chirpel", "history")
    with open(history, encoding="utf-8") as f:
        if "Loaded saved.bsf" not in f.read():
            fail("after Ctrl+Q the history file does not hold the run's step")
    print("on X11: a file at start, a missing one, SIGTERM, SIGINT and Ctrl+Q: passed", flush=True)


def free_display_number():
    """A display number no X server has taken, high above those that Xvfb -displayfd picks."""
    for number in range(4711, 4811):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
                not os.path.exists(f"/tmp/.X{number}-lock"):
            return number
    fail("no free display number")


def without_display(session, program):
    """No display to open, in each way a desktop can lack one: one line that names it, status 1,
    and no crash report. --help and --version still answer."""
    base = {k: v for k, v in session.env.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    number = free_display_number()
    cases = [
        ([], {}, "chirpel: cannot open the display (DISPLAY is not set)"),
        ([], {"DISPLAY": f":{number}"}, f"chirpel: cannot open the display ':{number}'"),
        (["-platform", "wayland"], {},
         "chirpel: cannot open the Wayland display (WAYLAND_DISPLAY is not set)"),
        ([], {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "chirpel-nowhere"},
         "chirpel: cannot open the Wayland display 'chirpel-nowhere'"),
    ]
    for args, extra, expected in cases:
        result = subprocess.run([program] + args, env=dict(base, **extra), capture_output=True,
                                text=True, timeout=20)
        said = result.stderr.strip()
        if result.returncode != 1 or said != expected:
            fail(f"{args} {extra}: status {result.returncode} and {said!r}, expected status 1 "
                 f"and {expected!r}")
    for option in ("--help", "--version"):
        result = subprocess.run([program, option], env=base, capture_output=True, text=True,
                                timeout=20)
        if result.returncode != 0 or not result.stdout:
            fail(f"{option} without a display: status {result.returncode}, {result.stderr!r}")
        with open("/dev/full", "wb") as full:
            result = subprocess.run([program, option], env=base, stdout=full,
                                    stderr=subprocess.PIPE, text=True, timeout=20)
        expected = "chirpel: cannot write standard output: No space left on device\n"
        if result.returncode != 1 or result.stderr != expected:
            fail(f"{option} into a full output: status {result.returncode}, {result.stderr!r}")
    print("without a display: one line and status 1 for X11 and Wayland: passed", flush=True)


def on_wayland(session, program):
    runtime = os.path.join(session.dir, "wayland-runtime")
    os.mkdir(runtime, 0o700)
    env = dict(session.env, XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    socket = "chirpel-test-wayland"
    weston_log = open(os.path.join(session.dir, "weston.log"), "wb")
    session.start(["weston", "--backend=headless-backend.so", f"--socket={socket}",
                   "--width=1280", "--height=1024", "--idle-time=0"],
                  env=env, stdout=weston_log, stderr=weston_log)
    weston_log.close()
    wait_until(lambda: os.path.exists(os.path.join(runtime, socket)), "weston's socket")
    app_env = dict(env, WAYLAND_DISPLAY=socket, QT_QPA_PLATFORM="wayland",
                   WAYLAND_DEBUG="client")
    log_path = os.path.join(session.dir, "wayland.log")
    with open(log_path, "wb") as log:
        app = session.start([program], env=app_env, stdout=subprocess.DEVNULL, stderr=log)

    def requests():
        with open(log_path, "rb") as f:
            return f.read().decode(errors="replace")

    wait_until(lambda: f'set_title("{TITLE}")' in requests(), "the window's title on Wayland")
    wait_until(lambda: "set_min_size(1024, 540)" in requests() and
               "set_max_size(1024, 540)" in requests(), "the fixed size on Wayland")
    time.sleep(1.0)
    if app.poll() is not None:
        fail(f"the program ended on Wayland with status {app.returncode}")
    ends_with_status_0(app, signal.SIGTERM, "SIGTERM on Wayland")
    print("on Wayland: the window opened at 1024 x 540 and SIGTERM ended it: passed", flush=True)


def main(argv):
    program = os.path.abspath(argv[1])
    require_tools("Xvfb", "xauth", "xdotool", "xclip", "weston")
    session = Session()
    try:
        without_display(session, program)
        on_x11(session, program)
        on_wayland(session, program)
        print("desktop_test: passed")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"desktop_test: FAILED: {error}", flush=True)
        for name in sorted(os.listdir(session.dir)):
            if name.endswith(".log"):
                with open(os.path.join(session.dir, name), "rb") as f:
                    tail = f.read()[-2000:].decode(errors="replace")
                print(f"--- {name}:\n{tail}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: desktop_test.py PATH_TO_chirpel")
    sys.exit(main(sys.argv))
