"""The record: fields, codes, equality and the errors of bad values."""

import math
import pickle
import struct

import pytest

import chirpel

CODE = chirpel.preset("coin", 3).code


def test_code_round_trip_keeps_every_field():
    sound = chirpel.Sound.from_code(CODE)
    assert sound.code == CODE
    changed = sound.copy()
    changed.decay = 0.25
    changed.wave_type = 3
    again = chirpel.Sound.from_code(changed.code)
    assert again == changed and again != sound
    assert (again.decay, again.wave_type) == (0.25, 3)
    # copy is a copy, not the same record.
    assert sound.decay != 0.25


def test_fields_are_the_c_records_in_its_order():
    assert chirpel.FIELDS[0] == "wave_type" and chirpel.FIELDS[-2:] == ("super_sample", "pad_byte")
    assert len(chirpel.FIELDS) == 26 and "pad_byte" not in chirpel.LOCKABLE_FIELDS
    # Sound() is the record presets start from; keywords set fields of it.
    assert chirpel.Sound(attack=0.5) != chirpel.Sound()
    assert chirpel.Sound(attack=0.5).sustain == chirpel.Sound().sustain


def test_floats_are_stored_as_float32():
    sound = chirpel.Sound(base_freq=0.1)
    assert sound.base_freq == struct.unpack("<f", struct.pack("<f", 0.1))[0]
    assert chirpel.Sound.from_code(sound.code).base_freq == sound.base_freq


def test_equality_is_by_bits_and_repr_rebuilds_the_sound():
    sound = chirpel.random(4)
    sound.ramp = math.nan
    assert sound == sound.copy()  # the same NaN bits
    plus, minus = chirpel.Sound(punch=0.0), chirpel.Sound(punch=-0.0)
    assert plus != minus  # different codes
    rebuilt = eval(repr(sound), {"chirpel": chirpel, "float": float})
    assert rebuilt == sound
    with pytest.raises(TypeError):
        hash(sound)


@pytest.mark.parametrize("fields, error", [
    ({"colour": 1}, TypeError),
    ({"wave_type": 1.5}, TypeError),
    ({"wave_type": True}, TypeError),
    ({"attack": "0.5"}, TypeError),
])
def test_values_of_the_wrong_type_are_refused(fields, error):
    with pytest.raises(error):
        chirpel.Sound(**fields)


def short_id(value):
    # An integer of hundreds of digits would make an unreadable test name.
    return f"{len(str(value))}-digits" if isinstance(value, int) and abs(value) > 2**64 else None


@pytest.mark.parametrize("name, value", [
    # Past what a float32 holds, as a float and as integers too large for a double or not.
    ("decay", 1e300),
    ("base_freq", 2**200),
    ("base_freq", 10**400),
    ("punch", -(10**400)),
    # Past 32 bits, which ctypes would wrap into another value.
    ("wave_type", 2**31),
    ("super_sample", -(2**31) - 1),
    # Past the byte the code carries each in.
    ("super_sample", 128),
    ("super_sample", -129),
    ("super_sample", 300),
    ("pad_byte", 256),
    ("pad_byte", -1),
], ids=lambda value: short_id(value))
def test_a_value_no_record_carries_is_refused_at_assignment(name, value):
    sound = chirpel.preset("coin", 3)
    with pytest.raises(chirpel.ChirpelValueError, match=f"^{name} ") as raised:
        setattr(sound, name, value)
    assert raised.value.status == chirpel.Status.OUT_OF_DOMAIN
    # The sound is as it was, and still makes its code.
    assert sound == chirpel.Sound.from_code(CODE) and sound.code == CODE
    with pytest.raises(chirpel.ChirpelValueError, match=f"^{name} "):
        chirpel.Sound(**{name: value})


def test_the_ends_of_the_narrow_fields_are_carried():
    for fields in ({"super_sample": -128, "pad_byte": 0}, {"super_sample": 127, "pad_byte": 255}):
        sound = chirpel.Sound(**fields)
        again = chirpel.Sound.from_code(sound.code)
        assert (again.super_sample, again.pad_byte) == tuple(fields.values())


@pytest.mark.parametrize("text", ["", "not a code", CODE[:-1], CODE + "A", CODE.replace("A", "!", 1)])
def test_strict_decode_refuses_what_is_not_a_code(text):
    with pytest.raises(chirpel.ChirpelValueError) as raised:
        chirpel.Sound.from_code(text)
    assert raised.value.status == chirpel.Status.NOT_A_CODE
    assert str(raised.value) == chirpel.library_message(chirpel.Status.NOT_A_CODE)
    # Whole again after pickling, as an error from a worker process arrives.
    again = pickle.loads(pickle.dumps(raised.value))
    assert (type(again), again.status, str(again)) == (type(raised.value), raised.value.status,
                                                       str(raised.value))
    # Lenient decoding, as the window's paste, never fails.
    assert isinstance(chirpel.Sound.from_code(text, strict=False), chirpel.Sound)


def test_design_arguments_are_checked():
    assert chirpel.PRESETS == ("coin", "laser", "explosion", "powerup", "hit", "jump", "blip")
    with pytest.raises(chirpel.ChirpelValueError) as raised:
        chirpel.preset("cowbell", 1)
    assert raised.value.status == chirpel.Status.UNKNOWN_PRESET
    assert "cowbell" not in chirpel.PRESETS
    # A family's name in any case, as chirpel-cli takes it.
    assert chirpel.preset("Coin", 4) == chirpel.preset("coin", 4)
    with pytest.raises(chirpel.ChirpelValueError):
        chirpel.preset("coin\0laser", 1)
    with pytest.raises(ValueError, match="cannot lock 'pad_byte'"):
        chirpel.random(1, locks=["pad_byte"])
    with pytest.raises(ValueError, match="seed"):
        chirpel.random(2**32)
    with pytest.raises(ValueError, match="seed"):
        chirpel.mutate(chirpel.Sound(), -1)
    with pytest.raises(TypeError):
        chirpel.mutate(CODE, 1)


def test_locks_keep_fields_and_leave_the_draw_alone():
    base = chirpel.preset("hit", 8)
    locked = ("base_freq", "attack")
    free = chirpel.mutate(base, 3)
    held = chirpel.mutate(base, 3, locks=locked)
    # The free draw changes both, so the locks have something to hold.
    assert all(getattr(free, name) != getattr(base, name) for name in locked)
    assert all(getattr(held, name) == getattr(base, name) for name in locked)
    # The same seed gives the same unlocked fields with or without locks.
    for name in chirpel.FIELDS:
        if name not in locked:
            assert getattr(held, name) == getattr(free, name), name
