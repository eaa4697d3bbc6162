"""End-to-end test of the desktop program on a real X server of its own.

Starts Xvfb on a free display (Xvfb picks it) with a private authorization cookie, runs the
program, finds its window, checks its client size, fixed-size hints and icon, round-trips a sound code
through the X clipboard with the keys O and Alt+C, and closes the window with a WM_DELETE_WINDOW
request, after which the program must exit with status 0. No sound server is in reach, so the
program must also have said so in exactly one line on standard error. Every process it starts is
stopped by its process id, whatever happens.

Usage: window_test.py PATH_TO_chirpel [--screenshot PNG]
  --screenshot also saves the window as a PNG (needs ImageMagick's import; the test does not).
"""

import base64
import os
import struct
import subprocess
import sys
import time

from Xlib import X, display

from harness import Session, fail, require_tools

TITLE = "Chirpel FX Generator"
CLIENT_SIZE = (1024, 540)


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
        # The icon for task bars and window switchers: width, height, then ARGB pixels, per size.
        icon = window.get_full_property(connection.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        values = list(icon.value) if icon else []
        sizes = []
        while len(values) >= 2:
            width, height = values[0], values[1]
            pixels = values[2:2 + width * height]
            if any(pixel >> 24 for pixel in pixels):
                sizes.append((width, height))
            values = values[2 + width * height:]
        if not sizes:
            fail("the window carries no icon (_NET_WM_ICON)")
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
            app = session.start([program], stdout=subprocess.DEVNULL, stderr=log)
        window_id = session.find_window(TITLE)
        check_window(session, window_id)
        if screenshot:
            save_screenshot(session, window_id, os.path.abspath(screenshot))
        session.run(["xdotool", "windowfocus", "--sync", window_id])
        round_trip_through_clipboard(session)
        output = session.close_program(app, window_id, log_path)
        # The session leaves no sound server in reach: one line says so, and nothing else (such
        # as the sound library's own complaints) reaches standard error.
        if len(output.splitlines()) != 1 or "continuing without sound" not in output:
            fail(f"expected one line about the missing sound on standard error, got {output!r}")
        print("without a sound server:", output)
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
