"""Writing files whole, and the results with and without NumPy."""

import os
import stat
import subprocess
import sys
import threading
from pathlib import Path

import numpy
import pytest

import chirpel

SOUND = chirpel.preset("coin", 3)


def leftovers(folder: Path):
    return [name for name in os.listdir(folder) if name.startswith(".chirpel-")]


def test_export_replaces_a_file_whole_and_keeps_its_mode(tmp_path):
    path = tmp_path / "coin.wav"
    path.write_bytes(b"old")
    path.chmod(0o640)
    SOUND.export(path)
    assert path.read_bytes() == SOUND.wav()
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    # A refused option leaves the file as it was and nothing beside it.
    with pytest.raises(chirpel.ChirpelValueError):
        SOUND.export(path, peak=3.0)
    assert path.read_bytes() == SOUND.wav() and not leftovers(tmp_path)


# A save's temporary file as the library names and holds it while writing.
LOCKED_TEMPORARY = (
    "import fcntl, os, sys\n"
    "temp = os.path.join(sys.argv[1], '.chirpel-save-' + sys.argv[2] + '.tmp')\n"
    "fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)\n"
    "fcntl.flock(fd, fcntl.LOCK_EX)\n"
    "os.write(fd, b'half a sound')\n"
    "print(temp, flush=True)\n"
    "sys.stdin.read()\n"
)


def test_an_export_sweeps_what_a_killed_save_left_and_not_a_live_ones(tmp_path):
    # A save killed after its temporary file is made and locked loses the lock with it, so the
    # next export into the folder removes the file. One that a live process holds stays.
    def saver(letters):
        return subprocess.Popen([sys.executable, "-c", LOCKED_TEMPORARY, str(tmp_path), letters],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    dying, living = saver("Dead00"), saver("Live00")
    dead, held = dying.stdout.readline().strip(), living.stdout.readline().strip()
    dying.kill()
    dying.wait()
    try:
        assert sorted(leftovers(tmp_path)) == sorted(map(os.path.basename, [dead, held]))
        SOUND.export(tmp_path / "coin.wav")
        assert leftovers(tmp_path) == [os.path.basename(held)]
    finally:
        living.kill()
        living.wait()


def test_export_follows_a_link_and_leaves_it_a_link(tmp_path):
    (tmp_path / "assets").mkdir()
    target = tmp_path / "assets" / "coin.flac"
    target.write_bytes(b"old")
    link = tmp_path / "coin.flac"
    link.symlink_to(target)
    SOUND.export(link)
    assert link.is_symlink() and target.read_bytes() == SOUND.export_bytes(format="flac")
    # A dangling link creates the file it names.
    dangling = tmp_path / "new.wav"
    dangling.symlink_to(tmp_path / "assets" / "made.wav")
    SOUND.export(dangling)
    assert dangling.is_symlink() and (tmp_path / "assets" / "made.wav").read_bytes() == SOUND.wav()


def test_export_writes_into_a_fifo(tmp_path):
    fifo = tmp_path / "pipe.wav"
    os.mkfifo(fifo)
    received = []
    # A daemon, so that a failed export cannot leave the run waiting on the FIFO.
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    SOUND.export(fifo)
    reader.join(timeout=30)
    assert received == [SOUND.wav()] and stat.S_ISFIFO(fifo.lstat().st_mode)


def test_export_into_a_read_only_file_is_refused(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root may write any file")
    path = tmp_path / "kept.wav"
    path.write_bytes(b"old")
    path.chmod(0o444)
    with pytest.raises(PermissionError):
        SOUND.export(path)
    assert path.read_bytes() == b"old"


@pytest.mark.parametrize("folder, error", [
    ("nodir", FileNotFoundError), ("a-file", NotADirectoryError)])
def test_an_export_that_fails_names_the_path_it_was_given(tmp_path, monkeypatch, folder, error):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a-file").write_bytes(b"")
    path = f"{folder}/e.wav"
    with pytest.raises(error) as raised:
        SOUND.export(path)
    # The temporary file beside it is no name the caller chose.
    assert raised.value.filename == path and raised.value.filename2 is None
    assert path in str(raised.value) and ".chirpel-save" not in str(raised.value)


def test_with_numpy_samples_are_arrays():
    samples = SOUND.render(rate=48000)
    assert isinstance(samples, numpy.ndarray) and samples.dtype == numpy.int16
    assert samples.flags.writeable
    block = chirpel.Voice(SOUND).next(64)
    assert block.dtype == numpy.float32 and len(block) == 64


# NumPy made impossible to import, as on a machine without it.
WITHOUT_NUMPY = r"""
import array, sys
class NoNumpy:
    def find_spec(self, name, path=None, target=None):
        if name == "numpy" or name.startswith("numpy."):
            raise ImportError("no numpy here")
sys.meta_path.insert(0, NoNumpy())
import chirpel
sound = chirpel.Sound.from_code(sys.argv[1])
for samples, typecode in ((sound.render(rate=48000), "h"),
                          (sound.render(dtype="float32"), "f"),
                          (chirpel.Voice(sound).next(64), "f")):
    assert type(samples) is array.array and samples.typecode == typecode, samples
sys.stdout.buffer.write(sound.render(rate=48000).tobytes())
"""


def test_without_numpy_samples_are_array_arrays():
    result = subprocess.run([sys.executable, "-c", WITHOUT_NUMPY, SOUND.code], check=True,
                            capture_output=True)
    assert result.stdout == SOUND.render(rate=48000).tobytes()


def test_load_set_gives_the_entries_in_order_and_the_lines_that_are_not(tmp_path, run_cli):
    coin, jump = chirpel.preset("coin", 1), chirpel.preset("jump", 2)
    path = tmp_path / "game.bsfset"
    path.write_text(f"# my game\n{coin.code}\tcoin\nnot a code\tbroken\n{jump.code}\tjump\n"
                    f"{jump.code}\tCOIN\n", encoding="utf-8")
    entries = chirpel.load_set(path)
    assert entries == [("coin", coin), ("jump", jump)]
    assert [line for line, _ in entries.problems] == [3, 5]
    # The same entries as chirpel-cli lists, which skips the same lines.
    listed = run_cli("set", "list", "--lenient", str(path))
    assert [name for name, _ in entries] == [line.split("\t")[0] for line in
                                            listed.splitlines() if line]


@pytest.mark.parametrize("make, error", [
    (lambda p: None, FileNotFoundError), (lambda p: p.mkdir(), IsADirectoryError),
    (lambda p: os.mkfifo(p), OSError)])
def test_load_set_of_what_is_no_set_file_raises_under_its_path(tmp_path, make, error):
    path = tmp_path / "game.bsfset"
    make(path)
    with pytest.raises(error) as raised:
        chirpel.load_set(path)
    assert raised.value.filename == str(path)
