"""End-to-end test of the desktop program on a real X server of its own.

Starts Xvfb on a free display (Xvfb picks it) with a private authorization cookie, runs the
program, finds its window, checks its client size and fixed-size hints, round-trips a sound code
through the X clipboard with the keys O and Alt+C, and closes the window with a WM_DELETE_WINDOW
request, after which the program must exit with status 0. Every process it starts is stopped by
its process id, whatever happens.

Usage: window_test.py PATH_TO_chirpel [--screenshot PNG]
  --screenshot also saves the window as a PNG (needs ImageMagick's import; the test does not).
"""

import base64
import os
import secrets
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

TITLE = "Chirpel FX Generator"
CLIENT_SIZE = (1024, 540)


def fail(message):
    raise AssertionError(message)


def require_tools(*names):
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        fail("missing tools (scripts/install-deps installs them): " + " ".join(missing))


def record_image(wave_type, floats, super_sample, pad_byte):
    """The 98-byte record: waveType, the 23 floats in record order, superSample and padByte."""
    return struct.pack("<i23fbB", wave_type, *floats, super_sample, pad_byte)


def single(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def quantized(value):
    """A record float as the controls leave it: hundredths, halves to even, within -1..1."""
    return single(max(-100, min(100, round(single(value) * 100))) / 100)


def loaded_and_expected_codes():
    """A code that the controls must change, and the code of the record as they leave it."""
    # In record order: baseFreq, freqLimit, ramp, dRamp, squareDuty, dutySweep, vibratoStrength,
    # vibratoSpeed, vibratoDelay, attack, sustain, decay, punch, lpfResonance, lpfFreq, lpfRamp,
    # hpfFreq, hpfRamp, phaseOffset, phaseRamp, repeatSpeed, arpSpeed, arpAmount.
    floats = [0.123456, 0.0, 0.2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.3, 1.5, 0.0, 0.0, 1.0,
              0.0, 0.0, 0.0, 0.0, -2.0, 0.0, 0.0, 0.0]
    loaded = record_image(1, floats, 2, 7)
    expected = record_image(1, [quantized(f) for f in floats], 4, 0)
    return base64.b64encode(loaded).decode(), base64.b64encode(expected).decode()


class Session:
    """The processes of one run, stopped by pid in reverse order of starting."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="chirpel-e2e-")
        self.processes = []
        self.env = dict(os.environ)
        # Qt is to talk to the X server, whatever the test setup chose for other tests.
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"):
            self.env.pop(name, None)
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def run(self, args, timeout=20, check=True):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            fail(f"{' '.join(args)} exited with {result.returncode}: {result.stderr.strip()}")
        return result

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_x_server(self):
        """Xvfb on a display number it chooses, accepting only our cookie."""
        cookie = secrets.token_hex(16)
        authority = os.path.join(self.dir, "Xauthority")
        # The server takes every cookie in its file, whatever display the entry names.
        self.run(["xauth", "-q", "-f", authority, "add", ":0", ".", cookie])
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-auth", authority, "-nolisten", "tcp",
                    "-screen", "0", "1280x1024x24"],
                   pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    fail("Xvfb ended without reporting its display")
                number += chunk
        name = ":" + number.decode().strip()
        self.run(["xauth", "-q", "-f", authority, "add", name, ".", cookie])
        self.env["DISPLAY"] = name
        self.env["XAUTHORITY"] = authority
        # python-xlib, in this process, reads the cookie's file from the environment.
        os.environ["XAUTHORITY"] = authority

    def put_on_clipboard(self, text):
        """xclip owns the clipboard in the foreground until the program takes it over."""
        owner = self.start(["xclip", "-quiet", "-selection", "clipboard", "-in"],
                           stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        deadline = time.monotonic() + 10
        while self.read_clipboard() != text:
            if time.monotonic() > deadline:
                fail("xclip did not take the clipboard")
            time.sleep(0.05)

    def read_clipboard(self):
        return self.run(["xclip", "-selection", "clipboard", "-out"], check=False).stdout


def window_size(session, window_id):
    fields = {}
    for line in session.run(["xwininfo", "-id", window_id]).stdout.splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    return int(fields["Width"]), int(fields["Height"])


def check_window(session, window_id):
    size = window_size(session, window_id)
    if size != CLIENT_SIZE:
        fail(f"client area is {size}, not {CLIENT_SIZE}")
    connection = display.Display(session.env["DISPLAY"])
    try:
        window = connection.create_resource_object("window", int(window_id))
        hints = window.get_wm_normal_hints()
        fixed = (hints.min_width, hints.min_height, hints.max_width, hints.max_height)
        if fixed != CLIENT_SIZE * 2:
            fail(f"the window can be resized: min/max size hints {fixed}")
        if connection.intern_atom("WM_DELETE_WINDOW") not in (window.get_wm_protocols() or []):
            fail("the window does not take WM_DELETE_WINDOW requests")
    finally:
        connection.close()


def round_trip_through_clipboard(session):
    loaded, expected = loaded_and_expected_codes()
    session.put_on_clipboard(loaded)
    session.run(["xdotool", "key", "o"])
    # The code goes back out re-encoded only from a later pass than the one that loaded it.
    time.sleep(1.0)
    # With Alt: the window's own binding, not a mnemonic of the button's caption.
    session.run(["xdotool", "key", "alt+c"])
    deadline = time.monotonic() + 10
    text = session.read_clipboard()
    while text == loaded and time.monotonic() < deadline:
        time.sleep(0.05)
        text = session.read_clipboard()
    if text != expected:
        fail(f"clipboard after O, Alt+C holds {text!r}; expected the controls' code {expected!r}")
    if len(text) != 132 or not text.endswith("="):
        fail(f"not a sound code: {text!r}")


def request_close(session, window_id):
    connection = display.Display(session.env["DISPLAY"])
    try:
        window = connection.create_resource_object("window", int(window_id))
        protocols = connection.intern_atom("WM_PROTOCOLS")
        delete = connection.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        connection.flush()
    finally:
        connection.close()


def save_screenshot(session, window_id, path):
    geometry = session.run(["xdotool", "getwindowgeometry", "--shell", window_id]).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    crop = f"{values['WIDTH']}x{values['HEIGHT']}+{values['X']}+{values['Y']}"
    session.run(["import", "-window", "root", "-crop", crop, "+repage", path])


def main(argv):
    program = os.path.abspath(argv[1])
    screenshot = argv[argv.index("--screenshot") + 1] if "--screenshot" in argv else None
    require_tools("Xvfb", "xauth", "xdotool", "xclip", "xwininfo")
    session = Session()
    try:
        session.start_x_server()
        log_path = os.path.join(session.dir, "chirpel.log")
        with open(log_path, "wb") as log:
            app = session.start([program], stdout=log, stderr=subprocess.STDOUT)
        found = session.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                             f"^{TITLE}$"], timeout=30)
        window_id = found.stdout.split()[0]
        check_window(session, window_id)
        if screenshot:
            save_screenshot(session, window_id, os.path.abspath(screenshot))
        session.run(["xdotool", "windowfocus", "--sync", window_id])
        round_trip_through_clipboard(session)
        request_close(session, window_id)
        try:
            status = app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail("the program did not exit after the close request")
        with open(log_path, "rb") as log:
            output = log.read().decode(errors="replace").strip()
        if status != 0:
            fail(f"the program exited with status {status}: {output}")
        print("window_test: passed")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"window_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: window_test.py PATH_TO_chirpel [--screenshot PNG]")
    sys.exit(main(sys.argv))
