"""End-to-end test of the desktop program's sound, through a PulseAudio server of its own.

Starts PulseAudio with a null sink and records the sink's monitor, starts Xvfb, and runs the
program against that server. Checks that the sound drawn at start-up arrives, unasked, at level
60 (-4.44 dB); that a known sound code loaded from the clipboard with O plays whole, sample for
sample the image the command-line tool renders from the same code, at that level; that P plays it
once more; and that the sound server knows the stream by the program's name. Prints the delay from
the P key to the first sample at the sink, an upper bound on the delay from the program's play
call. Every process it starts is stopped by its process id,
whatever happens; if a server cannot start, the test fails.

Usage: sound_test.py PATH_TO_chirpel PATH_TO_chirpel-cli
"""

import base64
import os
import struct
import subprocess
import sys
import time
import wave

from Xlib import X, XK, display
from Xlib.ext import xtest

import harness
from harness import RATE, Session, fail, require_tools

TITLE = "Chirpel FX Generator"
LEVEL_60_GAIN = 10 ** (-4.44 / 20)
# A square wave sliding up, 0.3 of sustain and 0.4 of decay: about 0.57 s. It has no noise, so
# every render of it is the same whatever the state of the random source, and its fields are
# already as the controls leave them (hundredths, superSample 4), so the program renders this very
# record. In record order: baseFreq, freqLimit, ramp, dRamp, squareDuty, dutySweep,
# vibratoStrength, vibratoSpeed, vibratoDelay, attack, sustain, decay, punch, lpfResonance,
# lpfFreq, lpfRamp, hpfFreq, hpfRamp, phaseOffset, phaseRamp, repeatSpeed, arpSpeed, arpAmount.
KNOWN_FLOATS = [0.3, 0.0, 0.1, 0.0, 0.3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.3, 0.4, 0.0, 0.0, 1.0, 0.0,
                0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]
KNOWN_CODE = base64.b64encode(struct.pack("<i23fbB", 0, *KNOWN_FLOATS, 4, 0)).decode()
# How long past a sound's expected end its recording is waited for.
SETTLE = 0.5


class Keyboard:
    """Key presses through XTEST, so that the moment a key is sent is known to the millisecond."""

    NAMES = {"alt": "Alt_L"}

    def __init__(self, name):
        self.connection = display.Display(name)

    def press(self, keys):
        """Presses and releases keys such as "p" or "alt+c"; returns the monotonic time just before
        the press went to the X server."""
        codes = [self.connection.keysym_to_keycode(XK.string_to_keysym(self.NAMES.get(key, key)))
                 for key in keys.split("+")]
        pressed_at = time.monotonic()
        for code in codes:
            xtest.fake_input(self.connection, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.connection, X.KeyRelease, code)
        self.connection.sync()
        return pressed_at

    def close(self):
        self.connection.close()


def render(session, cli, code, name):
    """The samples of the image the command-line tool renders from code."""
    path = os.path.join(session.dir, name)
    session.run([cli, "render", "--code", code, "-o", path])
    with wave.open(path, "rb") as image:
        if (image.getnchannels(), image.getsampwidth(), image.getframerate()) != (1, 2, RATE):
            fail(f"{name}: not 16-bit mono at {RATE} Hz")
        frames = image.readframes(image.getnframes())
    return list(memoryview(frames).cast("h"))


def copy_current_code(session, keyboard):
    """The code of the sound on screen, by Alt+C."""
    keyboard.press("alt+c")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        text = session.read_clipboard()
        if len(text) == 132 and text.endswith("="):
            return text
        time.sleep(0.05)
    fail("Alt+C put no sound code on the clipboard")


def wait_for_sound(recorder, start, duration, what, log_path):
    """Waits until a sound of about duration seconds has arrived after sample start and SETTLE
    seconds have passed after it; returns the index of its first sample."""
    deadline = time.monotonic() + duration + 20
    while time.monotonic() < deadline:
        recording = recorder.samples()
        first, _ = harness.sound_extent(recording, start)
        if first is not None and len(recording) > first + (duration + SETTLE) * RATE:
            return first
        time.sleep(0.1)
    with open(log_path, "rb") as log:
        fail(f"{what} did not arrive at the sink; the program said: "
             f"{log.read().decode(errors='replace').strip()!r}")


def check_stream_names(session):
    """The program's stream carries its name in the sound server, where a mixer shows it; the
    recorder's and the silence's streams are the test's own."""
    listing = session.run(["pactl", "list", "sink-inputs"]).stdout
    ours = [block for block in listing.split("\n\n") if f'application.name = "{TITLE}"' in block]
    if len(ours) != 1:
        fail(f"expected one stream of application.name {TITLE!r}:\n{listing}")
    if f'media.name = "{TITLE}"' not in ours[0]:
        fail(f"the program's stream is not named {TITLE!r}:\n{ours[0]}")


def check_first_sound(session, keyboard, cli, recorder, started_at, log_path):
    """The sound drawn at start-up plays unasked, at level 60. Its noise, if any, came from the
    program's random source, so only its level is compared with a render of its code."""
    code = copy_current_code(session, keyboard)
    image = render(session, cli, code, "first.wav")
    first = wait_for_sound(recorder, recorder.sample_index(started_at), len(image) / RATE,
                           "the sound drawn at start-up", log_path)
    recording = recorder.samples()
    peak = max(abs(v) for v in recording[first:])
    want_peak = max(abs(v) for v in image) * LEVEL_60_GAIN
    print(f"sound drawn at start-up: peak {peak} at the sink (image at level 60 {want_peak:.1f})",
          flush=True)
    if abs(peak - want_peak) > harness.SAMPLE_TOLERANCE:
        fail(f"the sound drawn at start-up peaked at {peak}, not near {want_peak:.1f}")


def main(argv):
    program, cli = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    require_tools("Xvfb", "xauth", "xdotool", "xclip", "pulseaudio", "pactl", "pacat", "parecord")
    session = Session()
    keyboard = None
    try:
        session.start_sound_server()
        session.keep_sink_busy()
        recorder = session.record_sink()
        recorder.wait_until_streaming()
        session.start_x_server()

        log_path = os.path.join(session.dir, "chirpel.log")
        started_at = time.monotonic()
        with open(log_path, "wb") as log:
            app = session.start([program], env=dict(session.env, SDL_AUDIODRIVER="pulseaudio"),
                                stdout=subprocess.DEVNULL, stderr=log)
        window_id = session.find_window(TITLE)
        session.run(["xdotool", "windowfocus", "--sync", window_id])
        keyboard = Keyboard(session.env["DISPLAY"])
        check_first_sound(session, keyboard, cli, recorder, started_at, log_path)

        known = render(session, cli, KNOWN_CODE, "known.wav")
        duration = len(known) / RATE
        session.put_on_clipboard(KNOWN_CODE)
        loaded_at = keyboard.press("o")
        wait_for_sound(recorder, recorder.sample_index(loaded_at), duration,
                       "the sound loaded with O", log_path)
        replayed_at = keyboard.press("p")
        # The stream is open around a play only; it closes 2 s after the sound.
        time.sleep(0.2)
        check_stream_names(session)
        # P's sound is the same as O's: wait its length after the key and look in the recording.
        time.sleep(duration + SETTLE - 0.2)
        recording = recorder.samples()
        # O renders before it plays, so its delay is bounded loosely; P only plays.
        end, _ = harness.check_play("O (load and play)", recording, known, LEVEL_60_GAIN,
                                    recorder.sample_index(loaded_at), loaded_at, recorder,
                                    latency_limit_ms=2000)
        _, latency_ms = harness.check_play("P (play again)", recording, known, LEVEL_60_GAIN,
                                           max(end, recorder.sample_index(replayed_at)),
                                           replayed_at, recorder, latency_limit_ms=250)
        print(f"start latency: at most {latency_ms:.1f} ms from the P key to the first sample at "
              f"the sink", flush=True)

        output = session.close_program(app, window_id, log_path)
        if "sound" in output:
            fail(f"with a sound server the program still complained: {output!r}")
        print("sound_test: passed")
        return 0
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"sound_test: FAILED: {error}", flush=True)
        return 1
    finally:
        if keyboard is not None:
            keyboard.close()
        session.stop_all()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: sound_test.py PATH_TO_chirpel PATH_TO_chirpel-cli")
    sys.exit(main(sys.argv))
