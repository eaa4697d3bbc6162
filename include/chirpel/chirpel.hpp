// Chirpel for C++ (17 or later): the C interface of chirpel.h with values, containers and
// exceptions. Everything here is inline over the C functions, so the library's binary interface
// stays the C one alone and this header can change without breaking it; a failure status becomes
// a chirpel::api::Error.
//
//   const chirpel::api::Sound coin = chirpel::api::presetSound("coin", 7);
//   const std::vector<std::uint8_t> wav = chirpel::api::renderWav(coin, 1);
//
//   chirpel::api::Voice voice(coin, 1);  // then, in the audio callback: voice.next(out, frames)
//
// Every function is reentrant, as its C counterpart is; a Voice belongs to one thread at a time.

#ifndef CHIRPEL_CHIRPEL_HPP
#define CHIRPEL_CHIRPEL_HPP

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "chirpel/chirpel.h"

namespace chirpel::api {

// One sound, the fields named as `chirpel-cli show` prints them. The domain is chirpel_sound's:
// superSample -128 to 127, padByte 0 to 255, anything in the rest. chirpel_sound's size member
// has no counterpart: toC sets it to this header's size, which the library checks.
struct Sound {
  std::int32_t waveType = 0;  // 0 square, 1 saw, 2 sine, 3 noise
  float baseFreq = 0;
  float freqLimit = 0;
  float ramp = 0;
  float dRamp = 0;
  float squareDuty = 0;
  float dutySweep = 0;
  float vibratoStrength = 0;
  float vibratoSpeed = 0;
  float vibratoDelay = 0;
  float attack = 0;
  float sustain = 0;
  float decay = 0;
  float punch = 0;
  float lpfResonance = 0;
  float lpfFreq = 0;
  float lpfRamp = 0;
  float hpfFreq = 0;
  float hpfRamp = 0;
  float phaseOffset = 0;
  float phaseRamp = 0;
  float repeatSpeed = 0;
  float arpSpeed = 0;
  float arpAmount = 0;
  std::int32_t superSample = 0;
  std::int32_t padByte = 0;
};

// A status other than CHIRPEL_OK, with chirpel_strerror's description.
class Error : public std::runtime_error {
 public:
  explicit Error(int status) : std::runtime_error(chirpel_strerror(status)), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

namespace detail {

inline void check(int status) {
  if (status != CHIRPEL_OK) throw Error(status);
}

// A record for the library to fill.
inline chirpel_sound blank() {
  chirpel_sound c = CHIRPEL_SOUND_INIT;
  return c;
}

}  // namespace detail

// The plain C record of sound, and back.
inline chirpel_sound toC(const Sound& s) {
  chirpel_sound c = detail::blank();
  c.wave_type = s.waveType;
  c.base_freq = s.baseFreq;
  c.freq_limit = s.freqLimit;
  c.ramp = s.ramp;
  c.d_ramp = s.dRamp;
  c.square_duty = s.squareDuty;
  c.duty_sweep = s.dutySweep;
  c.vibrato_strength = s.vibratoStrength;
  c.vibrato_speed = s.vibratoSpeed;
  c.vibrato_delay = s.vibratoDelay;
  c.attack = s.attack;
  c.sustain = s.sustain;
  c.decay = s.decay;
  c.punch = s.punch;
  c.lpf_resonance = s.lpfResonance;
  c.lpf_freq = s.lpfFreq;
  c.lpf_ramp = s.lpfRamp;
  c.hpf_freq = s.hpfFreq;
  c.hpf_ramp = s.hpfRamp;
  c.phase_offset = s.phaseOffset;
  c.phase_ramp = s.phaseRamp;
  c.repeat_speed = s.repeatSpeed;
  c.arp_speed = s.arpSpeed;
  c.arp_amount = s.arpAmount;
  c.super_sample = s.superSample;
  c.pad_byte = s.padByte;
  return c;
}

inline Sound fromC(const chirpel_sound& c) {
  Sound s;
  s.waveType = c.wave_type;
  s.baseFreq = c.base_freq;
  s.freqLimit = c.freq_limit;
  s.ramp = c.ramp;
  s.dRamp = c.d_ramp;
  s.squareDuty = c.square_duty;
  s.dutySweep = c.duty_sweep;
  s.vibratoStrength = c.vibrato_strength;
  s.vibratoSpeed = c.vibrato_speed;
  s.vibratoDelay = c.vibrato_delay;
  s.attack = c.attack;
  s.sustain = c.sustain;
  s.decay = c.decay;
  s.punch = c.punch;
  s.lpfResonance = c.lpf_resonance;
  s.lpfFreq = c.lpf_freq;
  s.lpfRamp = c.lpf_ramp;
  s.hpfFreq = c.hpf_freq;
  s.hpfRamp = c.hpf_ramp;
  s.phaseOffset = c.phase_offset;
  s.phaseRamp = c.phase_ramp;
  s.repeatSpeed = c.repeat_speed;
  s.arpSpeed = c.arp_speed;
  s.arpAmount = c.arp_amount;
  s.superSample = c.super_sample;
  s.padByte = c.pad_byte;
  return s;
}

// The version of the library loaded, "MAJOR.MINOR.PATCH".
inline std::string_view version() {
  return chirpel_version();
}

// The record every preset starts from.
inline Sound defaultSound() {
  chirpel_sound c = detail::blank();
  detail::check(chirpel_default_sound(&c));
  return fromC(c);
}

// Whether text is a sound code as written (132 characters, at most one line break after).
inline bool isWellFormedCode(std::string_view text) {
  return chirpel_check_code(text.data() ? text.data() : "", text.size()) == CHIRPEL_OK;
}

// Lenient, as the window's paste: never fails.
inline Sound decode(std::string_view text) {
  chirpel_sound c = detail::blank();
  detail::check(chirpel_decode(text.data() ? text.data() : "", text.size(), &c));
  return fromC(c);
}

// Throws Error(CHIRPEL_ERROR_NOT_A_CODE) unless text is well formed.
inline Sound decodeStrict(std::string_view text) {
  chirpel_sound c = detail::blank();
  detail::check(chirpel_decode_strict(text.data() ? text.data() : "", text.size(), &c));
  return fromC(c);
}

inline std::string encode(const Sound& sound) {
  const chirpel_sound c = toC(sound);
  char code[CHIRPEL_CODE_LENGTH + 1];
  std::size_t size = 0;
  detail::check(chirpel_encode(&c, code, sizeof code, &size));
  return std::string(code, size - 1);
}

// The WAV image that `chirpel-cli render --code CODE --seed SEED` writes.
inline std::vector<std::uint8_t> renderWav(const Sound& sound, std::uint32_t seed) {
  const chirpel_sound c = toC(sound);
  std::uint8_t* image = nullptr;
  std::size_t size = 0;
  detail::check(chirpel_render_wav_alloc(&c, seed, &image, &size));
  std::vector<std::uint8_t> bytes;
  try {
    bytes.assign(image, image + size);
  } catch (...) {
    chirpel_free(image);
    throw;
  }
  chirpel_free(image);
  return bytes;
}

// Every sample the voice generates, as chirpel_render_into gives them.
inline std::vector<float> renderSamples(const Sound& sound, std::uint32_t seed) {
  const chirpel_sound c = toC(sound);
  std::vector<float> samples(CHIRPEL_MAX_SAMPLES);
  std::size_t count = 0;
  detail::check(chirpel_render_into(&c, seed, samples.data(), samples.size(), &count));
  samples.resize(count);
  samples.shrink_to_fit();
  return samples;
}

// chirpel_render_into: writes the first min(capacity, n) samples and returns n, the length of the
// whole sound. Allocates nothing and takes no lock unless it throws, which it does only for a
// sound out of its domain or a null buffer with a capacity.
inline std::size_t renderInto(const Sound& sound, std::uint32_t seed, float* out,
                              std::size_t capacity) {
  const chirpel_sound c = toC(sound);
  std::size_t count = 0;
  const int status = chirpel_render_into(&c, seed, out, capacity, &count);
  if (status != CHIRPEL_ERROR_BUFFER_TOO_SMALL) detail::check(status);
  return count;
}

namespace detail {

// The allocated memory's contents as a vector, the memory given back whatever happens.
template <typename T>
std::vector<T> adopted(void* memory, std::size_t count) {
  std::vector<T> values;
  try {
    values.assign(static_cast<const T*>(memory), static_cast<const T*>(memory) + count);
  } catch (...) {
    chirpel_free(memory);
    throw;
  }
  chirpel_free(memory);
  return values;
}

}  // namespace detail

// The finished samples at rate (CHIRPEL_MIN_RATE to CHIRPEL_MAX_RATE), as T = std::int16_t or
// float: those of `chirpel-cli render --code CODE --seed SEED --rate RATE --bits 16` (or 32f).
template <typename T>
std::vector<T> renderFinished(const Sound& sound, std::uint32_t seed,
                              std::uint32_t rate = CHIRPEL_SAMPLE_RATE) {
  static_assert(std::is_same_v<T, std::int16_t> || std::is_same_v<T, float>,
                "finished samples are std::int16_t or float");
  const chirpel_sound c = toC(sound);
  const int type = std::is_same_v<T, float> ? CHIRPEL_FLOAT32 : CHIRPEL_INT16;
  void* samples = nullptr;
  std::size_t count = 0;
  detail::check(chirpel_render_samples_alloc(&c, seed, rate, type, &samples, &count));
  return detail::adopted<T>(samples, count);
}

// What the WAV image does to the raw samples (chirpel_render_scale).
struct RenderScale {
  float scale = 0;          // raw * scale is the image's sample as a fraction of full scale
  std::size_t trimmed = 0;  // raw samples the image keeps
};
inline RenderScale renderScale(const Sound& sound, std::uint32_t seed) {
  const chirpel_sound c = toC(sound);
  RenderScale result;
  detail::check(chirpel_render_scale(&c, seed, &result.scale, &result.trimmed));
  return result;
}

// A streaming voice of its own memory: the construction allocates and may throw; next and done
// then allocate nothing, take no lock, make no system call and never throw. Movable, not
// copyable; an audio thread may own one while another thread made it.
class Voice {
 public:
  Voice(const Sound& sound, std::uint32_t seed) {
    const chirpel_sound c = toC(sound);
    detail::check(chirpel_voice_start(&c, seed, &voice_));
  }
  Voice(Voice&& other) noexcept : voice_(other.voice_) { other.voice_ = nullptr; }
  Voice& operator=(Voice&& other) noexcept {
    if (this != &other) {
      chirpel_voice_free(voice_);
      voice_ = other.voice_;
      other.voice_ = nullptr;
    }
    return *this;
  }
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;
  ~Voice() { chirpel_voice_free(voice_); }

  // Up to n raw samples into out; fewer only once the sound has ended. A moved-from voice gives
  // none.
  std::size_t next(float* out, std::size_t n) noexcept {
    std::size_t written = 0;
    if (voice_ && (out || n == 0)) chirpel_voice_next(voice_, out, n, &written);
    return written;
  }
  // Whether the last sample has been given (a moved-from voice has none left).
  bool done() const noexcept {
    int done = 1;
    if (voice_) chirpel_voice_done(voice_, &done);
    return done != 0;
  }

 private:
  chirpel_voice* voice_ = nullptr;
};

// The options of `chirpel-cli render` for export in memory; the defaults give the WAV image.
struct ExportOptions {
  chirpel_container container = CHIRPEL_WAV;
  std::uint32_t rate = CHIRPEL_SAMPLE_RATE;
  chirpel_export_sample sampleFormat = CHIRPEL_SAMPLE_DEFAULT;
  bool hasPeak = false;  // false: the format's usual peak
  double peakDbfs = 0;   // the loudest sample in dBFS, CHIRPEL_MIN_PEAK_DBFS to 0, when hasPeak
  double fadeMs = 0;
};

// The whole file that `chirpel-cli render` writes with these options. Throws
// Error(CHIRPEL_ERROR_BAD_OPTION) for options it refuses.
inline std::vector<std::uint8_t> exportFile(const Sound& sound, std::uint32_t seed,
                                            const ExportOptions& options = {}) {
  const chirpel_sound c = toC(sound);
  chirpel_export_options o = CHIRPEL_EXPORT_OPTIONS_INIT;
  o.container = options.container;
  o.rate = options.rate;
  o.sample_format = options.sampleFormat;
  o.has_peak = options.hasPeak ? 1 : 0;
  o.peak_dbfs = options.peakDbfs;
  o.fade_ms = options.fadeMs;
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  detail::check(chirpel_export_alloc(&c, seed, &o, &bytes, &size));
  return detail::adopted<std::uint8_t>(bytes, size);
}

namespace detail {

template <typename Draw>
std::vector<Sound> drawn(std::size_t count, Draw draw) {
  std::vector<chirpel_sound> c(count, blank());
  check(draw(c.data(), count));
  std::vector<Sound> sounds;
  sounds.reserve(count);
  for (const chirpel_sound& one : c) sounds.push_back(fromC(one));
  return sounds;
}

}  // namespace detail

// count sounds from one random source seeded with seed: what `chirpel-cli random --seed SEED
// --count COUNT` prints.
inline std::vector<Sound> randomSounds(std::uint32_t seed, std::size_t count) {
  return detail::drawn(
      count, [&](chirpel_sound* out, std::size_t n) { return chirpel_random(seed, out, n); });
}
inline Sound randomSound(std::uint32_t seed) {
  return randomSounds(seed, 1).front();
}

// Throws Error(CHIRPEL_ERROR_UNKNOWN_PRESET) for a name that is not one of presetNames().
inline std::vector<Sound> presetSounds(std::string_view name, std::uint32_t seed,
                                       std::size_t count) {
  // The C function reads up to the first NUL, so "coin\0junk" would pass for coin.
  if (name.find('\0') != std::string_view::npos) throw Error(CHIRPEL_ERROR_UNKNOWN_PRESET);
  const std::string terminated(name);
  return detail::drawn(count, [&](chirpel_sound* out, std::size_t n) {
    return chirpel_preset(terminated.c_str(), seed, out, n);
  });
}
inline Sound presetSound(std::string_view name, std::uint32_t seed) {
  return presetSounds(name, seed, 1).front();
}

inline std::vector<std::string> presetNames() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < CHIRPEL_PRESET_COUNT; ++i) {
    const char* name = nullptr;
    detail::check(chirpel_preset_name(i, &name));
    names.emplace_back(name);
  }
  return names;
}

// Each a variation of input itself.
inline std::vector<Sound> mutatedSounds(const Sound& input, std::uint32_t seed, std::size_t count) {
  const chirpel_sound c = toC(input);
  return detail::drawn(
      count, [&](chirpel_sound* out, std::size_t n) { return chirpel_mutate(&c, seed, out, n); });
}
inline Sound mutatedSound(const Sound& input, std::uint32_t seed) {
  return mutatedSounds(input, seed, 1).front();
}

// sound brought into the values the designs give, as chirpel_quantize does.
inline Sound quantize(const Sound& sound) {
  const chirpel_sound in = toC(sound);
  chirpel_sound out = detail::blank();
  detail::check(chirpel_quantize(&in, &out));
  return fromC(out);
}

// The former name of quantize, kept through 0.x.
inline Sound toControls(const Sound& sound) {
  return quantize(sound);
}

}  // namespace chirpel::api

#endif  // CHIRPEL_CHIRPEL_HPP
