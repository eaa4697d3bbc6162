"""Smoke test of the SDL sound output through a real PulseAudio server with a null sink.

Starts its own server and stops it by process id. First checks that without a server the output
says so in one line and keeps answering; then plays the default sound twice through the null sink,
records the sink's monitor and checks that each play arrived whole at level 60 (-4.44 dB, a peak
near 60 % of 32000); finally kills the server under the running output, which must neither hang
nor crash. Prints the delay from the play call to the first sample at the sink.

Usage: pulse_smoke.py PATH_TO_sdl_smoke_player
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

RATE = 44100
LEVEL_60_GAIN = 10 ** (-4.44 / 20)
# A sample counts as sound above this; the rendered sound's own quiet edges are judged alike.
ONSET = 1000
# The tail of the default sound decays into the noise floor, so its end is judged where it drops
# below this level in both the image and the recording.
TAIL = 200


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


class Player:
    """The smoke player, driven line by line."""

    def __init__(self, binary, image_path, env):
        self.process = subprocess.Popen(
            [binary, image_path], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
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


class Recorder:
    """parecord on the sink's monitor, raw to a pipe, remembering when each chunk arrived."""

    def __init__(self, env):
        self.process = subprocess.Popen(
            ["parecord", "-d", "test_null.monitor", "--rate=44100", "--channels=1",
             "--format=s16le", "--raw", "--latency-msec=5"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.data = bytearray()
        self.arrivals = []  # (monotonic seconds, bytes received so far)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            if not chunk:
                return
            now = time.monotonic()
            self.data += chunk
            self.arrivals.append((now, len(self.data)))

    def wait_until_streaming(self, timeout=10.0):
        """parecord takes up to a second or two before the first samples flow."""
        deadline = time.monotonic() + timeout
        while not self.arrivals:
            if time.monotonic() > deadline:
                fail("no samples from the sink's monitor")
            time.sleep(0.02)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=5)
        self.thread.join(timeout=5)
        count = len(self.data) // 2
        return list(struct.unpack(f"<{count}h", bytes(self.data[:count * 2])))

    def sample_time(self, index):
        """Monotonic time at which sample index was at the sink, give or take the capture delay.

        Each arrival bounds when its samples were at the sink from above, so the earliest bound
        over all arrivals is the tightest."""
        start = min(t - (total // 2) / RATE for t, total in self.arrivals)
        return start + index / RATE


def read_image_samples(path):
    with open(path, "rb") as f:
        image = f.read()
    if image[0:4] != b"RIFF" or image[38:42] != b"data":
        fail("the player wrote no rendered image")
    size = struct.unpack("<I", image[42:46])[0]
    return list(struct.unpack(f"<{size // 2}h", image[46:46 + size]))


def sound_extent(samples, start=0):
    """First sample above ONSET from start, and one past the last above TAIL after it."""
    first = next((i for i in range(start, len(samples)) if abs(samples[i]) > ONSET), None)
    if first is None:
        return None, None
    last = first
    for i in range(first, len(samples)):
        if abs(samples[i]) > TAIL:
            last = i
        elif i - last > RATE // 10:
            break
    return first, last + 1


def start_server(directory, env):
    log = open(os.path.join(directory, "pulseaudio.log"), "w")
    try:
        server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--enable-memfd=no", "--log-target=stderr",
             "-L", f"module-null-sink sink_name=test_null rate={RATE} channels=1",
             "-L", f"module-native-protocol-unix auth-anonymous=1 "
                   f"socket={directory}/native"],
            env=env, stdout=log, stderr=log)
    except FileNotFoundError:
        fail("pulseaudio is not installed (scripts/install-deps installs it)")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if server.poll() is not None:
            break
        if subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return server
        time.sleep(0.1)
    stop(server)
    log.close()
    with open(os.path.join(directory, "pulseaudio.log")) as f:
        fail("pulseaudio did not start:\n" + f.read())


def stop(process, sig=signal.SIGTERM):
    if process.poll() is None:
        os.kill(process.pid, sig)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


def check_without_server(binary, directory, env):
    """No server: one line on standard error, and every command still answered."""
    player = Player(binary, os.path.join(directory, "none.wav"),
                    dict(env, PULSE_SERVER=f"unix:{directory}/nobody-here"))
    if player.ask(None) != ["ready", "none"]:
        fail("without a server the player still found a device")
    if player.ask("play")[0] != "played":
        fail("play without a device did not return")
    player.close()
    if len(player.stderr_lines) != 1 or "continuing without sound" not in player.stderr_lines[0]:
        fail(f"expected one line about the missing sound, got {player.stderr_lines}")
    print("without a server:", player.stderr_lines[0])


def check_play(name, recording, expected, onset, played_at, recorder):
    first, end = sound_extent(recording, onset)
    if first is None:
        fail(f"{name}: nothing arrived at the sink")
    peak = max(abs(v) for v in recording[first:end])
    want_first, want_end = sound_extent([v * LEVEL_60_GAIN for v in expected])
    length_ms = (end - first) * 1000 / RATE
    want_ms = (want_end - want_first) * 1000 / RATE
    latency_ms = (recorder.sample_time(first - want_first) - played_at) * 1000
    print(f"{name}: peak {peak} (60 % of 32000 is 19200), length {length_ms:.1f} ms "
          f"(image {want_ms:.1f} ms), play call to first sample at the sink {latency_ms:.1f} ms "
          f"(at most; it includes the monitor's capture delay)")
    if abs(peak - 0.6 * 32000) > 0.01 * 32000:
        fail(f"{name}: peak {peak} is not near 19200")
    if abs(length_ms - want_ms) > 3:
        fail(f"{name}: the sound lasted {length_ms:.1f} ms, the image {want_ms:.1f} ms")
    # The recording must be the image at level 60, sample for sample, not just as loud.
    start = first - want_first
    if start < 0 or start + len(expected) > len(recording):
        fail(f"{name}: the recording does not hold the whole sound")
    worst = max(abs(recording[start + i] - expected[i] * LEVEL_60_GAIN)
                for i in range(len(expected)))
    if worst > 4:
        fail(f"{name}: the recording departs from the image by {worst:.1f}")
    print(f"{name}: largest departure from the image at level 60: {worst:.1f}")
    if latency_ms < 0 or latency_ms > 250:
        fail(f"{name}: {latency_ms:.1f} ms from play to the sink")
    return end


def main():
    if len(sys.argv) != 2:
        fail("usage: pulse_smoke.py PATH_TO_sdl_smoke_player")
    binary = sys.argv[1]
    directory = tempfile.mkdtemp(prefix="chirpel-pulse-")
    env = dict(os.environ, HOME=directory, XDG_RUNTIME_DIR=directory,
               PULSE_RUNTIME_PATH=directory, PULSE_SERVER=f"unix:{directory}/native",
               SDL_AUDIODRIVER="pulseaudio")
    server = keeper = recorder = None
    try:
        check_without_server(binary, directory, env)

        server = start_server(directory, env)
        # An idle null sink records late; a stream of silence keeps it running.
        keeper = subprocess.Popen(
            ["pacat", "-p", "-d", "test_null", "--latency-msec=10", "--raw", "/dev/zero"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        recorder = Recorder(env)
        image_path = os.path.join(directory, "sound.wav")
        player = Player(binary, image_path, env)
        if player.ask(None) != ["ready", "device"]:
            fail(f"the player found no device; stderr: {player.stderr_lines}")
        expected = read_image_samples(image_path)
        duration = len(expected) / RATE
        recorder.wait_until_streaming()
        time.sleep(0.3)
        plays = []
        for _ in range(2):
            plays.append(int(player.ask("play")[1]) / 1e9)
            time.sleep(duration + 0.4)
        recording = recorder.stop()
        recorder_done = recorder
        recorder = None

        end = 0
        for number, played_at in enumerate(plays, 1):
            end = check_play(f"play {number}", recording, expected, end, played_at,
                             recorder_done)

        # The server vanishes under the running output: it must go on answering and close.
        stop(server, signal.SIGKILL)
        server = None
        time.sleep(0.3)
        if player.ask("play")[0] != "played":
            fail("play after losing the server did not return")
        player.close()
        print("after losing the server:", player.stderr_lines or "no message")
    finally:
        for process in (recorder.process if recorder else None, keeper, server):
            if process is not None:
                stop(process)
        shutil.rmtree(directory, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
