"""Every result equals chirpel-cli's for the same code and seed, byte for byte."""

import json
import re

import pytest

import chirpel
from conftest import wav_data

# Sounds of every wave type, noise included, so the seed matters.
SOUNDS = [("coin", 3), ("explosion", 4), ("laser", 11), ("blip", 2)]


@pytest.mark.parametrize("family, seed", SOUNDS)
def test_wav_is_the_cli_default_render(family, seed, cli_file):
    sound = chirpel.preset(family, seed)
    assert sound.wav(seed=5) == cli_file(sound.code, "a.wav", "--seed", "5")
    # The default seed is the CLI's too.
    assert sound.wav() == cli_file(sound.code, "b.wav")


@pytest.mark.parametrize("rate", [8000, 22050, 44100, 48000, 192000])
@pytest.mark.parametrize("dtype, bits", [("int16", "16"), ("float32", "32f")])
def test_render_is_the_cli_file_data(rate, dtype, bits, cli_file):
    sound = chirpel.preset("explosion", 4)
    samples = sound.render(rate=rate, dtype=dtype, seed=9)
    data = wav_data(cli_file(sound.code, "out.wav", "--rate", str(rate), "--bits", bits,
                             "--seed", "9"))
    assert samples.dtype.name == dtype
    assert samples.tobytes() == data


@pytest.mark.parametrize("options, arguments", [
    ({}, []),
    ({"bits": 8}, ["--bits", "8"]),
    ({"bits": 24, "rate": 96000}, ["--bits", "24", "--rate", "96000"]),
    ({"bits": "32f", "peak": -3.0}, ["--bits", "32f", "--peak", "-3"]),
    ({"format": "flac", "fade": 40.0}, ["--format", "flac", "--fade", "40"]),
    ({"format": "flac", "bits": 24, "rate": 48000}, ["--format", "flac", "--bits", "24",
                                                     "--rate", "48000"]),
    ({"format": "ogg"}, ["--format", "ogg"]),
    ({"format": "ogg", "rate": 22050, "peak": -1.5}, ["--format", "ogg", "--rate", "22050",
                                                      "--peak", "-1.5"]),
])
def test_export_bytes_are_the_cli_file(options, arguments, cli_file):
    sound = chirpel.preset("laser", 11)
    assert sound.export_bytes(seed=2, **options) == cli_file(sound.code, "out", "--seed", "2",
                                                             *arguments)


@pytest.mark.parametrize("name", ["sound.wav", "sound.flac", "sound.ogg", "sound.oga"])
def test_export_takes_the_format_from_the_extension(name, tmp_path, cli_file):
    sound = chirpel.preset("powerup", 6)
    sound.export(tmp_path / name, rate=32000)
    assert (tmp_path / name).read_bytes() == cli_file(sound.code, "cli-" + name, "--rate",
                                                      "32000")


def camel(name):
    return re.sub(r"_([a-z])", lambda match: match.group(1).upper(), name)


def test_designs_are_the_cli_codes(run_cli):
    base = chirpel.preset("hit", 8)
    locks = ["wave_type", "base_freq", "sustain", "super_sample"]
    cli_locks = ",".join(camel(name) for name in locks)
    odd = chirpel.Sound(wave_type=7, base_freq=0.123456, sustain=3.5, super_sample=2)
    cases = [
        (chirpel.random(17), ["random", "--seed", "17"]),
        (chirpel.random(17, locks=locks, base=base),
         ["random", "--seed", "17", "--lock", cli_locks, "--base-code", base.code]),
        # Without a base, locked fields keep the default sound's values, as the CLI's do.
        (chirpel.random(17, locks="attack"), ["random", "--seed", "17", "--lock", "attack"]),
        # A base outside the controls' values: locked fields come back as the controls show it.
        (chirpel.random(17, locks=locks, base=odd),
         ["random", "--seed", "17", "--lock", cli_locks, "--base-code", odd.code]),
        (chirpel.preset("jump", 21), ["preset", "jump", "--seed", "21"]),
        (chirpel.mutate(base, 5), ["mutate", "--seed", "5", "--code", base.code]),
        (chirpel.mutate(base, 5, locks=locks),
         ["mutate", "--seed", "5", "--code", base.code, "--lock", cli_locks]),
    ]
    for sound, arguments in cases:
        assert sound.code == run_cli(*arguments).strip(), arguments


def test_fields_are_those_chirpel_cli_shows(run_cli):
    # Every field distinct, so that two names swapped in the record's table would show.
    sound = chirpel.Sound(**{name: index for index, name in enumerate(chirpel.FIELDS)})
    sound.base_freq, sound.pad_byte = 0.5, 7
    shown = json.loads(run_cli("show", "--json", "--code", sound.code))
    assert list(shown) == [camel(name) for name in chirpel.FIELDS]
    for name in chirpel.FIELDS:
        assert shown[camel(name)] == pytest.approx(getattr(sound, name), rel=1e-7), name
