"""Every key press is a command: presses of R sent by xdotool on a real X server of its own, at
once and 4 ms apart, must each leave a step in the history file, counted once the program has
ended. Every process it starts is stopped by its process id, whatever happens.

Usage: keys_test.py PATH_TO_chirpel
"""

import os
import subprocess
import sys

from harness import Session, fail, require_tools

TITLE = "Chirpel FX Generator"
# Two bursts and the start's own step stay within the 1000 steps the history keeps.
PRESSES = 400


def main(argv):
    program = os.path.abspath(argv[1])
    require_tools("Xvfb", "xauth", "xdotool")
    session = Session()
    try:
        session.start_x_server()
        log_path = os.path.join(session.dir, "keys.log")
        with open(log_path, "wb") as log:
            app = session.start([program], stdout=subprocess.DEVNULL, stderr=log)
        window = session.find_window(TITLE)
        session.run(["xdotool", "windowfocus", "--sync", window])
        for delay_ms in (0, 4):
            session.run(["xdotool", "key", "--delay", str(delay_ms)] + ["r"] * PRESSES, timeout=60)
        # The close request reaches the program after every press, on the same server.
        session.close_program(app, window, log_path)
        history = os.path.join(session.env["XDG_STATE_HOME"], "chirpel", "history")
        with open(history) as f:
            steps = sum(1 for line in f if not line.startswith("#"))
        if steps != 1 + 2 * PRESSES:
            fail(f"{2 * PRESSES} presses of R and the start left {steps} steps, "
                 f"not {1 + 2 * PRESSES}")
        print(f"keys_test: passed ({2 * PRESSES} presses, as many steps)")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"keys_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: keys_test.py PATH_TO_chirpel")
    sys.exit(main(sys.argv))
