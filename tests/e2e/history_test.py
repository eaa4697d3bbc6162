"""End-to-end test of the edit history on a real X server of its own.

In a state folder of its own (XDG_STATE_HOME): N makes a coin, R a random sound, Ctrl+Z brings the
coin back, which C then copies. The program is closed and started again; its first Ctrl+Z brings
back the sound the last run ended on, the coin, read back with C once more. Every process it
starts is stopped by its process id, whatever happens.

Usage: history_test.py PATH_TO_chirpel
"""

import os
import subprocess
import sys
import time

from harness import Session, fail, require_tools

TITLE = "Chirpel FX Generator"
PLACEHOLDER = "nothing copied yet"


def press(session, key):
    session.run(["xdotool", "key", key])
    # The loop handles a key on its next pass; a render takes a few milliseconds more.
    time.sleep(0.3)


def copied_code(session):
    """What C puts on the clipboard: the code of the sound last rendered."""
    session.put_on_clipboard(PLACEHOLDER)
    press(session, "c")
    deadline = time.monotonic() + 10
    text = session.read_clipboard()
    while text == PLACEHOLDER and time.monotonic() < deadline:
        time.sleep(0.05)
        text = session.read_clipboard()
    if len(text) != 132 or not text.endswith("="):
        fail(f"C copied {text!r}, not a sound code")
    return text


def start_program(session, program, log_path):
    with open(log_path, "wb") as log:
        app = session.start([program], stdout=subprocess.DEVNULL, stderr=log)
    window_id = session.find_window(TITLE)
    session.run(["xdotool", "windowfocus", "--sync", window_id])
    return app, window_id


def main(argv):
    program = os.path.abspath(argv[1])
    require_tools("Xvfb", "xauth", "xdotool", "xclip")
    session = Session()
    try:
        session.start_x_server()
        history = os.path.join(session.env["XDG_STATE_HOME"], "chirpel", "history")
        log_path = os.path.join(session.dir, "first.log")
        app, window_id = start_program(session, program, log_path)
        press(session, "n")
        coin = copied_code(session)
        press(session, "r")
        if copied_code(session) == coin:
            fail("R did not change the sound")
        press(session, "ctrl+z")
        if copied_code(session) != coin:
            fail("N, R, Ctrl+Z: the clipboard does not hold the coin's code")
        session.close_program(app, window_id, log_path)
        if not os.path.exists(history):
            fail(f"no history file at {history}")

        log_path = os.path.join(session.dir, "second.log")
        app, window_id = start_program(session, program, log_path)
        if copied_code(session) == coin:
            fail("the second run did not start with a fresh random sound")
        press(session, "ctrl+z")
        if copied_code(session) != coin:
            fail("after a restart, Ctrl+Z does not bring back the last sound of the previous run")
        output = session.close_program(app, window_id, log_path)
        if "history" in output:
            fail(f"the history was reported as faulty: {output!r}")
        print("history_test: passed")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"history_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: history_test.py PATH_TO_chirpel")
    sys.exit(main(sys.argv))
