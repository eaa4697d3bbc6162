"""What the end-to-end scripts start for themselves: an X server with a private cookie, a PulseAudio
server with a null sink, and a recorder on the sink's monitor. Everything is started through a
Session and stopped by process id, in reverse order, whatever happens.

Failures are raised as AssertionError; each script reports them in its own way.
"""

import os
import secrets
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time

from Xlib import X, display, protocol

RATE = 44100
SINK = "test_null"
# A sample counts as sound above this, in the image and in the recording alike.
ONSET = 1000
# Sounds decay into the noise floor, so one is taken to end where it drops below this level.
TAIL = 200


def fail(message):
    raise AssertionError(message)


def wait_until(predicate, what, timeout=15.0):
    """The first true value of predicate(), asked every 50 ms; a failure after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(0.05)


def require_tools(*names):
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        fail("missing tools (scripts/install-deps installs them): " + " ".join(missing))


def stop(process, sig=signal.SIGTERM):
    """Stops one process by its id, killing it if it has not ended within 5 s."""
    if process.poll() is None:
        os.kill(process.pid, sig)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


class Session:
    """The processes of one run and the environment they share."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="chirpel-e2e-")
        self.processes = []
        self.env = dict(os.environ)
        # Qt is to talk to our X server, and SDL to our sound server or to none, whatever the
        # desktop or the other tests chose.
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY",
                     "PULSE_SERVER", "SDL_AUDIODRIVER"):
            self.env.pop(name, None)
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        # The private runtime folder hides a desktop's sound servers; without autospawn no client
        # starts one of its own either.
        self.env["XDG_RUNTIME_DIR"] = runtime
        client_config = os.path.join(self.dir, "pulse-client.conf")
        with open(client_config, "w") as f:
            f.write("autospawn = no\n")
        self.env["PULSE_CLIENTCONFIG"] = client_config
        # The edit history goes here, not into the home folder of whoever runs the tests.
        self.env["XDG_STATE_HOME"] = os.path.join(self.dir, "state")
        # So do the ledgers of the folders the window exports into.
        self.env["XDG_CACHE_HOME"] = os.path.join(self.dir, "cache")

    def start(self, args, env=None, **kwargs):
        process = subprocess.Popen(args, env=env or self.env, **kwargs)
        self.processes.append(process)
        return process

    def run(self, args, timeout=20, check=True):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            fail(f"{' '.join(args)} exited with {result.returncode}: {result.stderr.strip()}")
        return result

    def stop_all(self):
        for process in reversed(self.processes):
            stop(process)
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

    def start_accessibility_bus(self):
        """A session bus of our own and, through it, the accessibility bus with its registry, where
        toolkits and screen readers meet. Qt joins it (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), and so
        does pyatspi in this process, which reads the addresses from the environment."""
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.dir, "accessibility.log"), "w")
        self.start(["dbus-daemon", "--session", "--nofork", "--nosyslog",
                    f"--print-address={write_end}"],
                   pass_fds=[write_end], stdout=log, stderr=log)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            address = pipe.readline().decode().strip()
        if not address:
            fail("dbus-daemon ended without reporting its address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                   stdout=log, stderr=log)

        def owned(bus, name):
            # Asking the name's owner itself would have the bus start another one.
            reply = self.run(["dbus-send", bus, "--print-reply=literal",
                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:" + name], check=False)
            return "true" in reply.stdout

        wait_until(lambda: owned("--session", "org.a11y.Bus"), "the accessibility bus")
        a11y_bus = self.run(["dbus-send", "--session", "--print-reply=literal",
                             "--dest=org.a11y.Bus", "/org/a11y/bus",
                             "org.a11y.Bus.GetAddress"]).stdout.strip()
        # Started here rather than by the bus on demand, so that it is stopped by its id too.
        self.start(["/usr/libexec/at-spi2-registryd"], env=dict(self.env, AT_SPI_BUS_ADDRESS=a11y_bus),
                   stdout=log, stderr=log)
        wait_until(lambda: owned("--bus=" + a11y_bus, "org.a11y.atspi.Registry"),
                   "the accessibility registry")
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
            os.environ[name] = self.env[name]

    def find_window(self, title):
        found = self.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                         timeout=30)
        return found.stdout.split()[0]

    def request_close(self, window_id):
        """A WM_DELETE_WINDOW request, as a window manager sends for the close button."""
        connection = display.Display(self.env["DISPLAY"])
        try:
            window = connection.create_resource_object("window", int(window_id))
            protocols = connection.intern_atom("WM_PROTOCOLS")
            delete = connection.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            # A round trip, not a flush: the server may drop what a client sent just before it
            # hung up.
            connection.sync()
        finally:
            connection.close()

    def close_program(self, app, window_id, log_path):
        """Asks the window to close and expects the program to end with status 0; returns what
        it wrote to its log."""
        self.request_close(window_id)
        try:
            status = app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail("the program did not exit after the close request")
        with open(log_path, "rb") as log:
            output = log.read().decode(errors="replace").strip()
        if status != 0:
            fail(f"the program exited with status {status}: {output}")
        return output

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

    def start_sound_server(self):
        """PulseAudio with only a null sink and an anonymous socket; clients of the session then
        reach it, and nothing else."""
        socket = os.path.join(self.dir, "native")
        log_path = os.path.join(self.dir, "pulseaudio.log")
        # As root it would otherwise keep its state in root's home.
        env = dict(self.env, HOME=self.dir, PULSE_RUNTIME_PATH=self.env["XDG_RUNTIME_DIR"])
        with open(log_path, "w") as log:
            try:
                server = self.start(
                    ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                     "--disallow-exit", "--use-pid-file=no", "--enable-memfd=no",
                     "--log-target=stderr",
                     "-L", f"module-null-sink sink_name={SINK} rate={RATE} channels=1",
                     "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}"],
                    env=env, stdout=log, stderr=log)
            except FileNotFoundError:
                fail("pulseaudio is not installed (scripts/install-deps installs it)")
        self.env["PULSE_SERVER"] = f"unix:{socket}"
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and server.poll() is None:
            if self.run(["pactl", "info"], check=False).returncode == 0:
                return server
            time.sleep(0.1)
        stop(server)
        with open(log_path) as f:
            fail("pulseaudio did not start:\n" + f.read())

    def keep_sink_busy(self):
        """An idle null sink records late; a stream of silence keeps it running."""
        self.start(["pacat", "-p", "-d", SINK, "--latency-msec=10", "--raw", "/dev/zero"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def record_sink(self):
        return Recorder(self)


class Recorder:
    """parecord on the sink's monitor, raw to a pipe, remembering when each chunk arrived."""

    def __init__(self, session):
        self.process = session.start(
            ["parecord", "-d", f"{SINK}.monitor", f"--rate={RATE}", "--channels=1",
             "--format=s16le", "--raw", "--latency-msec=5"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.data = bytearray()
        self.arrivals = []  # (monotonic seconds, bytes received so far)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            if not chunk:
                return
            now = time.monotonic()
            with self.lock:
                self.data += chunk
                self.arrivals.append((now, len(self.data)))

    def wait_until_streaming(self, timeout=10.0):
        """parecord takes up to a second or two before the first samples flow."""
        deadline = time.monotonic() + timeout
        while not self.arrivals:
            if time.monotonic() > deadline:
                fail("no samples from the sink's monitor")
            time.sleep(0.02)

    def samples(self):
        """Everything recorded so far."""
        with self.lock:
            data = bytes(self.data[:len(self.data) // 2 * 2])
        return list(struct.unpack(f"<{len(data) // 2}h", data))

    def stop(self):
        stop(self.process)
        self.thread.join(timeout=5)
        return self.samples()

    def sample_time(self, index):
        """Monotonic time at which sample index was at the sink, give or take the capture delay.

        Each arrival bounds when its samples were at the sink from above, so the earliest bound
        over all arrivals is the tightest."""
        with self.lock:
            start = min(t - (total // 2) / RATE for t, total in self.arrivals)
        return start + index / RATE

    def sample_index(self, when):
        """The first sample at the sink at or after the monotonic time when, as far as known."""
        return max(0, int((when - self.sample_time(0)) * RATE))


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


# Rounding on the way, 16-bit to float in SDL and float to 16-bit in the server (whose scale is
# 32767, not 32768), moves a sample by about one step; no resampling takes place at 44100 Hz.
# Four steps keep the margin small enough that exactly 60 % (7 steps above -4.44 dB at 32000)
# fails.
SAMPLE_TOLERANCE = 4


def check_play(name, recording, expected, gain, onset, requested_at, recorder, latency_limit_ms):
    """Checks that the sound expected (the image's samples) played whole at the given gain, first
    in the recording from index onset; requested_at is the monotonic time the play was asked for.
    Returns the index one past its end and the latency in milliseconds."""
    first, end = sound_extent(recording, onset)
    if first is None:
        fail(f"{name}: nothing arrived at the sink")
    scaled = [v * gain for v in expected]
    peak = max(abs(v) for v in recording[first:end])
    want_peak = max(abs(v) for v in scaled)
    want_first, want_end = sound_extent(scaled)
    length_ms = (end - first) * 1000 / RATE
    want_ms = (want_end - want_first) * 1000 / RATE
    start = first - want_first
    latency_ms = (recorder.sample_time(start) - requested_at) * 1000
    print(f"{name}: peak {peak} (image at this level {want_peak:.1f}), length {length_ms:.1f} ms "
          f"(image {want_ms:.1f} ms), {latency_ms:.1f} ms to the first sample at the sink "
          f"(at most; it includes the monitor's capture delay)", flush=True)
    if abs(peak - want_peak) > SAMPLE_TOLERANCE:
        fail(f"{name}: peak {peak}, not near {want_peak:.1f}")
    if abs(length_ms - want_ms) > 3:
        fail(f"{name}: the sound lasted {length_ms:.1f} ms, the image {want_ms:.1f} ms")
    # The recording must be the image at that level, sample for sample, not just as loud.
    if start < 0 or start + len(expected) > len(recording):
        fail(f"{name}: the recording does not hold the whole sound")
    departures = [i for i in range(len(expected))
                  if abs(recording[start + i] - scaled[i]) > SAMPLE_TOLERANCE]
    if departures:
        i = departures[0]
        fail(f"{name}: {len(departures)} samples depart from the image, the first at "
             f"{i * 1000 / RATE:.1f} ms: {recording[start + i:start + i + 8]} where the image "
             f"has {[round(v) for v in scaled[i:i + 8]]}")
    if latency_ms < 0 or latency_ms > latency_limit_ms:
        fail(f"{name}: {latency_ms:.1f} ms from the request to the sink")
    return end, latency_ms
