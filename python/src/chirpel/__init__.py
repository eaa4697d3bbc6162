"""Short retro sound effects for games, made in-process by libchirpel.

A sound is a record of parameters (Sound) that travels as a 132-character sound code. It renders
to the very samples and files that `chirpel-cli render` writes for the same code and seed, and can
be drawn at random, from a preset family or as a mutation of another sound.

    import chirpel
    coin = chirpel.preset("coin", seed=3)
    samples = coin.render(rate=48000)          # NumPy int16 array (array.array without NumPy)
    coin.export("coin.ogg")                    # the format from the extension
"""

from __future__ import annotations

# The modules under private names, so that none is an attribute of the package's interface.
import array as _array
import ctypes as _ctypes
import enum as _enum
import math as _math
import os as _os
import struct as _struct
import threading as _threading
from typing import (TYPE_CHECKING, Any, Iterable, Iterator, List, Literal, Optional, Tuple,
                    Type, Union, cast, overload)

from . import _native

_lib = _native.lib

if TYPE_CHECKING:  # pragma: no cover
    import numpy
    from numpy.typing import NDArray

__all__ = [
    "ChirpelError", "ChirpelValueError", "Status", "Sound", "Voice", "PRESETS", "FIELDS",
    "LOCKABLE_FIELDS", "MIN_PEAK_DBFS", "random", "preset", "mutate", "load_set", "SetEntries",
    "library_version",
]

# What render and Voice.next give: a NumPy array when NumPy is installed, else an array.array.
Samples = Union["numpy.ndarray[Any, Any]", "_array.array[Any]"]

if TYPE_CHECKING:  # pragma: no cover
    # What a type checker sees of them: NumPy arrays of the dtype asked for, the case where NumPy
    # is installed to check against. (Without NumPy the arrays are array.array("h") and ("f").)
    Int16Samples = NDArray[numpy.int16]
    Float32Samples = NDArray[numpy.float32]
    # The dtype arguments that give each.
    Int16Type = Union[Literal["int16"], Type[numpy.int16]]
    Float32Type = Union[Literal["float32"], Type[numpy.float32]]


class Status(_enum.IntEnum):
    """libchirpel's chirpel_status values."""

    OK = 0
    NULL_ARGUMENT = 1
    BUFFER_TOO_SMALL = 2
    NOT_A_CODE = 3
    UNKNOWN_PRESET = 4
    OUT_OF_DOMAIN = 5
    OUT_OF_MEMORY = 6
    INTERNAL = 7
    BAD_SIZE = 8
    BAD_OPTION = 9
    ENCODING = 10
    FILE = 11


class ChirpelError(Exception):
    """A call into libchirpel failed. status is the library's Status, message its own words."""

    def __init__(self, status: int, message: Optional[str] = None) -> None:
        try:
            self.status: Union[Status, int] = Status(status)
        except ValueError:
            self.status = status
        self.message = message if message is not None else library_message(status)
        # Both in args, so that a pickled error (from a worker process, say) comes back whole.
        super().__init__(int(status), self.message)

    def __str__(self) -> str:
        return self.message


class ChirpelValueError(ChirpelError, ValueError):
    """A value the library refuses: a text that is not a code, an unknown preset, a field outside
    what a record carries, a rate or export option outside what the call takes."""


# The statuses that a caller's value causes, and so are ValueErrors too.
_VALUE_STATUSES = frozenset(
    {Status.NOT_A_CODE, Status.UNKNOWN_PRESET, Status.OUT_OF_DOMAIN, Status.BAD_OPTION})


def library_message(status: int) -> str:
    """chirpel_strerror's sentence for the status."""
    text: bytes = _lib.chirpel_strerror(status)
    return text.decode("utf-8", "replace")


def _check(status: int) -> None:
    if status == Status.OK:
        return
    if status == Status.OUT_OF_MEMORY:
        raise MemoryError(library_message(status))
    raise (ChirpelValueError if status in _VALUE_STATUSES else ChirpelError)(status)


def library_version() -> str:
    """The version of the libchirpel inside this package, "MAJOR.MINOR.PATCH"."""
    text: bytes = _lib.chirpel_version()
    return text.decode("ascii")


__version__ = library_version()

# Every field of a sound, in record order, with the C names.
FIELDS: Tuple[str, ...] = tuple(name for name, _ in _native.SOUND_FIELDS)
_INT_FIELDS = frozenset(name for name, kind in _native.SOUND_FIELDS if kind is _ctypes.c_int32)


def _lock_bits(names: str) -> Optional[int]:
    mask = _ctypes.c_uint32()
    status = _lib.chirpel_lock_mask(names.encode("utf-8"), _ctypes.byref(mask))
    if status == Status.BAD_OPTION:
        return None
    _check(status)
    return mask.value


# The fields a lock can hold, as the library takes them.
LOCKABLE_FIELDS: Tuple[str, ...] = tuple(name for name in FIELDS if _lock_bits(name) is not None)
_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1
_UINT32_MAX = 2**32 - 1
# What each integer field takes: what the code carries, or else 32 bits, past which ctypes would
# wrap the value without a word.
_INT_RANGES = {name: _native.NARROW_FIELDS.get(name, (_INT32_MIN, _INT32_MAX))
               for name in _INT_FIELDS}

# The lowest peak an export takes, in dBFS: below it a 16-bit file would be silence.
MIN_PEAK_DBFS: float = _native.MIN_PEAK_DBFS


def _shown(value: Any) -> str:
    # An integer of hundreds of digits would swamp the message.
    text = repr(value)
    if len(text) > 24:
        text = f"{text[:8]}... ({len(text.lstrip('-'))} digits)"
    return text


def _float32(name: str, value: Any) -> float:
    """value as the float32 the record stores: rounded now, so that what is read back is what
    renders and what the code carries."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} takes a number, not {type(value).__name__}")
    try:
        # float() first: struct.pack refuses an integer past a double's range as struct.error.
        rounded: float = _struct.unpack("<f", _struct.pack("<f", float(value)))[0]
        return rounded
    except OverflowError:
        raise ChirpelValueError(
            Status.OUT_OF_DOMAIN,
            f"{name} = {_shown(value)} is outside the range of a 32-bit float") from None


def _integer(name: str, value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} takes an integer, not {type(value).__name__}")
    low, high = _INT_RANGES[name]
    if not low <= value <= high:
        raise ChirpelValueError(Status.OUT_OF_DOMAIN,
                                f"{name} = {_shown(value)} is outside {low} to {high}")
    return value


def _seed(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"seed takes an integer, not {type(value).__name__}")
    if not 0 <= value <= _UINT32_MAX:
        raise ValueError(f"seed {value} is outside 0 to {_UINT32_MAX}")
    return value


def _short_float(value: float) -> str:
    """The shortest text that gives the same float32 back, as repr shows it."""
    if value != value or value in (float("inf"), float("-inf")):
        return f"float({str(value)!r})"
    for digits in range(1, 10):
        text = f"{value:.{digits}g}"
        if _float32("value", float(text)) == value:
            return text
    return repr(value)


class Sound:
    """One sound: the fields of chirpel_sound as attributes with their C names.

    Sound() is the record every preset starts from; keyword arguments set fields of it. Floats
    are stored as the 32-bit floats the record holds. Two sounds are equal when every field holds
    the same bits, which is when their codes are the same.
    """

    # Each field with its description, which help() and inspect.getdoc show.
    __slots__ = {
        "wave_type": "The wave: 0 square, 1 saw, 2 sine, 3 noise; any other value is silent.",
        "base_freq": "The starting pitch.",
        "freq_limit": "The pitch at which a falling slide ends the sound.",
        "ramp": "The pitch's slide: down below 0, up above.",
        "d_ramp": "The change of the slide as the sound goes on.",
        "square_duty": "The square wave's duty cycle.",
        "duty_sweep": "The change of the duty cycle as the sound goes on.",
        "vibrato_strength": "The vibrato's depth.",
        "vibrato_speed": "The vibrato's speed.",
        "vibrato_delay": "Kept and shown, but never heard.",
        "attack": "The length of the envelope's rise.",
        "sustain": "The length of the envelope's hold.",
        "decay": "The length of the envelope's fall.",
        "punch": "The extra loudness at the start of the hold.",
        "lpf_resonance": "The low-pass filter's resonance.",
        "lpf_freq": "The low-pass filter's cutoff.",
        "lpf_ramp": "The change of the low-pass cutoff as the sound goes on.",
        "hpf_freq": "The high-pass filter's cutoff.",
        "hpf_ramp": "The change of the high-pass cutoff as the sound goes on.",
        "phase_offset": "The flanger's offset.",
        "phase_ramp": "The change of the flanger's offset as the sound goes on.",
        "repeat_speed": "How soon the sound starts over; 0 never.",
        "arp_speed": "How soon the pitch jumps by arp_amount.",
        "arp_amount": "The pitch's jump: down below 0, up above.",
        "super_sample": "Sub-steps per sample, minus one: -128 to 127 (the controls 4 to 16).",
        "pad_byte": "The code's last byte, 0 to 255: it carries nothing, kept so codes survive.",
    }
    # Sounds are mutable, so they cannot be dict keys; their codes can.
    __hash__ = None  # type: ignore[assignment]

    wave_type: int
    base_freq: float
    freq_limit: float
    ramp: float
    d_ramp: float
    square_duty: float
    duty_sweep: float
    vibrato_strength: float
    vibrato_speed: float
    vibrato_delay: float
    attack: float
    sustain: float
    decay: float
    punch: float
    lpf_resonance: float
    lpf_freq: float
    lpf_ramp: float
    hpf_freq: float
    hpf_ramp: float
    phase_offset: float
    phase_ramp: float
    repeat_speed: float
    arp_speed: float
    arp_amount: float
    super_sample: int
    pad_byte: int

    def __init__(self, **fields: Union[int, float]) -> None:
        unknown = sorted(set(fields) - set(FIELDS))
        if unknown:
            raise TypeError(f"Sound has no field {', '.join(unknown)}")
        start = _native.new_sound()
        _check(_lib.chirpel_default_sound(_ctypes.byref(start)))
        self._read(start)
        for name, value in fields.items():
            setattr(self, name, value)

    def __setattr__(self, name: str, value: Any) -> None:
        if name in _INT_FIELDS:
            value = _integer(name, value)
        elif name in FIELDS:
            value = _float32(name, value)
        object.__setattr__(self, name, value)

    def _read(self, record: _native.CSound) -> None:
        for name in FIELDS:
            object.__setattr__(self, name, getattr(record, name))

    def _record(self) -> _native.CSound:
        record = _native.new_sound()
        for name in FIELDS:
            setattr(record, name, getattr(self, name))
        return record

    @classmethod
    def _from_record(cls, record: _native.CSound) -> "Sound":
        sound = cls.__new__(cls)
        sound._read(record)
        return sound

    @classmethod
    def from_code(cls, text: Union[str, bytes], strict: bool = True) -> "Sound":
        """The sound a code carries. Strict by default: a text that is not a well-formed code
        raises ChirpelValueError (status NOT_A_CODE). strict=False reads any text as the window's
        paste does."""
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        record = _native.new_sound()
        decode = _lib.chirpel_decode_strict if strict else _lib.chirpel_decode
        _check(decode(data, len(data), _ctypes.byref(record)))
        return cls._from_record(record)

    @property
    def code(self) -> str:
        """The 132-character sound code."""
        buffer = _ctypes.create_string_buffer(_native.CODE_LENGTH + 1)
        size = _ctypes.c_size_t()
        _check(_lib.chirpel_encode(_ctypes.byref(self._record()), buffer, len(buffer),
                                  _ctypes.byref(size)))
        return buffer.value.decode("ascii")

    def copy(self) -> "Sound":
        """A sound of its own with the same fields, which changes apart from this one."""
        return Sound._from_record(self._record())

    def quantized(self) -> "Sound":
        """The sound as the window's controls hold it (chirpel_quantize)."""
        record = self._record()
        _check(_lib.chirpel_quantize(_ctypes.byref(record), _ctypes.byref(record)))
        return Sound._from_record(record)

    def _bits(self) -> bytes:
        return bytes(self._record())

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Sound):
            return NotImplemented
        return self._bits() == other._bits()

    def __repr__(self) -> str:
        fields = ", ".join(
            f"{name}={getattr(self, name) if name in _INT_FIELDS else _short_float(getattr(self, name))}"
            for name in FIELDS)
        return f"chirpel.Sound({fields})"

    @overload
    def render(self, rate: int = ..., dtype: Int16Type = ..., seed: int = ...) -> Int16Samples:
        ...

    @overload
    def render(self, rate: int = ..., *, dtype: Float32Type, seed: int = ...) -> Float32Samples:
        ...

    @overload
    def render(self, rate: int, dtype: Float32Type, seed: int = ...) -> Float32Samples:
        ...

    @overload
    def render(self, rate: int = ..., dtype: Any = ...,
               seed: int = ...) -> Union[Int16Samples, Float32Samples]:
        ...

    def render(self, rate: int = 44100, dtype: Any = "int16", seed: int = 1) -> Samples:
        """The finished samples, mono: those of the WAV file `chirpel-cli render --rate RATE
        --bits 16` (dtype "int16") or `--bits 32f` ("float32") writes for this sound and seed,
        the quiet tail trimmed and the loudest sample scaled as the export scales it.

        A NumPy array when NumPy is installed, else an array.array ("h" or "f")."""
        kind = _sample_type(dtype)
        # The finished samples are a WAV file's data, so the library words a refusal of the rate.
        options = _options(rate=rate)
        options.sample_format = (_native.SAMPLE_F32 if kind == _native.FLOAT32 else
                                 _native.SAMPLE_S16)
        _check_options(options, rate=rate)
        out = _ctypes.c_void_p()
        count = _ctypes.c_size_t()
        _check(_lib.chirpel_render_samples_alloc(_ctypes.byref(self._record()), _seed(seed),
                                                options.rate, kind, _ctypes.byref(out),
                                                _ctypes.byref(count)))
        try:
            size = count.value * (2 if kind == _native.INT16 else 4)
            data = _ctypes.string_at(out, size) if size else b""
        finally:
            _lib.chirpel_free(out)
        return _samples(data, kind)

    def wav(self, seed: int = 1) -> bytes:
        """The WAV image that `chirpel-cli render --seed SEED -o FILE.wav` writes: 16-bit mono
        44100 Hz."""
        out = _ctypes.POINTER(_ctypes.c_uint8)()
        size = _ctypes.c_size_t()
        _check(_lib.chirpel_render_wav_alloc(_ctypes.byref(self._record()), _seed(seed),
                                            _ctypes.byref(out), _ctypes.byref(size)))
        try:
            return _ctypes.string_at(out, size.value)
        finally:
            _lib.chirpel_free(out)

    def export_bytes(self, format: str = "wav", rate: int = 44100,
                     bits: Union[int, str, None] = None, peak: Optional[float] = None,
                     fade: float = 0.0, seed: int = 1) -> bytes:
        """A whole audio file in memory: the bytes `chirpel-cli render --format FORMAT --rate RATE
        --bits BITS --peak PEAK --fade FADE --seed SEED` writes.

        format is "wav", "flac" or "ogg"; bits 8, 16, 24 or "32f" (None: the format's own);
        peak the loudest sample in dBFS, MIN_PEAK_DBFS (-96) to 0 (None: the format's usual
        level); fade the milliseconds at the end that fade to silence. A value outside these is a
        ChirpelValueError (status BAD_OPTION) that names the option."""
        options = _options(rate=rate)
        options.container = _container(format)
        options.sample_format = _sample_format(bits)
        if peak is not None:
            options.has_peak = 1
            options.peak_dbfs = _number("peak", peak)
        options.fade_ms = _number("fade", fade)
        _check_options(options, format=format, rate=rate, bits=bits, peak=peak, fade=fade)
        out = _ctypes.POINTER(_ctypes.c_uint8)()
        size = _ctypes.c_size_t()
        _check(_lib.chirpel_export_alloc(_ctypes.byref(self._record()), _seed(seed),
                                        _ctypes.byref(options), _ctypes.byref(out),
                                        _ctypes.byref(size)))
        try:
            return _ctypes.string_at(out, size.value)
        finally:
            _lib.chirpel_free(out)

    def export(self, path: Union[str, "_os.PathLike[str]"], format: Optional[str] = None,
               rate: int = 44100, bits: Union[int, str, None] = None,
               peak: Optional[float] = None, fade: float = 0.0, seed: int = 1) -> None:
        """Writes export_bytes(...) to path. format None takes it from the extension (.wav,
        .flac, .ogg or .oga). The file is replaced whole: written beside it and renamed into
        place, so it is never seen half-written; a symbolic link is followed and stays a link, and
        a device or FIFO is written into as it is."""
        if format is None:
            format = _format_of_path(_os.fspath(path))
        data = self.export_bytes(format, rate=rate, bits=bits, peak=peak, fade=fade, seed=seed)
        _write_file(_os.fspath(path), data)

    def render_scale(self, seed: int = 1) -> Tuple[float, int]:
        """What the finished 44.1 kHz render does to the raw samples a Voice gives: the factor
        that takes a raw sample to the WAV image's sample as a fraction of full scale (times
        32768 and rounded, its int16 sample, but for a step where the product lies within a
        float's rounding of a half), and the number of samples the image keeps once the quiet
        tail is trimmed. Renders the sound once, storing nothing."""
        scale = _ctypes.c_float()
        trimmed = _ctypes.c_size_t()
        _check(_lib.chirpel_render_scale(_ctypes.byref(self._record()), _seed(seed),
                                        _ctypes.byref(scale), _ctypes.byref(trimmed)))
        return scale.value, trimmed.value


class Voice:
    """A sound played block by block: the raw samples of the synthesizer at 44100 Hz, float32,
    neither trimmed nor scaled (Sound.render_scale gives what the finished render applies).
    Blocks of any sizes, one after another, equal the whole raw render bit for bit.

        with chirpel.Voice(sound) as voice:
            for block in voice:          # blocks of Voice.block samples
                play(block)

    One voice may be used from several threads; its calls take turns."""

    block = 1024

    def __init__(self, sound: Sound, seed: int = 1) -> None:
        if not isinstance(sound, Sound):
            raise TypeError(f"Voice takes a chirpel.Sound, not {type(sound).__name__}")
        self._lock = _threading.Lock()
        self._voice: Optional[_ctypes.c_void_p] = None
        voice = _ctypes.c_void_p()
        _check(_lib.chirpel_voice_start(_ctypes.byref(sound._record()), _seed(seed),
                                       _ctypes.byref(voice)))
        self._voice = voice

    def next(self, n: int) -> Float32Samples:
        """Up to n more samples; fewer only once the sound has ended, none after."""
        if isinstance(n, bool) or not isinstance(n, int):
            raise TypeError(f"n takes an integer, not {type(n).__name__}")
        if n < 0:
            raise ValueError(f"n = {n} is negative")
        # A voice never gives more than a whole render, so a larger n needs no larger buffer.
        n = min(n, _native.MAX_SAMPLES)
        buffer = (_ctypes.c_float * max(n, 1))()
        written = _ctypes.c_size_t()
        with self._lock:
            if self._voice is None:
                raise ValueError("the voice is closed")
            _check(_lib.chirpel_voice_next(self._voice, buffer, n, _ctypes.byref(written)))
        return cast("Float32Samples",
                    _samples(_ctypes.string_at(buffer, 4 * written.value), _native.FLOAT32))

    @property
    def done(self) -> bool:
        """True once the voice has given its last sample (or is closed)."""
        with self._lock:
            if self._voice is None:
                return True
            done = _ctypes.c_int()
            _check(_lib.chirpel_voice_done(self._voice, _ctypes.byref(done)))
            return bool(done.value)

    def __iter__(self) -> Iterator[Float32Samples]:
        while True:
            block = self.next(self.block)
            if len(block):
                yield block
            if len(block) < self.block:
                return

    def close(self) -> None:
        """Frees the voice; later calls to next raise ValueError. Closing twice is allowed."""
        with self._lock:
            if self._voice is not None:
                _lib.chirpel_voice_free(self._voice)
                self._voice = None

    def __enter__(self) -> "Voice":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def __del__(self) -> None:
        # A voice half-built by a failed __init__ has no lock.
        if getattr(self, "_lock", None) is not None:
            self.close()


def _preset_names() -> Tuple[str, ...]:
    names: List[str] = []
    index = 0
    while True:
        name = _ctypes.c_char_p()
        status = _lib.chirpel_preset_name(index, _ctypes.byref(name))
        if status == Status.OUT_OF_DOMAIN:
            return tuple(names)
        _check(status)
        # A name the library gives is a static string, never NULL.
        names.append((name.value or b"").decode("ascii"))
        index += 1


# Where random's locked fields come from when it is given no base.
_DEFAULT = Sound()

# The preset families, in the window's button order.
PRESETS: Tuple[str, ...] = _preset_names()


def _lock_mask(locks: Union[str, Iterable[str]]) -> int:
    names = (locks,) if isinstance(locks, str) else tuple(locks)
    for name in names:
        if name not in LOCKABLE_FIELDS:
            raise ValueError(f"cannot lock {name!r} (one of: {', '.join(LOCKABLE_FIELDS)})")
    if not names:
        return 0
    mask = _lock_bits(",".join(names))
    assert mask is not None  # every name is lockable
    return mask


def random(seed: int, locks: Union[str, Iterable[str]] = (), base: Optional[Sound] = None) -> Sound:
    """A random sound, the first that `chirpel-cli random --seed SEED` prints. The fields named in
    locks keep base's values (the default sound's when base is None), as locked controls in the
    window do: `chirpel-cli random --lock LOCKS --base-code BASE`."""
    mask = _lock_mask(locks)
    if base is not None and not isinstance(base, Sound):
        raise TypeError(f"base takes a chirpel.Sound, not {type(base).__name__}")
    keep = (base if base is not None else _DEFAULT)._record()
    record = _native.new_sound()
    _check(_lib.chirpel_random_locked(_seed(seed), _ctypes.byref(keep), mask,
                                      _ctypes.byref(record), 1))
    return Sound._from_record(record)


def preset(name: str, seed: int) -> Sound:
    """A sound of the preset family name (one of PRESETS), as `chirpel-cli preset NAME --seed
    SEED` prints first. An unknown name raises ChirpelValueError (status UNKNOWN_PRESET)."""
    if not isinstance(name, str):
        raise TypeError(f"preset takes a family name, not {type(name).__name__}")
    if "\0" in name:
        raise ChirpelValueError(Status.UNKNOWN_PRESET)
    record = _native.new_sound()
    _check(_lib.chirpel_preset(name.encode("utf-8"), _seed(seed), _ctypes.byref(record), 1))
    return Sound._from_record(record)


def mutate(sound: Sound, seed: int, locks: Union[str, Iterable[str]] = ()) -> Sound:
    """A variation of sound, as `chirpel-cli mutate --seed SEED [--lock LOCKS]` prints first; the
    fields named in locks keep sound's values."""
    if not isinstance(sound, Sound):
        raise TypeError(f"mutate takes a chirpel.Sound, not {type(sound).__name__}")
    mask = _lock_mask(locks)
    record = _native.new_sound()
    _check(_lib.chirpel_mutate_locked(_ctypes.byref(sound._record()), _seed(seed), mask,
                                      _ctypes.byref(record), 1))
    return Sound._from_record(record)


class SetEntries(List[Tuple[str, Sound]]):
    """A sound set's entries as (name, Sound) pairs in the file's order. problems lists the lines
    that are not entries (a bad code, a bad or repeated name) as (line number from 1, why)."""

    def __init__(self) -> None:
        super().__init__()
        self.problems: List[Tuple[int, str]] = []


def load_set(path: Union[str, "_os.PathLike[str]"]) -> SetEntries:
    """The entries of a sound set file (NAME.bsfset), as the window and `chirpel-cli render
    --codes` read it. A file that cannot be read raises OSError (a device or FIFO, which a set
    never is, as EINVAL)."""
    name = _os.fspath(path)
    entries = SetEntries()

    def entry(_context: Any, entry_name: bytes, sound: Any) -> None:
        entries.append((entry_name.decode("utf-8", "replace"), Sound._from_record(sound.contents)))

    def problem(_context: Any, line: int, why: bytes) -> None:
        entries.problems.append((line, why.decode("utf-8", "replace")))

    error = _ctypes.c_int()
    status = _lib.chirpel_set_read(_os.fsencode(name), _native.SET_ENTRY_FN(entry),
                                   _native.SET_PROBLEM_FN(problem), None, _ctypes.byref(error))
    _check_file(status, error.value, name)
    return entries


# -- conversions of arguments -----------------------------------------------------------------



def _container_names() -> Tuple[Tuple[str, ...], Tuple[str, ...]]:
    names: List[str] = []
    extensions: List[str] = []
    name, extension = _ctypes.c_char_p(), _ctypes.c_char_p()
    while _lib.chirpel_container_name(len(names), _ctypes.byref(name),
                                      _ctypes.byref(extension)) == Status.OK:
        names.append((name.value or b"").decode("ascii"))
        extensions += (extension.value or b"").decode("ascii").split()
    return tuple(names), tuple(extensions)


# The containers' names and extensions, for messages; the library maps them.
_CONTAINER_NAMES, _CONTAINER_EXTENSIONS = _container_names()
_SAMPLE_FORMATS = {None: -1, "8": 0, "16": 1, "24": 2, "32f": 3}


# The Python names of the options that chirpel_check_export_options can name.
_OPTION_NAMES = {
    _native.OPTION_CONTAINER: "format", _native.OPTION_RATE: "rate",
    _native.OPTION_SAMPLE_FORMAT: "bits", _native.OPTION_PEAK: "peak",
    _native.OPTION_FADE: "fade",
}


def _options(rate: Any) -> _native.CExportOptions:
    """The default export options at rate; a rate that a uint32_t cannot hold is given as 0,
    which the library refuses as it would the rate itself."""
    if isinstance(rate, bool) or not isinstance(rate, int):
        raise TypeError(f"rate takes an integer, not {type(rate).__name__}")
    options = _native.CExportOptions()
    options.size = _ctypes.sizeof(_native.CExportOptions)
    options.container = _native.WAV
    options.rate = rate if 0 <= rate <= _UINT32_MAX else 0
    options.sample_format = -1
    return options


def _check_options(options: _native.CExportOptions, **values: Any) -> None:
    """Raises the library's refusal of the options, naming the option as the caller did, its
    value and what is wrong with it: the ranges are the library's, written once."""
    option = _ctypes.c_int()
    complaint = _ctypes.create_string_buffer(_native.COMPLAINT_SIZE)
    size = _ctypes.c_size_t()
    status = _lib.chirpel_check_export_options(_ctypes.byref(options), _ctypes.byref(option),
                                              complaint, len(complaint), _ctypes.byref(size))
    if status != Status.BAD_OPTION:
        _check(status)
        return
    words = complaint.value.decode("utf-8", "replace")
    name = _OPTION_NAMES.get(option.value)
    if name is None or name not in values:
        raise ChirpelValueError(status, f"{library_message(status)}: {words}")
    raise ChirpelValueError(status, f"{name} {_shown(values[name])} {words}")


def _number(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} takes a number, not {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        # An integer past a double's range: as far out as the library can be told.
        return _math.inf if value > 0 else -_math.inf


def _container(format: Any) -> int:
    container = _ctypes.c_int()
    if (not isinstance(format, str) or "\0" in format
            or _lib.chirpel_container_named(format.encode("utf-8"),
                                            _ctypes.byref(container)) != Status.OK):
        raise ValueError(f"unknown format {format!r} (one of: {', '.join(_CONTAINER_NAMES)})")
    return container.value


def _format_of_path(path: str) -> str:
    container = _ctypes.c_int()
    if ("\0" in path or _lib.chirpel_container_for_path(
            _os.fsencode(path), _ctypes.byref(container)) != Status.OK):
        raise ValueError(f"cannot tell the format of {path!r} from its extension; give format= "
                         f"or name it {', '.join(_CONTAINER_EXTENSIONS)}")
    return _CONTAINER_NAMES[container.value]


def _sample_format(bits: Any) -> int:
    key = bits if bits is None else str(bits)
    if isinstance(bits, bool) or key not in _SAMPLE_FORMATS:
        raise ValueError(f"unknown bits {bits!r} (one of: 8, 16, 24, '32f')")
    return _SAMPLE_FORMATS[key]


def _sample_type(dtype: Any) -> int:
    name = dtype if isinstance(dtype, str) else getattr(dtype, "__name__", None)
    if name is None or name not in ("int16", "float32"):
        try:
            import numpy
            name = numpy.dtype(dtype).name
        except (ImportError, TypeError):
            pass
    if name == "int16":
        return _native.INT16
    if name == "float32":
        return _native.FLOAT32
    raise ValueError(f"dtype {dtype!r} is neither 'int16' nor 'float32'")


_numpy: Any = None


def _samples(data: bytes, kind: int) -> Samples:
    global _numpy
    if _numpy is None:
        try:
            import numpy
            _numpy = numpy
        except ImportError:
            _numpy = False
    if _numpy:
        result: Samples = _numpy.frombuffer(data,
                                            dtype="<i2" if kind == _native.INT16 else "<f4").copy()
        return result
    samples = _array.array("h" if kind == _native.INT16 else "f")
    samples.frombytes(data)
    return samples


# -- writing files ----------------------------------------------------------------------------


def _check_file(status: int, error: int, path: str) -> None:
    if status == Status.FILE:
        # Under the path the caller gave, not the temporary file's or the one links lead to.
        raise OSError(error, _os.strerror(error), path)
    _check(status)


def _write_file(path: str, data: bytes) -> None:
    if "\0" in path:
        raise ValueError("embedded null byte in the path")
    error = _ctypes.c_int()
    status = _lib.chirpel_write_file(_os.fsencode(path), data, len(data), _ctypes.byref(error))
    _check_file(status, error.value, path)
