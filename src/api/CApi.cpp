// The library's C entry points over the core: argument checks, the conversion between the public
// record and the internal one, and a catch-all at each entry so that no exception reaches C. The
// renders, codes and designs are the very functions chirpel-cli runs, so results match it.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "chirpel/chirpel.h"
#include "design/Designs.h"
#include "design/Presets.h"
#include "design/Ranges.h"
#include "io/SoundCode.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"
#include "synth/SoundParams.h"
#include "synth/Voice.h"

namespace chirpel {
namespace {

static_assert(CHIRPEL_CODE_LENGTH == kSoundCodeLength);
static_assert(CHIRPEL_MAX_SAMPLES == kMaxGeneratedSamples);
static_assert(CHIRPEL_MAX_WAV_SIZE == kWavHeaderSize + 2 * kMaxKeptSamples);
static_assert(CHIRPEL_PRESET_COUNT == kPresets.size());

struct FieldPair {
  float chirpel_sound::*outer;
  float SoundParams::*inner;
};

// The float fields of both records, in record order.
constexpr FieldPair kFieldPairs[] = {
    {&chirpel_sound::base_freq, &SoundParams::baseFreq},
    {&chirpel_sound::freq_limit, &SoundParams::freqLimit},
    {&chirpel_sound::ramp, &SoundParams::ramp},
    {&chirpel_sound::d_ramp, &SoundParams::dRamp},
    {&chirpel_sound::square_duty, &SoundParams::squareDuty},
    {&chirpel_sound::duty_sweep, &SoundParams::dutySweep},
    {&chirpel_sound::vibrato_strength, &SoundParams::vibratoStrength},
    {&chirpel_sound::vibrato_speed, &SoundParams::vibratoSpeed},
    {&chirpel_sound::vibrato_delay, &SoundParams::vibratoDelay},
    {&chirpel_sound::attack, &SoundParams::attack},
    {&chirpel_sound::sustain, &SoundParams::sustain},
    {&chirpel_sound::decay, &SoundParams::decay},
    {&chirpel_sound::punch, &SoundParams::punch},
    {&chirpel_sound::lpf_resonance, &SoundParams::lpfResonance},
    {&chirpel_sound::lpf_freq, &SoundParams::lpfFreq},
    {&chirpel_sound::lpf_ramp, &SoundParams::lpfRamp},
    {&chirpel_sound::hpf_freq, &SoundParams::hpfFreq},
    {&chirpel_sound::hpf_ramp, &SoundParams::hpfRamp},
    {&chirpel_sound::phase_offset, &SoundParams::phaseOffset},
    {&chirpel_sound::phase_ramp, &SoundParams::phaseRamp},
    {&chirpel_sound::repeat_speed, &SoundParams::repeatSpeed},
    {&chirpel_sound::arp_speed, &SoundParams::arpSpeed},
    {&chirpel_sound::arp_amount, &SoundParams::arpAmount},
};
static_assert(std::size(kFieldPairs) == kFloatFieldCount);

// The one layout so far. A release that appends fields takes each earlier size as well, and
// reads and writes only the bytes a record's size covers.
bool sizeIsKnown(const chirpel_sound& sound) {
  return sound.size == sizeof(chirpel_sound);
}

// Nothing but the two narrow fields can hold a value the record cannot carry.
std::optional<SoundParams> toParams(const chirpel_sound& sound) {
  if (sound.super_sample < std::numeric_limits<int8_t>::min() ||
      sound.super_sample > std::numeric_limits<int8_t>::max())
    return std::nullopt;
  if (sound.pad_byte < 0 || sound.pad_byte > std::numeric_limits<uint8_t>::max())
    return std::nullopt;
  SoundParams params;
  params.waveType = sound.wave_type;
  for (const FieldPair& field : kFieldPairs) params.*field.inner = sound.*field.outer;
  params.superSample = int8_t(sound.super_sample);
  params.padByte = uint8_t(sound.pad_byte);
  return params;
}

chirpel_sound fromParams(const SoundParams& params) {
  chirpel_sound sound{};
  sound.size = sizeof sound;
  sound.wave_type = params.waveType;
  for (const FieldPair& field : kFieldPairs) sound.*field.outer = params.*field.inner;
  sound.super_sample = params.superSample;
  sound.pad_byte = params.padByte;
  return sound;
}

// Runs an entry point's body; whatever it throws becomes a status.
template <typename Body>
chirpel_status guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return CHIRPEL_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return CHIRPEL_ERROR_INTERNAL;
  }
}

// Fills out[0 .. count) one sound at a time from one random source, so that a large count needs
// no memory of its size.
template <typename Draw>
void drawInto(chirpel_sound* out, std::size_t count, Draw&& draw) {
  for (std::size_t done = 0; done < count; ++done) out[done] = fromParams(draw());
}

// The voice checks the processor once, behind a function-local static. Rendering one sample while
// the library loads keeps that first check, and the guard it takes, off the first audio thread.
[[maybe_unused]] const bool kVoiceChecked = [] {
  const SoundParams params = defaultRecord();
  PcgRandom random(0);
  Voice voice(params, random);
  voice.start();
  return voice.generateSample().has_value();
}();

}  // namespace
}  // namespace chirpel

using namespace chirpel;

extern "C" {

const char* chirpel_version(void) {
  return CHIRPEL_VERSION_STRING;
}

const char* chirpel_strerror(int status) {
  switch (status) {
    case CHIRPEL_OK:
      return "success";
    case CHIRPEL_ERROR_NULL_ARGUMENT:
      return "a pointer argument is NULL";
    case CHIRPEL_ERROR_BUFFER_TOO_SMALL:
      return "the buffer is too small; the size it needs has been written";
    case CHIRPEL_ERROR_NOT_A_CODE:
      return "the text is not a well-formed sound code";
    case CHIRPEL_ERROR_UNKNOWN_PRESET:
      return "no preset family has that name";
    case CHIRPEL_ERROR_OUT_OF_DOMAIN:
      return "a value is outside its domain (a field no sound record can carry, or an index past "
             "the end)";
    case CHIRPEL_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case CHIRPEL_ERROR_INTERNAL:
      return "an unexpected failure inside the library";
    case CHIRPEL_ERROR_BAD_SIZE:
      return "a record's size member is not one this library takes (set it to "
             "sizeof(chirpel_sound), as CHIRPEL_SOUND_INIT does)";
    default:
      return "unknown status";
  }
}

void chirpel_free(void* memory) {
  std::free(memory);
}

chirpel_status chirpel_default_sound(chirpel_sound* out) {
  if (!out) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*out)) return CHIRPEL_ERROR_BAD_SIZE;
  *out = fromParams(defaultRecord());
  return CHIRPEL_OK;
}

chirpel_status chirpel_decode(const char* text, size_t length, chirpel_sound* out) {
  if (!text || !out) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*out)) return CHIRPEL_ERROR_BAD_SIZE;
  return guarded([&] {
    *out = fromParams(decodeSoundCode(std::string_view(text, length)));
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_check_code(const char* text, size_t length) {
  if (!text) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return isWellFormedSoundCode(std::string_view(text, length)) ? CHIRPEL_OK
                                                               : CHIRPEL_ERROR_NOT_A_CODE;
}

chirpel_status chirpel_decode_strict(const char* text, size_t length, chirpel_sound* out) {
  if (!text || !out) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*out)) return CHIRPEL_ERROR_BAD_SIZE;
  if (!isWellFormedSoundCode(std::string_view(text, length))) return CHIRPEL_ERROR_NOT_A_CODE;
  return chirpel_decode(text, length, out);
}

chirpel_status chirpel_encode(const chirpel_sound* sound, char* out, size_t capacity,
                              size_t* size) {
  if (!sound || !size || (!out && capacity > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*sound)) return CHIRPEL_ERROR_BAD_SIZE;
  const std::optional<SoundParams> params = toParams(*sound);
  if (!params) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  return guarded([&] {
    const std::string code = encodeSoundCode(*params);
    *size = code.size() + 1;
    if (capacity < *size) return CHIRPEL_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(out, code.c_str(), *size);
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_render_wav(const chirpel_sound* sound, uint32_t seed, uint8_t* out,
                                  size_t capacity, size_t* size) {
  if (!sound || !size || (!out && capacity > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*sound)) return CHIRPEL_ERROR_BAD_SIZE;
  const std::optional<SoundParams> params = toParams(*sound);
  if (!params) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  return guarded([&] {
    PcgRandom random(seed);
    const WavImage image = renderWav(*params, random);
    *size = image.size();
    if (capacity < image.size()) return CHIRPEL_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(out, image.data(), image.size());
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_render_wav_alloc(const chirpel_sound* sound, uint32_t seed, uint8_t** out,
                                        size_t* size) {
  if (!sound || !out || !size) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*sound)) return CHIRPEL_ERROR_BAD_SIZE;
  const std::optional<SoundParams> params = toParams(*sound);
  if (!params) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  return guarded([&] {
    PcgRandom random(seed);
    const WavImage image = renderWav(*params, random);
    auto* memory = static_cast<uint8_t*>(std::malloc(image.size()));
    if (!memory) return CHIRPEL_ERROR_OUT_OF_MEMORY;
    std::memcpy(memory, image.data(), image.size());
    *out = memory;
    *size = image.size();
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_render_into(const chirpel_sound* sound, uint32_t seed, float* out,
                                   size_t capacity, size_t* count) {
  if (!sound || !count || (!out && capacity > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*sound)) return CHIRPEL_ERROR_BAD_SIZE;
  const std::optional<SoundParams> params = toParams(*sound);
  if (!params) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  // generateSamples' loop, storing into the caller's buffer instead of a vector: the voice itself
  // and the random source live on this stack frame and allocate nothing.
  PcgRandom random(seed);
  Voice voice(*params, random);
  voice.start();
  std::size_t generated = 0;
  while (generated < kMaxGeneratedSamples) {
    const std::optional<float> sample = voice.generateSample();
    if (!sample) break;
    if (generated < capacity) out[generated] = *sample;
    ++generated;
  }
  *count = generated;
  return generated <= capacity ? CHIRPEL_OK : CHIRPEL_ERROR_BUFFER_TOO_SMALL;
}

chirpel_status chirpel_random(uint32_t seed, chirpel_sound* out, size_t count) {
  if (!out && count > 0) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (count > 0 && !sizeIsKnown(out[0])) return CHIRPEL_ERROR_BAD_SIZE;
  return guarded([&] {
    PcgRandom random(seed);
    drawInto(out, count, [&] { return randomSound(random); });
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_preset(const char* name, uint32_t seed, chirpel_sound* out, size_t count) {
  if (!name || (!out && count > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  const Preset* preset = findPreset(name);
  if (!preset) return CHIRPEL_ERROR_UNKNOWN_PRESET;
  if (count > 0 && !sizeIsKnown(out[0])) return CHIRPEL_ERROR_BAD_SIZE;
  return guarded([&] {
    PcgRandom random(seed);
    drawInto(out, count, [&] { return presetSound(*preset, random); });
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_mutate(const chirpel_sound* input, uint32_t seed, chirpel_sound* out,
                              size_t count) {
  if (!input || (!out && count > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*input) || (count > 0 && !sizeIsKnown(out[0]))) return CHIRPEL_ERROR_BAD_SIZE;
  // A copy, since out may overlap input.
  const std::optional<SoundParams> params = toParams(*input);
  if (!params) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  return guarded([&] {
    PcgRandom random(seed);
    drawInto(out, count, [&] { return mutatedSound(*params, random); });
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_preset_name(size_t index, const char** name) {
  if (!name) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (index >= kPresets.size()) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  // The names are string literals, so they end in a NUL.
  *name = kPresets[index].name.data();
  return CHIRPEL_OK;
}

chirpel_status chirpel_quantize(const chirpel_sound* in, chirpel_sound* out) {
  if (!in || !out) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*in) || !sizeIsKnown(*out)) return CHIRPEL_ERROR_BAD_SIZE;
  std::optional<SoundParams> params = toParams(*in);
  if (!params) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  *out = fromParams(quantized(*params));
  return CHIRPEL_OK;
}

chirpel_status chirpel_to_controls(const chirpel_sound* in, chirpel_sound* out) {
  return chirpel_quantize(in, out);
}

}  // extern "C"
