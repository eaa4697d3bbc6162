"""End-to-end test of Load, Save and Save Wav through the real Qt dialogs, on an X server of its own.

Runs the program in an empty working folder, loads a known sound from the clipboard, and drives
the dialogs with xdotool as a user would: Save writes the sound code and nothing else, Save Wav
writes what the command-line tool renders from the saved file, the overwrite question is asked and
No keeps the old file and brings the dialog back with the name typed, while Yes replaces it, and
Load brings the saved sound back. Saving into a folder that does not exist is refused by the
dialog, and a save that cannot be written is reported in a message box; neither writes anything,
and the sound stays as it was. After Coin, Enter alone in Save and Save Wav writes coin.bsf and
coin.wav in the folder of the last file loaded. Every process it starts is stopped by its process
id, whatever happens.

Usage: files_test.py PATH_TO_chirpel PATH_TO_chirpel-cli
"""

import base64
import os
import struct
import subprocess
import sys
import time


from harness import Session, fail, require_tools, wait_until

TITLE = "Chirpel FX Generator"
# The box that reports a file that could not be written has the program's name as its title.
ERROR_TITLE = TITLE
SAVE_TITLE = "Save sound"
SAVE_WAV_TITLE = "Save Wave Sound"
LOAD_TITLE = "Please choose file to load"
QUESTION_TITLE = "File exists"
CODE_LENGTH = 132


def known_code():
    """A short saw-wave sound, every field already as the controls leave it: no noise, so every
    render of it gives the same bytes, and its code comes back from the program unchanged."""
    floats = [0.0] * 23
    floats[0] = 0.45   # baseFreq
    floats[10] = 0.1   # sustain
    floats[11] = 0.2   # decay
    floats[14] = 1.0   # lpfFreq
    image = struct.pack("<i23fbB", 1, *floats, 8, 0)
    return base64.b64encode(image).decode()


class Program:
    """The running program and the keys and text a user gives it."""

    def __init__(self, session, window_id):
        self.session = session
        self.window_id = window_id

    def key(self, *keys):
        """Keys to whichever window has the focus: a dialog or box that wait_for_window found."""
        self.session.run(["xdotool", "key", *keys])

    def key_to(self, window_id, *keys):
        """Keys to that window. With no window manager, the focus may still be on the root
        window for a moment after a dialog or box closes, and keys would be lost."""
        self.session.run(["xdotool", "windowfocus", "--sync", window_id])
        self.key(*keys)

    def press(self, *keys):
        """Keys to the main window."""
        self.key_to(self.window_id, *keys)

    def type(self, text):
        self.session.run(["xdotool", "type", "--delay", "10", text])

    def windows(self, title):
        found = self.session.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                 check=False)
        return set(found.stdout.split()) - {self.window_id}

    def wait_for_window(self, title, besides=()):
        """A visible window of that title, other than the main window and those besides, with
        the keyboard focus: with no window manager to give it, keys could go astray."""
        window_id = wait_until(lambda: next(iter(self.windows(title) - set(besides)), None),
                               f"a window titled {title!r}")
        self.session.run(["xdotool", "windowfocus", "--sync", window_id])
        return window_id

    def wait_closed(self, window_id, title):
        wait_until(lambda: window_id not in self.windows(title), f"{title!r} to close")

    def choose_in_dialog(self, title, path):
        """Opens nothing itself: waits for the file dialog, types the path and presses Enter."""
        dialog = self.wait_for_window(title)
        self.type(path)
        self.key("Return")
        return dialog

    def answer(self, title, key, besides=()):
        box = self.wait_for_window(title, besides)
        self.key(key)
        self.wait_closed(box, title)

    def own_clipboard(self, text):
        """xclip holds the text on the clipboard until another client takes it, then ends."""
        owner = self.session.start(["xclip", "-quiet", "-selection", "clipboard", "-in"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        wait_until(lambda: self.session.read_clipboard() == text, "xclip to take the clipboard")
        return owner

    def copy_code(self, paste=None):
        """The code the program holds, by the key C; with paste, first the keys O then C with
        that text on the clipboard. xclip ends when C takes the clipboard, and as the program
        handles keys in order, O has read the clipboard by then."""
        owner = self.own_clipboard(paste if paste is not None else "nothing yet")
        self.press(*(["o"] if paste is not None else []), "c")
        wait_until(lambda: owner.poll() is not None, "the program to take the clipboard")
        return self.session.read_clipboard()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def listing(folder):
    return sorted(os.listdir(folder))


def unwritable_folder(session):
    """A folder in which no file can be created: a read-only one, or, for root, who may write
    there anyway, the kernel's /sys."""
    locked = os.path.join(session.dir, "locked")
    os.mkdir(locked)
    os.chmod(locked, 0o555)
    for folder in (locked, "/sys"):
        probe = os.path.join(folder, "probe")
        try:
            os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL))
        except OSError:
            return folder
        os.unlink(probe)
    fail("found no folder that cannot be written")


def save_load_and_overwrite(program, work, cli, session):
    code = known_code()
    if program.copy_code(paste=code) != code:
        fail("the program did not take the known sound from the clipboard")
    first = os.path.join(work, "first")

    program.press("s")
    dialog = program.choose_in_dialog(SAVE_TITLE, first)
    program.wait_closed(dialog, SAVE_TITLE)
    saved = wait_until(lambda: os.path.exists(first + ".bsf") and read(first + ".bsf"),
                       "first.bsf")
    if saved != code.encode() or len(saved) != CODE_LENGTH:
        fail(f"first.bsf holds {saved!r}, not the program's code {code!r}")
    if listing(work) != ["first.bsf"]:
        fail(f"Save left {listing(work)} in the folder")

    program.press("w")
    dialog = program.choose_in_dialog(SAVE_WAV_TITLE, first)
    program.wait_closed(dialog, SAVE_WAV_TITLE)
    wave = wait_until(lambda: os.path.exists(first + ".wav") and read(first + ".wav"), "first.wav")
    reference = os.path.join(session.dir, "reference.wav")
    session.run([cli, "render", first + ".bsf", "-o", reference])
    if wave != read(reference):
        fail(f"first.wav ({len(wave)} bytes) differs from the tool's rendering of first.bsf "
             f"({len(read(reference))} bytes)")

    # Over a longer file, so that a file left in place or merely overwritten in front shows.
    old = b"x" * 500
    with open(first + ".bsf", "wb") as f:
        f.write(old)
    program.press("s")
    dialog = program.choose_in_dialog(SAVE_TITLE, first)
    program.answer(QUESTION_TITLE, "n")
    # No opens the same dialog again with the name typed, so Enter asks again; cancelling it then
    # writes nothing.
    reopened = program.wait_for_window(SAVE_TITLE)
    program.key("Return")
    program.answer(QUESTION_TITLE, "n")
    reopened = program.wait_for_window(SAVE_TITLE)
    program.key("Escape")
    program.wait_closed(reopened, SAVE_TITLE)
    if read(first + ".bsf") != old:
        fail("answering No, then cancelling, changed first.bsf")
    program.press("s")
    program.choose_in_dialog(SAVE_TITLE, first)
    program.answer(QUESTION_TITLE, "y")
    wait_until(lambda: read(first + ".bsf") != old, "first.bsf to be replaced")
    if read(first + ".bsf") != code.encode():
        fail(f"after Yes first.bsf holds {read(first + '.bsf')!r}, not the code")

    program.press("r")
    if program.copy_code() == code:
        fail("Random did not change the sound, so Load would prove nothing")
    program.press("l")
    dialog = program.choose_in_dialog(LOAD_TITLE, first)
    program.wait_closed(dialog, LOAD_TITLE)
    if program.copy_code() != code:
        fail("Load of first.bsf did not bring back the saved sound")
    if listing(work) != ["first.bsf", "first.wav"]:
        fail(f"the folder holds {listing(work)}")
    return code


def failed_saves(program, work, session, code):
    missing = os.path.join(work, "missing")
    program.press("s")
    dialog = program.choose_in_dialog(SAVE_TITLE, os.path.join(missing, "first"))
    # The dialog refuses the path in a box of its own title and stays open.
    program.answer(SAVE_TITLE, "Return", besides={dialog})
    if dialog not in program.windows(SAVE_TITLE):
        fail("the Save dialog closed on a path in a missing folder")
    program.key_to(dialog, "Escape")
    program.wait_closed(dialog, SAVE_TITLE)
    if os.path.exists(missing):
        fail("a save into a missing folder created it")

    locked = unwritable_folder(session)
    before = listing(locked)
    program.press("s")
    program.choose_in_dialog(SAVE_TITLE, os.path.join(locked, "first"))
    program.answer(ERROR_TITLE, "Return")
    after = listing(locked)
    # So that the session's folder can be removed, whatever the save left there.
    os.chmod(os.path.join(session.dir, "locked"), 0o755)
    if after != before:
        fail(f"a failed save into {locked} left {sorted(set(after) - set(before))}")

    # A folder of that name counts as existing, so the question comes first, then the failure.
    taken = os.path.join(work, "taken.bsf")
    os.mkdir(taken)
    program.press("s")
    program.choose_in_dialog(SAVE_TITLE, os.path.join(work, "taken"))
    program.answer(QUESTION_TITLE, "y")
    program.answer(ERROR_TITLE, "Return")
    if not os.path.isdir(taken) or os.listdir(taken):
        fail("saving over a folder changed it")
    if listing(work) != ["first.bsf", "first.wav", "taken.bsf"]:
        fail(f"failed saves left {listing(work)} in the folder")
    if program.copy_code() != code:
        fail("a failed save changed the sound")


def suggested_names(program, work):
    """After Coin, Save and Save Wav suggest coin.bsf and coin.wav in the folder of the last file
    loaded, so that Enter alone saves there."""
    program.press("n")
    coin = program.copy_code()
    for key, title, name in (("s", SAVE_TITLE, "coin.bsf"), ("w", SAVE_WAV_TITLE, "coin.wav")):
        program.press(key)
        dialog = program.wait_for_window(title)
        program.key("Return")
        program.wait_closed(dialog, title)
        wait_until(lambda: os.path.exists(os.path.join(work, name)), name)
    if read(os.path.join(work, "coin.bsf")) != coin.encode():
        fail("coin.bsf does not hold the coin's code")
    if listing(work) != ["coin.bsf", "coin.wav", "first.bsf", "first.wav", "taken.bsf"]:
        fail(f"the suggested names left {listing(work)} in the folder")


def main(argv):
    program_path, cli = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    require_tools("Xvfb", "xauth", "xdotool", "xclip")
    started = time.monotonic()
    session = Session()
    log_path = os.path.join(session.dir, "chirpel.log")
    try:
        # Qt's file dialog keeps its history in the user's settings; this run keeps its own.
        session.env["XDG_CONFIG_HOME"] = os.path.join(session.dir, "config")
        session.start_x_server()
        work = os.path.join(session.dir, "work")
        os.mkdir(work)
        with open(log_path, "wb") as log:
            app = session.start([program_path], cwd=work, stdout=log, stderr=subprocess.STDOUT)
        window_id = session.find_window(TITLE)
        program = Program(session, window_id)
        code = save_load_and_overwrite(program, work, cli, session)
        failed_saves(program, work, session, code)
        suggested_names(program, work)
        session.close_program(app, window_id, log_path)
        print(f"files_test: passed in {time.monotonic() - started:.1f} s")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"files_test: FAILED: {error}", flush=True)
        if os.path.exists(log_path):
            with open(log_path, "rb") as log:
                print("the program's output:\n" + log.read().decode(errors="replace"), flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: files_test.py PATH_TO_chirpel PATH_TO_chirpel-cli")
    sys.exit(main(sys.argv))
