"""End-to-end test of the waveform view's playhead, with a PulseAudio server and an X server of its
own.

Loads a long sound (about four seconds) from the clipboard, then reads the waveform view's pixels
off the X server several times while it plays: the playhead's line must be there and move to the
right, and once the sound has ended it must be gone. Every process it starts is stopped by its
process id, whatever happens.

Usage: playhead_test.py PATH_TO_chirpel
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
# The view's place in the window, and the colour of its playhead line.
VIEW = (300, 48, 716, 252)
PLAYHEAD = (0x2F, 0x9E, 0x44)
# A plain square wave held for 2.3 s and fading for 2.3 s more; no noise, fields as the controls
# leave them. In record order: baseFreq, freqLimit, ramp, dRamp, squareDuty, dutySweep,
# vibratoStrength, vibratoSpeed, vibratoDelay, attack, sustain, decay, punch, lpfResonance,
# lpfFreq, lpfRamp, hpfFreq, hpfRamp, phaseOffset, phaseRamp, repeatSpeed, arpSpeed, arpAmount.
LONG_FLOATS = [0.3, 0.0, 0.0, 0.0, 0.3, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 0.0,
               0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]
LONG_CODE = base64.b64encode(struct.pack("<i23fbB", 0, *LONG_FLOATS, 4, 0)).decode()


def playhead_x(connection, window_id):
    """The x of the playhead's line in the view, in view pixels, or None when there is none."""
    window = connection.create_resource_object("window", int(window_id))
    x0, y0, width, height = VIEW
    image = window.get_image(x0, y0, width, height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    # 32 bits a pixel, blue first; a row in the middle of the plot.
    row = height // 2
    hits = []
    for x in range(width):
        offset = (row * width + x) * 4
        blue, green, red = data[offset], data[offset + 1], data[offset + 2]
        if (red, green, blue) == PLAYHEAD:
            hits.append(x)
    return hits[0] if hits else None


def main(argv):
    program = os.path.abspath(argv[1])
    require_tools("Xvfb", "xauth", "xdotool", "xclip", "pulseaudio", "pactl")
    session = Session()
    try:
        session.start_sound_server()
        session.keep_sink_busy()
        session.start_x_server()
        log_path = os.path.join(session.dir, "chirpel.log")
        with open(log_path, "wb") as log:
            app = session.start([program], env=dict(session.env, SDL_AUDIODRIVER="pulseaudio"),
                                stdout=subprocess.DEVNULL, stderr=log)
        window_id = session.find_window(TITLE)
        session.run(["xdotool", "windowfocus", "--sync", window_id])
        # Let the start-up sound end first.
        time.sleep(2.5)
        session.put_on_clipboard(LONG_CODE)
        session.run(["xdotool", "key", "o"])
        connection = display.Display(session.env["DISPLAY"])
        try:
            seen = []
            deadline = time.monotonic() + 3.5
            while time.monotonic() < deadline:
                x = playhead_x(connection, window_id)
                if x is not None:
                    seen.append(x)
                time.sleep(0.25)
            if len(seen) < 4:
                fail(f"the playhead showed in {len(seen)} of the looks while the sound played")
            if any(b < a for a, b in zip(seen, seen[1:])) or seen[-1] - seen[0] < 200:
                fail(f"the playhead did not move steadily to the right: {seen}")
            time.sleep(2.0)
            if playhead_x(connection, window_id) is not None:
                fail("the playhead stayed after the sound ended")
        finally:
            connection.close()
        session.close_program(app, window_id, log_path)
        print(f"playhead_test: passed; the playhead went {seen}")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"playhead_test: FAILED: {error}", flush=True)
        return 1
    finally:
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: playhead_test.py PATH_TO_chirpel")
    sys.exit(main(sys.argv))
