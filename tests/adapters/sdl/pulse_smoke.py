"""Smoke test of the SDL sound output through a real PulseAudio server with a null sink.

Starts its own server and stops it by process id. First checks that without a server the output
says so in one line and keeps answering; then plays the default sound twice through the null sink,
records the sink's monitor and checks that each play arrived whole at level 60 (-4.44 dB, a peak
near 60 % of 32000); finally kills the server under the running output, which must neither hang
nor crash. Prints the delay from the play call to the first sample at the sink.

In between, the output's stream must leave the server once nothing has played for a few seconds
(an open stream keeps the program waking to feed it silence), and the play after that must open
it again at once and be heard whole. Then a second player, whose device closes after 100 ms idle,
plays in a burst that keeps opening a device while the last one drains; its next play must still
be heard whole.

Usage: pulse_smoke.py PATH_TO_sdl_smoke_player
"""

import os
import signal
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import harness  # noqa: E402
from harness import fail  # noqa: E402

LEVEL_60_GAIN = 10 ** (-4.44 / 20)
PROGRAM_NAME = "Chirpel FX Generator"
# The output closes its stream 2 s after the last sound ends; its close may drain for a second more.
STREAM_GONE_WITHIN = 6.0


def has_stream(session):
    """Whether the output has a stream on the server (the recorder's and pacat's are others)."""
    listed = session.run(["pactl", "list", "sink-inputs"]).stdout
    return f'application.name = "{PROGRAM_NAME}"' in listed


def wait_until_stream_gone(session, since):
    while has_stream(session):
        if time.monotonic() > since + STREAM_GONE_WITHIN:
            fail(f"the output still has a stream {STREAM_GONE_WITHIN} s after its last sound")
        time.sleep(0.1)
    return time.monotonic() - since


class Player:
    """The smoke player, driven line by line."""

    def __init__(self, session, binary, image_path, env, idle_close_ms=None):
        extra = [] if idle_close_ms is None else [str(idle_close_ms)]
        self.process = session.start(
            [binary, image_path] + extra, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        self.stderr_lines = []
        threading.Thread(target=self._drain_stderr, daemon=True).start()

    def _drain_stderr(self):
        for line in self.process.stderr:
            self.stderr_lines.append(line.rstrip("\n"))

    def ask(self, command, timeout=5.0):
        """Sends a command and waits for one line of answer, failing if none comes in time."""
        if command is not None:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        answer = []
        reader = threading.Thread(target=lambda: answer.append(self.process.stdout.readline()))
        reader.daemon = True
        reader.start()
        reader.join(timeout)
        if not answer or not answer[0]:
            self.process.kill()
            fail(f"player gave no answer to {command!r} within {timeout} s; "
                 f"stderr: {self.stderr_lines}")
        return answer[0].split()

    def close(self):
        if self.ask("quit") != ["closed"]:
            fail("player did not close")
        try:
            code = self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("player hung on exit")
        if code != 0:
            fail(f"player exited with {code}; stderr: {self.stderr_lines}")


def read_image_samples(path):
    with open(path, "rb") as f:
        image = f.read()
    if image[0:4] != b"RIFF" or image[38:42] != b"data":
        fail("the player wrote no rendered image")
    size = struct.unpack("<I", image[42:46])[0]
    return list(struct.unpack(f"<{size // 2}h", image[46:46 + size]))


def check_without_server(session, binary):
    """No server: one line on standard error, and every command still answered."""
    player = Player(session, binary, os.path.join(session.dir, "none.wav"),
                    dict(session.env, PULSE_SERVER=f"unix:{session.dir}/nobody-here",
                         SDL_AUDIODRIVER="pulseaudio"))
    if player.ask(None) != ["ready", "none"]:
        fail("without a server the player still found a device")
    if player.ask("play")[0] != "played":
        fail("play without a device did not return")
    player.close()
    if len(player.stderr_lines) != 1 or "continuing without sound" not in player.stderr_lines[0]:
        fail(f"expected one line about the missing sound, got {player.stderr_lines}")
    print("without a server:", player.stderr_lines[0])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pulse_smoke.py PATH_TO_sdl_smoke_player")
    binary = sys.argv[1]
    session = harness.Session()
    try:
        check_without_server(session, binary)

        server = session.start_sound_server()
        session.keep_sink_busy()
        recorder = session.record_sink()
        image_path = os.path.join(session.dir, "sound.wav")
        player = Player(session, binary, image_path,
                        dict(session.env, SDL_AUDIODRIVER="pulseaudio"))
        if player.ask(None) != ["ready", "device"]:
            fail(f"the player found no device; stderr: {player.stderr_lines}")
        if not has_stream(session):
            fail("the output opened no stream on the server")
        expected = read_image_samples(image_path)
        duration = len(expected) / harness.RATE
        recorder.wait_until_streaming()
        time.sleep(0.3)
        plays = []
        for _ in range(2):
            plays.append(int(player.ask("play")[1]) / 1e9)
            time.sleep(duration + 0.4)
        gone_after = wait_until_stream_gone(session, plays[-1] + duration)
        print(f"stream gone {gone_after:.1f} s after the last sound ended")
        # The play that opens the stream again.
        reply = player.ask("play")
        plays.append(int(reply[1]) / 1e9)
        print(f"the play that reopened the stream took {(int(reply[2]) - int(reply[1])) / 1e6:.1f}"
              " ms to return")
        time.sleep(duration + 0.4)
        recording = recorder.stop()

        end = 0
        for number, played_at in enumerate(plays, 1):
            end, _ = harness.check_play(f"play {number}", recording, expected, LEVEL_60_GAIN, end,
                                        played_at, recorder, latency_limit_ms=250)
        player.close()

        player = Player(session, binary, image_path,
                        dict(session.env, SDL_AUDIODRIVER="pulseaudio"), idle_close_ms=100)
        if player.ask(None) != ["ready", "device"]:
            fail(f"the burst player found no device; stderr: {player.stderr_lines}")
        longest = int(player.ask("burst 100", timeout=60)[1]) / 1e6
        print(f"burst of 100 plays: the longest play call took {longest:.1f} ms")
        time.sleep(0.5)
        recorder = session.record_sink()
        recorder.wait_until_streaming()
        time.sleep(0.3)
        played_at = int(player.ask("play")[1]) / 1e9
        time.sleep(duration + 0.4)
        recording = recorder.stop()
        harness.check_play("play after the burst", recording, expected, LEVEL_60_GAIN, 0,
                           played_at, recorder, latency_limit_ms=250)
        if player.stderr_lines:
            fail(f"the burst player said: {player.stderr_lines}")

        # The server vanishes under the running output: it must go on answering and close.
        harness.stop(server, signal.SIGKILL)
        time.sleep(0.3)
        if player.ask("play")[0] != "played":
            fail("play after losing the server did not return")
        player.close()
        print("after losing the server:", player.stderr_lines or "no message")
    except (AssertionError, subprocess.TimeoutExpired) as error:
        print(f"FAIL: {error}", flush=True)
        return 1
    finally:
        session.stop_all()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
