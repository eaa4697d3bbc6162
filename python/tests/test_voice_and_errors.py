"""Streaming, render options and their errors, and many threads at once."""

import io
import threading
import wave

import numpy
import pytest

import chirpel

LONGEST = chirpel.Sound(attack=1.0, sustain=1.0, decay=1.0, wave_type=3)


def stream(sound, sizes, seed=1):
    blocks = []
    with chirpel.Voice(sound, seed) as voice:
        index = 0
        while not voice.done:
            blocks.append(voice.next(sizes[index % len(sizes)]))
            index += 1
        assert len(voice.next(100)) == 0
    return numpy.concatenate(blocks)


def test_blocks_of_any_sizes_give_the_same_samples():
    sound = chirpel.preset("explosion", 4)
    whole = stream(sound, [1 << 20])
    for sizes in ([1], [7, 512, 3], [4096, 0, 1000]):
        assert stream(sound, sizes).tobytes() == whole.tobytes()
    assert numpy.concatenate(list(chirpel.Voice(sound))).tobytes() == whole.tobytes()
    # The noise follows the seed.
    assert stream(sound, [4096], seed=2).tobytes() != whole.tobytes()


def test_raw_samples_scaled_and_trimmed_are_the_finished_render():
    sound = chirpel.preset("laser", 11)
    raw = stream(sound, [1000], seed=6)
    scale, trimmed = sound.render_scale(seed=6)
    finished = sound.render(dtype="float32", seed=6)
    assert len(finished) == trimmed <= len(raw)
    numpy.testing.assert_allclose(finished, raw[:trimmed] * scale, rtol=0, atol=1e-6)


def test_a_closed_voice_refuses_more():
    voice = chirpel.Voice(chirpel.preset("blip", 1))
    assert len(voice.next(10)) == 10
    voice.close()
    voice.close()
    assert voice.done
    with pytest.raises(ValueError, match="closed"):
        voice.next(10)
    with pytest.raises(ValueError):
        chirpel.Voice(chirpel.Sound()).next(-1)
    with pytest.raises(chirpel.ChirpelValueError):
        chirpel.Voice(chirpel.Sound(pad_byte=300))


# Each refusal names the option as the caller wrote it, the value and the library's range.
@pytest.mark.parametrize("call, message", [
    (lambda s: s.render(rate=7999), "rate 7999 is outside 8000 to 192000"),
    (lambda s: s.render(rate=192001, dtype="float32"), "rate 192001 is outside 8000 to 192000"),
    (lambda s: s.render(rate=2**40), "rate 1099511627776 is outside 8000 to 192000"),
    (lambda s: s.render(rate=-1), "rate -1 is outside 8000 to 192000"),
    (lambda s: s.export_bytes(rate=7999), "rate 7999 is outside 8000 to 192000"),
    (lambda s: s.export_bytes(format="ogg", bits=16),
     "bits 16 does not apply to Ogg Vorbis, which is lossy and stores no sample format"),
    (lambda s: s.export_bytes(format="flac", bits="32f"),
     "bits '32f' cannot be stored in FLAC (it takes 8 16 24)"),
    (lambda s: s.export_bytes(peak=1), "peak 1 is above 0 dBFS"),
    (lambda s: s.export_bytes(peak=-96.01), "peak -96.01 is below -96 dBFS"),
    (lambda s: s.export_bytes(peak=-1e308), "peak -1e+308 is below -96 dBFS"),
    (lambda s: s.export_bytes(peak=float("-inf")), "peak -inf is not a finite number"),
    (lambda s: s.export_bytes(peak=float("nan")), "peak nan is not a finite number"),
    (lambda s: s.export_bytes(peak=10**400), "peak 10000000... (401 digits) is not a finite number"),
    (lambda s: s.export_bytes(fade=-1), "fade -1 is negative"),
    (lambda s: s.export_bytes(fade=float("inf")), "fade inf is not a finite number"),
])
def test_options_outside_what_the_calls_take_are_refused_by_name(call, message):
    with pytest.raises(chirpel.ChirpelValueError) as raised:
        call(chirpel.preset("coin", 1))
    assert str(raised.value) == message
    assert raised.value.status == chirpel.Status.BAD_OPTION and isinstance(raised.value, ValueError)


def test_the_lowest_peak_still_sounds():
    data = chirpel.preset("coin", 1).export_bytes(bits=16, peak=chirpel.MIN_PEAK_DBFS)
    with wave.open(io.BytesIO(data)) as file:
        samples = numpy.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
    assert numpy.abs(samples).max() == 1


@pytest.mark.parametrize("call", [
    lambda s: s.render(dtype="int32"),
    lambda s: s.export_bytes(format="mp3"),
    lambda s: s.export_bytes(bits=12),
    lambda s: s.export("sound.mp3"),
])
def test_options_no_format_has(call):
    with pytest.raises(ValueError):
        call(chirpel.preset("coin", 1))


def test_dtype_takes_numpy_types():
    sound = chirpel.preset("coin", 1)
    assert sound.render(dtype=numpy.float32).tobytes() == sound.render(dtype="float32").tobytes()
    assert sound.render(dtype=numpy.dtype("int16")).dtype == numpy.int16


def test_threads_at_once_give_the_results_of_one():
    sounds = [chirpel.preset(name, seed) for name in chirpel.PRESETS for seed in range(3)]
    sounds.append(LONGEST)
    expected = [(s.render(rate=48000).tobytes(), s.export_bytes(format="flac"),
                 stream(s, [333]).tobytes()) for s in sounds]
    results = {}
    errors = []

    def work(index):
        try:
            sound = sounds[index % len(sounds)]
            results[index] = (sound.render(rate=48000).tobytes(),
                              sound.export_bytes(format="flac"), stream(sound, [333]).tobytes())
        except BaseException as error:  # reported below, not lost in the thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(3 * len(sounds))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for index, result in results.items():
        assert result == expected[index % len(sounds)], index
    assert len(results) == len(threads)


def test_one_voice_shared_by_threads_gives_each_sample_once():
    sound = chirpel.preset("explosion", 4)
    whole = stream(sound, [4096])
    voice = chirpel.Voice(sound)
    pieces = []
    lock = threading.Lock()

    def pull():
        while True:
            block = voice.next(97)
            with lock:
                pieces.append(len(block))
            if len(block) < 97:
                return

    threads = [threading.Thread(target=pull) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    voice.close()
    assert sum(pieces) == len(whole)
