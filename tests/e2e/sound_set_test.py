"""End-to-end test of a sound set in the window, on an X server of its own.

The program opens game.bsfset from its command line. Ctrl+Tab shows the Sounds tab, Insert adds
the current sound and opens the rename box, where the name "jump" is typed; C (a letter key,
with the list focused) copies the sound's code, and Ctrl+S saves: the file must keep its note and
first entry byte for byte and end with the code and "jump". Then another sound is added and not
saved. Ctrl+E exports the set through the real export dialog into a folder, at 22050 Hz: the
files must be the bytes `chirpel-cli render --codes` writes for the set, and a second export must
leave them untouched, modification times included. Then another sound is added and not saved, and
the program is killed with SIGKILL once the state folder holds the change; the next
start, with no file named, must bring the set back modified, and its Ctrl+S must write the
sound that was never saved. There the list's own keys must still work after a rename ended with
Enter: F2 renames again, Delete removes, Ctrl+Z brings the sound back. Last, Ctrl+Shift+V gives
the first sound 2 variations, Ctrl+P plays the entry and then variation 1, Ctrl+K keeps it as a
sound of its own, and an export writes NAME~01 and NAME~02 beside it as the tool's build does.
Every process it starts is stopped by its process id.

Usage: sound_set_test.py PATH_TO_chirpel PATH_TO_chirpel-cli
"""

import os
import signal
import subprocess
import sys
import time

from harness import Session, fail, require_tools, wait_until

# A short saw-wave sound whose every field is already as the controls leave it.
COIN = ("AQAAAGZm5j4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAADNzMw9zcxMPgAAAAAAAAAAAACAPwAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACAA=")
NOTE = "# the game's sounds\n"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def kept_states(folder):
    """Every window's set state file in the state folder, one after the other."""
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".state"))
    except FileNotFoundError:
        return ""
    return "".join(read(os.path.join(folder, n)) for n in names)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Window:
    def __init__(self, session, program, args, log_path, title):
        self.session = session
        with open(log_path, "wb") as log:
            self.app = session.start([program, *args], stdout=subprocess.DEVNULL, stderr=log)
        self.log_path = log_path
        self.id = session.find_window(title)

    def key(self, *keys):
        """Keys to the main window, which takes the focus first: there is no window manager."""
        self.session.run(["xdotool", "windowfocus", "--sync", self.id])
        self.session.run(["xdotool", "key", *keys])
        time.sleep(0.3)

    def windows(self, title):
        found = self.session.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                 check=False)
        return set(found.stdout.split()) - {self.id}

    def rename(self, name):
        """Types the name into the rename box that Insert opened, and waits for it to close."""
        box = wait_until(lambda: next(iter(self.windows("Rename sound")), None),
                         "the rename box")
        self.session.run(["xdotool", "windowfocus", "--sync", box])
        self.session.run(["xdotool", "key", "ctrl+a"])
        self.session.run(["xdotool", "type", "--delay", "10", name])
        self.session.run(["xdotool", "key", "Return"])
        wait_until(lambda: box not in self.windows("Rename sound"), "the rename box to close")

    def export(self, folder):
        """Ctrl+E, then the folder and the rate typed into the export dialog, and OK."""
        self.key("ctrl+e")
        box = wait_until(lambda: next(iter(self.windows("Export the sound set")), None),
                         "the export dialog")
        self.session.run(["xdotool", "windowfocus", "--sync", box])
        # The folder's line has the focus; Tab twice passes the Choose button and the format.
        self.session.run(["xdotool", "key", "ctrl+a"])
        self.session.run(["xdotool", "type", "--delay", "10", folder])
        self.session.run(["xdotool", "key", "Tab", "Tab", "Tab", "ctrl+a"])
        self.session.run(["xdotool", "type", "--delay", "10", "22050"])
        self.session.run(["xdotool", "key", "Return"])
        wait_until(lambda: box not in self.windows("Export the sound set"),
                   "the export dialog to close")

    def copied_code(self):
        self.session.put_on_clipboard("nothing yet")
        self.key("c")
        return wait_until(lambda: (lambda t: t if t != "nothing yet" else None)(
            self.session.read_clipboard()), "the code on the clipboard")


def main(argv):
    program = os.path.abspath(argv[1])
    cli = os.path.abspath(argv[2])
    require_tools("Xvfb", "xauth", "xdotool", "xclip")
    session = Session()
    try:
        session.start_x_server()
        work = os.path.join(session.dir, "game")
        os.mkdir(work)
        path = os.path.join(work, "game.bsfset")
        first = NOTE + COIN + "\tcoin\n"
        with open(path, "w", encoding="utf-8") as f:
            f.write(first)
        states = os.path.join(session.env["XDG_STATE_HOME"], "chirpel", "sound-sets")

        window = Window(session, program, [path], os.path.join(session.dir, "first.log"),
                        "game - Chirpel FX Generator")
        window.key("ctrl+Tab")
        window.key("Insert")
        window.rename("jump")
        session.find_window(r"game\* - Chirpel FX Generator")
        code = window.copied_code()
        if len(code) != 132:
            fail(f"C in the Sounds list copied {code!r}, not a sound code")
        window.key("ctrl+s")
        wait_until(lambda: read(path) != first, "Ctrl+S to write the set")
        if read(path) != first + code + "\tjump\n":
            fail(f"the saved set is {read(path)!r}")
        session.find_window("game - Chirpel FX Generator")

        # Export, against the command-line tool's render of the same set.
        exported = os.path.join(work, "exported")
        window.export("exported")
        names = ["coin.wav", "jump.wav"]
        # Each file is renamed into place whole, so one that exists is complete.
        wait_until(lambda: all(os.path.exists(os.path.join(exported, n)) for n in names),
                   "the exported files")
        built = os.path.join(session.dir, "built")
        session.run([cli, "render", "--codes", path, "-o", built + "/", "--rate", "22050"])
        for name in names:
            if read_bytes(os.path.join(exported, name)) != read_bytes(os.path.join(built, name)):
                fail(f"the window's {name} differs from chirpel-cli render's")
        before = {n: os.stat(os.path.join(exported, n)).st_mtime_ns for n in names}
        window.export("exported")
        time.sleep(1.5)  # two short sounds take milliseconds; a rewrite would be done by now
        after = {n: os.stat(os.path.join(exported, n)).st_mtime_ns for n in names}
        if before != after:
            fail(f"an export with nothing changed rewrote files: {before} then {after}")
        # The export settings are the set's now: saved into its #chirpel-export line.
        window.key("ctrl+s")
        wait_until(lambda: read(path).startswith("#chirpel-export"), "the export line")
        first = read(path)
        if "rate=22050" not in first.splitlines()[0] or "exported" not in first.splitlines()[0]:
            fail(f"the export line is {first.splitlines()[0]!r}")

        # An unsaved addition, then a kill that gives the program no chance to save anything.
        window.key("Insert")
        window.rename("kept")
        session.find_window(r"game\* - Chirpel FX Generator")
        wait_until(lambda: "\tkept\n" in kept_states(states), "the state folder to hold the change")
        os.kill(window.app.pid, signal.SIGKILL)
        window.app.wait(timeout=10)
        if "kept" in read(path):
            fail("the set file was written without a save")

        window = Window(session, program, [], os.path.join(session.dir, "second.log"),
                        r"game\* - Chirpel FX Generator")
        window.key("ctrl+Tab")
        window.key("ctrl+s")
        wait_until(lambda: "\tkept\n" in read(path), "Ctrl+S to write the restored set")
        if read(path) != first + code + "\tkept\n":
            fail(f"the restored set saved as {read(path)!r}")

        # The list's own keys after a rename that ended with Enter: F2 again, Delete, Ctrl+Z.
        saved = read(path)
        window.key("Home")
        window.key("F2")
        window.rename("pickup")
        window.key("F2")
        window.rename("zap")
        window.key("Delete")
        window.key("ctrl+s")
        wait_until(lambda: read(path) != saved, "Ctrl+S to write the edited set")
        if "\tzap\n" in read(path) or "\tcoin\n" in read(path):
            fail(f"F2 and Delete after a rename left {read(path)!r}")
        window.key("ctrl+z")
        window.key("ctrl+s")
        wait_until(lambda: "\tzap\n" in read(path), "Ctrl+Z in the list to bring zap back")

        # Variations: Ctrl+Shift+V asks for the count, Ctrl+P plays them in turn, Ctrl+K keeps the
        # one playing under a name asked for; the count goes into the entry's settings line and
        # the export writes them beside the entry, as the tool's build does.
        saved = read(path)
        window.key("Home")
        window.key("ctrl+shift+v")
        box = wait_until(lambda: next(iter(window.windows("Variations")), None),
                         "the variations box")
        session.run(["xdotool", "windowfocus", "--sync", box])
        session.run(["xdotool", "key", "ctrl+a"])
        session.run(["xdotool", "type", "--delay", "10", "2"])
        session.run(["xdotool", "key", "Return"])
        wait_until(lambda: box not in window.windows("Variations"), "the variations box to close")
        window.key("ctrl+p")
        window.key("ctrl+p")
        window.key("ctrl+k")
        window.rename("zap kept")
        window.key("ctrl+s")
        wait_until(lambda: read(path) != saved, "Ctrl+S to write the variations")
        lines = read(path).splitlines()
        first_entry = next(i for i, line in enumerate(lines) if "\t" in line)
        if lines[first_entry - 1] != "#chirpel-entry variations=2":
            fail(f"the set with variations saved as {read(path)!r}")
        entry = lines[first_entry].split("\t")[1]
        if lines[first_entry + 1].split("\t")[1] != "zap kept":
            fail(f"Ctrl+K did not keep the variation after its entry: {read(path)!r}")
        window.export("exported")
        names = [f"{entry}.wav", f"{entry}~01.wav", f"{entry}~02.wav", "zap kept.wav"]
        wait_until(lambda: all(os.path.exists(os.path.join(exported, n)) for n in names),
                   "the exported variations")
        built = os.path.join(session.dir, "built-variations")
        session.run([cli, "render", "--codes", path, "-o", built + "/", "--rate", "22050"])
        for name in names:
            if read_bytes(os.path.join(exported, name)) != read_bytes(os.path.join(built, name)):
                fail(f"the window's {name} differs from chirpel-cli render's")
        session.close_program(window.app, window.id, window.log_path)
        print("sound_set_test: passed")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"sound_set_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: sound_set_test.py PATH_TO_chirpel PATH_TO_chirpel-cli")
    sys.exit(main(sys.argv))
