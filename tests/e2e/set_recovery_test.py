"""End-to-end test of unsaved sound sets in two windows at once, on an X server of its own.

Window A opens sfx.bsfset and window B music.bsfset; each adds a sound without saving, and each
change must reach a state file of its own: B's must not take the place of A's. A is killed with
SIGKILL, and B's change and A's are both still kept; then B is killed too. Two windows started
after that with no file named must bring back one set each, modified, the newest first, and
their Ctrl+S must write the sounds that were never saved. Every process it starts is stopped by
its process id.

Usage: set_recovery_test.py PATH_TO_chirpel
"""

import os
import signal
import subprocess
import sys

from harness import Session, fail, require_tools, wait_until
from sound_set_test import COIN, Window, kept_states, read


def edit(window, name, title):
    """Shows the Sounds tab, adds the current sound as name, and leaves it unsaved."""
    window.key("ctrl+Tab")
    window.key("Insert")
    window.rename(name)
    window.session.find_window(title)


def kill(window):
    os.kill(window.app.pid, signal.SIGKILL)
    window.app.wait(timeout=10)


def main(argv):
    program = os.path.abspath(argv[1])
    require_tools("Xvfb", "xauth", "xdotool", "xclip")
    session = Session()
    try:
        session.start_x_server()
        work = os.path.join(session.dir, "game")
        os.mkdir(work)
        sfx = os.path.join(work, "sfx.bsfset")
        music = os.path.join(work, "music.bsfset")
        for path, name in ((sfx, "coin"), (music, "beat")):
            with open(path, "w", encoding="utf-8") as f:
                f.write(COIN + "\t" + name + "\n")
        states = os.path.join(session.env["XDG_STATE_HOME"], "chirpel", "sound-sets")
        log = lambda name: os.path.join(session.dir, name + ".log")

        a = Window(session, program, [sfx], log("a"), "sfx - Chirpel FX Generator")
        edit(a, "jump", r"sfx\* - Chirpel FX Generator")
        wait_until(lambda: "\tjump\n" in kept_states(states), "A's change in the state folder")
        b = Window(session, program, [music], log("b"), "music - Chirpel FX Generator")
        edit(b, "drum", r"music\* - Chirpel FX Generator")
        wait_until(lambda: "\tdrum\n" in kept_states(states), "B's change in the state folder")
        if "\tjump\n" not in kept_states(states):
            fail("B's change took the place of A's in the state folder")
        kill(a)
        if "\tjump\n" not in kept_states(states) or "\tdrum\n" not in kept_states(states):
            fail(f"after A's kill the state folder holds {kept_states(states)!r}")
        kill(b)
        if "jump" in read(sfx) or "drum" in read(music):
            fail("a set file was written without a save")

        # One set for each window started, the newest first.
        c = Window(session, program, [], log("c"), r"music\* - Chirpel FX Generator")
        d = Window(session, program, [], log("d"), r"sfx\* - Chirpel FX Generator")
        for window, path, name in ((c, music, "drum"), (d, sfx, "jump")):
            window.key("ctrl+s")
            wait_until(lambda: f"\t{name}\n" in read(path), f"Ctrl+S to write {path}")
            if not read(path).startswith(COIN + "\t"):
                fail(f"the restored set saved as {read(path)!r}")
        session.close_program(c.app, c.id, c.log_path)
        session.close_program(d.app, d.id, d.log_path)
        print("set_recovery_test: passed")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"set_recovery_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: set_recovery_test.py PATH_TO_chirpel")
    sys.exit(main(sys.argv))
