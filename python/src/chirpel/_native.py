"""The ctypes declarations of libchirpel's C interface (include/chirpel/chirpel.h), in one place.

The library is the one built into this package, loaded by its path next to this module: never
found through LD_LIBRARY_PATH or the system's library folders, so the results are those of the
library the package was built and tested with.
"""

import ctypes
from ctypes import (POINTER, Structure, c_char, c_char_p, c_double, c_float, c_int, c_int32,
                    c_size_t, c_uint8, c_uint32, c_void_p)
from pathlib import Path

LIBRARY_PATH = Path(__file__).resolve().parent / "libchirpel.so.1"

# chirpel_sound's fields after its size member, in record order, with their C types.
SOUND_FIELDS = (
    ("wave_type", c_int32),
    ("base_freq", c_float),
    ("freq_limit", c_float),
    ("ramp", c_float),
    ("d_ramp", c_float),
    ("square_duty", c_float),
    ("duty_sweep", c_float),
    ("vibrato_strength", c_float),
    ("vibrato_speed", c_float),
    ("vibrato_delay", c_float),
    ("attack", c_float),
    ("sustain", c_float),
    ("decay", c_float),
    ("punch", c_float),
    ("lpf_resonance", c_float),
    ("lpf_freq", c_float),
    ("lpf_ramp", c_float),
    ("hpf_freq", c_float),
    ("hpf_ramp", c_float),
    ("phase_offset", c_float),
    ("phase_ramp", c_float),
    ("repeat_speed", c_float),
    ("arp_speed", c_float),
    ("arp_amount", c_float),
    ("super_sample", c_int32),
    ("pad_byte", c_int32),
)


class CSound(Structure):
    _fields_ = [("size", c_uint32)] + list(SOUND_FIELDS)


class CExportOptions(Structure):
    _fields_ = [
        ("size", c_uint32),
        ("container", c_int32),
        ("rate", c_uint32),
        ("sample_format", c_int32),
        ("has_peak", c_int32),
        ("peak_dbfs", c_double),
        ("fade_ms", c_double),
    ]


# What a code carries of the two fields the record holds in 32 bits: a signed byte and a byte.
NARROW_FIELDS = {"super_sample": (-128, 127), "pad_byte": (0, 255)}

CODE_LENGTH = 132
MAX_SAMPLES = 768000
MIN_PEAK_DBFS = -96.0
INT16 = 0
FLOAT32 = 1
COMPLAINT_SIZE = 256

# chirpel_option: the member of chirpel_export_options that chirpel_check_export_options names.
OPTION_CONTAINER = 2
OPTION_RATE = 3
OPTION_SAMPLE_FORMAT = 4
OPTION_PEAK = 6
OPTION_FADE = 7
# chirpel_container and chirpel_export_sample values.
WAV = 0
SAMPLE_S16 = 1
SAMPLE_F32 = 3

_SOUND_P = POINTER(CSound)
_U8_PP = POINTER(POINTER(c_uint8))

# chirpel_set_entry_fn and chirpel_set_problem_fn.
SET_ENTRY_FN = ctypes.CFUNCTYPE(None, c_void_p, c_char_p, _SOUND_P)
SET_PROBLEM_FN = ctypes.CFUNCTYPE(None, c_void_p, c_size_t, c_char_p)

# name: (result type, argument types)
_FUNCTIONS = {
    "chirpel_version": (c_char_p, []),
    "chirpel_strerror": (c_char_p, [c_int]),
    "chirpel_free": (None, [c_void_p]),
    "chirpel_default_sound": (c_int, [_SOUND_P]),
    "chirpel_decode": (c_int, [c_char_p, c_size_t, _SOUND_P]),
    "chirpel_decode_strict": (c_int, [c_char_p, c_size_t, _SOUND_P]),
    "chirpel_encode": (c_int, [_SOUND_P, POINTER(c_char), c_size_t, POINTER(c_size_t)]),
    "chirpel_render_wav_alloc": (c_int, [_SOUND_P, c_uint32, _U8_PP, POINTER(c_size_t)]),
    "chirpel_render_samples_alloc": (
        c_int, [_SOUND_P, c_uint32, c_uint32, c_int, POINTER(c_void_p), POINTER(c_size_t)]),
    "chirpel_render_scale": (c_int, [_SOUND_P, c_uint32, POINTER(c_float), POINTER(c_size_t)]),
    "chirpel_export_alloc": (
        c_int, [_SOUND_P, c_uint32, POINTER(CExportOptions), _U8_PP, POINTER(c_size_t)]),
    "chirpel_check_export_options": (
        c_int, [POINTER(CExportOptions), POINTER(c_int), POINTER(c_char), c_size_t,
                POINTER(c_size_t)]),
    "chirpel_voice_start": (c_int, [_SOUND_P, c_uint32, POINTER(c_void_p)]),
    "chirpel_voice_next": (c_int, [c_void_p, POINTER(c_float), c_size_t, POINTER(c_size_t)]),
    "chirpel_voice_done": (c_int, [c_void_p, POINTER(c_int)]),
    "chirpel_voice_free": (None, [c_void_p]),
    "chirpel_random": (c_int, [c_uint32, _SOUND_P, c_size_t]),
    "chirpel_preset": (c_int, [c_char_p, c_uint32, _SOUND_P, c_size_t]),
    "chirpel_mutate": (c_int, [_SOUND_P, c_uint32, _SOUND_P, c_size_t]),
    "chirpel_preset_name": (c_int, [c_size_t, POINTER(c_char_p)]),
    "chirpel_quantize": (c_int, [_SOUND_P, _SOUND_P]),
    "chirpel_random_locked": (c_int, [c_uint32, _SOUND_P, c_uint32, _SOUND_P, c_size_t]),
    "chirpel_mutate_locked": (c_int, [_SOUND_P, c_uint32, c_uint32, _SOUND_P, c_size_t]),
    "chirpel_lock_mask": (c_int, [c_char_p, POINTER(c_uint32)]),
    "chirpel_write_file": (c_int, [c_char_p, c_void_p, c_size_t, POINTER(c_int)]),
    "chirpel_set_read": (
        c_int, [c_char_p, SET_ENTRY_FN, SET_PROBLEM_FN, c_void_p, POINTER(c_int)]),
    "chirpel_container_named": (c_int, [c_char_p, POINTER(c_int)]),
    "chirpel_container_for_path": (c_int, [c_char_p, POINTER(c_int)]),
    "chirpel_container_name": (c_int, [c_size_t, POINTER(c_char_p), POINTER(c_char_p)]),
}


def _load() -> ctypes.CDLL:
    if not LIBRARY_PATH.is_file():
        raise ImportError(f"chirpel: the package's library {LIBRARY_PATH} is missing; "
                          "reinstall the package (pip install builds it)")
    library = ctypes.CDLL(str(LIBRARY_PATH))
    for name, (result, arguments) in _FUNCTIONS.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


lib = _load()


def new_sound() -> CSound:
    sound = CSound()
    sound.size = ctypes.sizeof(CSound)
    return sound
