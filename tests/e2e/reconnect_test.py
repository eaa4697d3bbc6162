"""End-to-end test of the sound coming back when the sound server does, through a PulseAudio
null sink of its own.

First run: the window starts with a server; a known code is loaded; the server is killed and
started again; P is pressed until the known sound is heard, whole, at level 60. Second run: the
window starts with no server at all; one is started; P is pressed until the sound is heard. Both
print the time from the server's return to the first sample at the sink. The program must say
in one line that sound was lost or missing, and in one that it is back, and nothing for each
failed try. Every process it starts is stopped by its process id, whatever happens.

Usage: reconnect_test.py PATH_TO_chirpel PATH_TO_chirpel-cli
"""

import os
import signal
import subprocess
import sys
import time

import harness
from harness import RATE, Session, fail, require_tools, stop
from sound_test import KNOWN_CODE, LEVEL_60_GAIN, Keyboard, TITLE, render

# How long to keep pressing P after the server is back before giving up.
GIVE_UP = 8.0


def restart_server(session, server):
    stop(server, signal.SIGKILL)
    session.processes.remove(server)
    return session.start_sound_server()


def press_p_until_back(keyboard, log_path, what):
    """Presses P every 0.1 s from the server's return (now) until the program says its sound is
    back; returns the seconds that took."""
    returned_at = time.monotonic()
    while time.monotonic() < returned_at + GIVE_UP:
        keyboard.press("p")
        time.sleep(0.1)
        if "chirpel: sound is back" in lines_of(log_path):
            return time.monotonic() - returned_at
    fail(f"{what}: the sound was not back {GIVE_UP} s after the server")


def check_play(session, keyboard, expected, what):
    """P plays the known sound whole, sample for sample, at level 60.

    Checked on a play a few seconds after the sound is back: a stream opened in the very instant a
    PulseAudio server has come up plays slightly off for the first two seconds or so, while the
    server settles, which is the server's doing, not the program's (a stream opened a moment
    later is exact from the start)."""
    time.sleep(4.0)
    session.keep_sink_busy()
    recorder = session.record_sink()
    recorder.wait_until_streaming()
    pressed_at = keyboard.press("p")
    time.sleep(1.5)
    recording = recorder.stop()
    harness.check_play(what, recording, expected, LEVEL_60_GAIN, 0, pressed_at, recorder, 200)


def run_program(session, program, log_path):
    with open(log_path, "wb") as log:
        app = session.start([program], env=dict(session.env, SDL_AUDIODRIVER="pulseaudio"),
                            stdout=subprocess.DEVNULL, stderr=log)
    window_id = session.find_window(TITLE)
    session.run(["xdotool", "windowfocus", "--sync", window_id])
    return app, window_id


def lines_of(log_path):
    with open(log_path, "rb") as f:
        return f.read().decode(errors="replace").strip().splitlines()


def main(argv):
    program, cli = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    require_tools("Xvfb", "xauth", "xdotool", "xclip", "pulseaudio", "pactl", "parecord", "pacat")
    session = Session()
    try:
        session.start_x_server()
        expected = render(session, cli, KNOWN_CODE, "known.wav")
        keyboard = Keyboard(session.env["DISPLAY"])

        # The server restarts under a running window.
        server = session.start_sound_server()
        log_path = os.path.join(session.dir, "restart.log")
        app, window_id = run_program(session, program, log_path)
        session.put_on_clipboard(KNOWN_CODE)
        keyboard.press("o")
        time.sleep(1.0)
        server = restart_server(session, server)
        delay = press_p_until_back(keyboard, log_path, "after a server restart")
        check_play(session, keyboard, expected, "after a server restart")
        print(f"after a server restart: sound back {delay * 1000:.0f} ms after the server",
              flush=True)
        session.close_program(app, window_id, log_path)
        lines = lines_of(log_path)
        if lines != ["chirpel: sound device lost, continuing without sound",
                     "chirpel: sound is back"]:
            fail(f"standard error after a restart: {lines}")

        # The window starts before any server, knowing where one will be.
        stop(server)
        session.processes.remove(server)
        log_path = os.path.join(session.dir, "late.log")
        app, window_id = run_program(session, program, log_path)
        session.put_on_clipboard(KNOWN_CODE)
        keyboard.press("o")
        # Several failed tries while there is no server, each silent.
        for _ in range(4):
            keyboard.press("p")
            time.sleep(0.4)
        server = session.start_sound_server()
        delay = press_p_until_back(keyboard, log_path, "with a server started late")
        check_play(session, keyboard, expected, "with a server started late")
        print(f"with a server started late: sound back {delay * 1000:.0f} ms after the server",
              flush=True)
        session.close_program(app, window_id, log_path)
        lines = lines_of(log_path)
        if len(lines) != 2 or "continuing without sound" not in lines[0] or \
                lines[1] != "chirpel: sound is back":
            fail(f"standard error with a late server: {lines}")
        keyboard.close()
        print("reconnect_test: passed")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"reconnect_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: reconnect_test.py PATH_TO_chirpel PATH_TO_chirpel-cli")
    sys.exit(main(sys.argv))
