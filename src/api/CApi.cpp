// The library's C entry points over the core: argument checks, the conversion between the public
// record and the internal one, and a catch-all at each entry so that no exception reaches C. The
// renders, codes and designs are the very functions chirpel-cli runs, so results match it.

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "chirpel/chirpel.h"
#include "design/Designs.h"
#include "design/Locks.h"
#include "design/Presets.h"
#include "design/Ranges.h"
#ifndef CHIRPEL_WEB
// The web build has no export libraries and no file system of its own (web/package).
#include "io/AudioExport.h"
#include "io/Files.h"
#endif
#include "io/ExportFormat.h"
#include "io/SoundCode.h"
#ifndef CHIRPEL_WEB
#include "io/SoundSet.h"
#endif
#include "synth/RandomSource.h"
#include "synth/Render.h"
#include "synth/SoundParams.h"
#include "synth/Voice.h"
#include "synth/WavImage.h"

namespace chirpel {
namespace {

static_assert(CHIRPEL_CODE_LENGTH == kSoundCodeLength);
static_assert(CHIRPEL_MAX_SAMPLES == kMaxGeneratedSamples);
static_assert(CHIRPEL_MAX_WAV_SIZE == kWavHeaderSize + 2 * kMaxKeptSamples);
static_assert(CHIRPEL_PRESET_COUNT == kPresets.size());
static_assert(CHIRPEL_LOCKABLE_FIELDS == FieldLocks::kCount);

// The C record's members, in the order of kSoundFields: an int32_t for every field that is not
// a float, so that a value the field cannot carry is refused rather than wrapped.
struct CField {
  const char* name;
  float chirpel_sound::*real;
  int32_t chirpel_sound::*integer;
};
#define CHIRPEL_FLOAT_FIELD(name) \
  { #name, &chirpel_sound::name, nullptr }
#define CHIRPEL_INT_FIELD(name) \
  { #name, nullptr, &chirpel_sound::name }
constexpr CField kCFields[] = {
    CHIRPEL_INT_FIELD(wave_type),       CHIRPEL_FLOAT_FIELD(base_freq),
    CHIRPEL_FLOAT_FIELD(freq_limit),    CHIRPEL_FLOAT_FIELD(ramp),
    CHIRPEL_FLOAT_FIELD(d_ramp),        CHIRPEL_FLOAT_FIELD(square_duty),
    CHIRPEL_FLOAT_FIELD(duty_sweep),    CHIRPEL_FLOAT_FIELD(vibrato_strength),
    CHIRPEL_FLOAT_FIELD(vibrato_speed), CHIRPEL_FLOAT_FIELD(vibrato_delay),
    CHIRPEL_FLOAT_FIELD(attack),        CHIRPEL_FLOAT_FIELD(sustain),
    CHIRPEL_FLOAT_FIELD(decay),         CHIRPEL_FLOAT_FIELD(punch),
    CHIRPEL_FLOAT_FIELD(lpf_resonance), CHIRPEL_FLOAT_FIELD(lpf_freq),
    CHIRPEL_FLOAT_FIELD(lpf_ramp),      CHIRPEL_FLOAT_FIELD(hpf_freq),
    CHIRPEL_FLOAT_FIELD(hpf_ramp),      CHIRPEL_FLOAT_FIELD(phase_offset),
    CHIRPEL_FLOAT_FIELD(phase_ramp),    CHIRPEL_FLOAT_FIELD(repeat_speed),
    CHIRPEL_FLOAT_FIELD(arp_speed),     CHIRPEL_FLOAT_FIELD(arp_amount),
    CHIRPEL_INT_FIELD(super_sample),    CHIRPEL_INT_FIELD(pad_byte),
};
#undef CHIRPEL_FLOAT_FIELD
#undef CHIRPEL_INT_FIELD

// Each member is the field table's row of the same place: same name, float for float.
constexpr bool cFieldsMatchTheTable() {
  if (std::size(kCFields) != kSoundFieldCount) return false;
  for (std::size_t i = 0; i < kSoundFieldCount; ++i) {
    if (std::string_view(kCFields[i].name) != kSoundFields[i].cName) return false;
    if ((kSoundFields[i].kind == FieldKind::kFloat) != (kCFields[i].real != nullptr)) return false;
  }
  return true;
}
static_assert(cFieldsMatchTheTable(), "chirpel_sound and kSoundFields list different fields");
static_assert(sizeof(chirpel_sound) == 4 + 4 * kSoundFieldCount);

// The values a C member may hold for a field of each kind: what the image carries.
bool fits(FieldKind kind, int32_t value) {
  switch (kind) {
    case FieldKind::kInt8:
      return value >= std::numeric_limits<int8_t>::min() &&
             value <= std::numeric_limits<int8_t>::max();
    case FieldKind::kUInt8:
      return value >= 0 && value <= std::numeric_limits<uint8_t>::max();
    case FieldKind::kInt32:
    case FieldKind::kFloat:
      return true;
  }
  return false;
}

// The one layout so far. A release that appends fields takes each earlier size as well, and
// reads and writes only the bytes a record's size covers.
bool sizeIsKnown(const chirpel_sound& sound) {
  return sound.size == sizeof(chirpel_sound);
}

// Nothing but a narrow field can hold a value the record cannot carry.
std::optional<SoundParams> toParams(const chirpel_sound& sound) {
  SoundParams params;
  for (std::size_t i = 0; i < kSoundFieldCount; ++i) {
    const SoundField& field = kSoundFields[i];
    if (kCFields[i].real) {
      params.*field.floatMember = sound.*kCFields[i].real;
      continue;
    }
    const int32_t value = sound.*kCFields[i].integer;
    if (!fits(field.kind, value)) return std::nullopt;
    setFieldBits(params, field, uint32_t(value));
  }
  return params;
}

chirpel_sound fromParams(const SoundParams& params) {
  chirpel_sound sound{};
  sound.size = sizeof sound;
  for (std::size_t i = 0; i < kSoundFieldCount; ++i) {
    const SoundField& field = kSoundFields[i];
    if (kCFields[i].real)
      sound.*kCFields[i].real = params.*field.floatMember;
    else
      sound.*kCFields[i].integer = int32_t(fieldValue(params, field));
  }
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

// The checks every render does of its record: a NULL record is the caller's to report.
chirpel_status checkedParams(const chirpel_sound& sound, std::optional<SoundParams>& params) {
  if (!sizeIsKnown(sound)) return CHIRPEL_ERROR_BAD_SIZE;
  params = toParams(sound);
  return params ? CHIRPEL_OK : CHIRPEL_ERROR_OUT_OF_DOMAIN;
}

#ifndef CHIRPEL_WEB
bool rateIsOffered(uint32_t rate) {
  return rate >= uint32_t(ExportFormat::kMinRate) && rate <= uint32_t(ExportFormat::kMaxRate);
}
#endif

// The container and sample format of the public options, by their values there.
constexpr Container kContainers[] = {Container::kWav, Container::kFlac, Container::kOgg};
constexpr SampleFormat kSampleFormats[] = {SampleFormat::kU8, SampleFormat::kS16,
                                           SampleFormat::kS24, SampleFormat::kF32};
static_assert(CHIRPEL_WAV == 0 && CHIRPEL_FLAC == 1 && CHIRPEL_OGG == 2);
static_assert(CHIRPEL_SAMPLE_U8 == 0 && CHIRPEL_SAMPLE_S16 == 1 && CHIRPEL_SAMPLE_S24 == 2 &&
              CHIRPEL_SAMPLE_F32 == 3);
static_assert(CHIRPEL_MIN_RATE == ExportFormat::kMinRate &&
              CHIRPEL_MAX_RATE == ExportFormat::kMaxRate);
static_assert(CHIRPEL_MIN_PEAK_DBFS == kMinPeakDbfs);

// What is wrong with one member of the options: which, and what, worded to follow its value.
struct OptionProblem {
  chirpel_option option;
  std::string complaint;
};

chirpel_option optionOf(FormatField field) {
  switch (field) {
    case FormatField::kContainer:
      return CHIRPEL_OPTION_CONTAINER;
    case FormatField::kSampleFormat:
      return CHIRPEL_OPTION_SAMPLE_FORMAT;
    case FormatField::kRate:
      return CHIRPEL_OPTION_RATE;
    case FormatField::kPeak:
      return CHIRPEL_OPTION_PEAK;
    case FormatField::kFade:
      return CHIRPEL_OPTION_FADE;
  }
  return CHIRPEL_OPTION_NONE;
}

// The export's format for the options, or what is wrong with them: a value that is not one the
// options take, or a format the export refuses, in the export's own words.
std::variant<ExportFormat, OptionProblem> toFormat(const chirpel_export_options& options) {
  if (options.size != sizeof(chirpel_export_options))
    return OptionProblem{CHIRPEL_OPTION_SIZE, "is not sizeof(chirpel_export_options), " +
                                                  std::to_string(sizeof(chirpel_export_options))};
  if (options.container < 0 || options.container >= int32_t(std::size(kContainers)))
    return OptionProblem{CHIRPEL_OPTION_CONTAINER, "is not a chirpel_container, 0 to " +
                                                       std::to_string(std::size(kContainers) - 1)};
  if (options.sample_format < CHIRPEL_SAMPLE_DEFAULT ||
      options.sample_format >= int32_t(std::size(kSampleFormats)))
    return OptionProblem{
        CHIRPEL_OPTION_SAMPLE_FORMAT,
        "is not a chirpel_export_sample, -1 to " + std::to_string(std::size(kSampleFormats) - 1)};
  if (options.has_peak != 0 && options.has_peak != 1)
    return OptionProblem{CHIRPEL_OPTION_HAS_PEAK, "is neither 0 nor 1"};
  ExportFormat format;
  format.container = kContainers[options.container];
  // A rate past an int is past every range as well, which the check then words.
  format.rate = int(std::min<uint32_t>(options.rate, uint32_t(INT_MAX)));
  if (options.sample_format != CHIRPEL_SAMPLE_DEFAULT)
    format.sampleFormat = kSampleFormats[options.sample_format];
  if (options.has_peak) format.peakDbfs = options.peak_dbfs;
  format.fadeMs = options.fade_ms;
  if (std::optional<FormatProblem> problem = checkExportFormat(format))
    return OptionProblem{optionOf(problem->field), std::move(problem->complaint)};
  return format;
}

#ifndef CHIRPEL_WEB
// The finished samples of the record at the rate, of the type, once all three are checked; the one
// failure left then is the resampler's own, which is internal.
chirpel_status finish(const chirpel_sound& sound, uint32_t seed, uint32_t rate, int type,
                      FinishedSamples& finished) {
  std::optional<SoundParams> params;
  if (const chirpel_status status = checkedParams(sound, params)) return status;
  if (!rateIsOffered(rate) || (type != CHIRPEL_INT16 && type != CHIRPEL_FLOAT32))
    return CHIRPEL_ERROR_BAD_OPTION;
  PcgRandom random(seed);
  ExportFormat format;
  format.rate = int(rate);
  format.sampleFormat = type == CHIRPEL_FLOAT32 ? SampleFormat::kF32 : SampleFormat::kS16;
  finished = finishedSamples(generateSamples(*params, random), format);
  return finished.error.empty() ? CHIRPEL_OK : CHIRPEL_ERROR_INTERNAL;
}

// The file of the record in the options' format, once both are checked.
chirpel_status exported(const chirpel_sound& sound, uint32_t seed,
                        const chirpel_export_options& options, ExportedSound& file) {
  std::optional<SoundParams> params;
  if (const chirpel_status status = checkedParams(sound, params)) return status;
  const std::variant<ExportFormat, OptionProblem> format = toFormat(options);
  if (!std::holds_alternative<ExportFormat>(format)) return CHIRPEL_ERROR_BAD_OPTION;
  PcgRandom random(seed);
  // The code goes with the file, as chirpel-cli writes it; the library is given no name.
  file = exportSound(generateSamples(*params, random), std::get<ExportFormat>(format),
                     SoundTags{{}, encodeSoundCode(*params)});
  return file.error.empty() ? CHIRPEL_OK : CHIRPEL_ERROR_ENCODING;
}

// Where the finished samples of the type lie, and how many there are.
std::pair<const void*, std::size_t> dataOf(const FinishedSamples& finished, int type) {
  if (type == CHIRPEL_FLOAT32) return {finished.float32.data(), finished.float32.size()};
  return {finished.int16.data(), finished.int16.size()};
}

std::size_t sampleSize(int type) {
  return type == CHIRPEL_FLOAT32 ? sizeof(float) : sizeof(int16_t);
}
#endif  // CHIRPEL_WEB

// The voice checks the processor once, behind a function-local static. Rendering one sample while
// the library loads keeps that first check, and the guard it takes, off the first audio thread.
[[maybe_unused]] const bool kVoiceChecked = [] {
  const SoundParams params = defaultRecord();
  PcgRandom random(0);
  Voice voice(params, random);
  voice.start();
  return voice.generateSample().has_value();
}();

// The public value of a container, as chirpel_export_options holds it.
std::optional<int> containerIndex(std::optional<Container> container) {
  for (std::size_t i = 0; container && i < std::size(kContainers); ++i)
    if (kContainers[i] == *container) return int(i);
  return std::nullopt;
}

// The locks of a chirpel_random_locked mask: bit i is lock i, which is the record's field i.
std::optional<FieldLocks> locksOfMask(uint32_t mask) {
  static_assert(FieldLocks::kCount < 32);
  if (mask >> FieldLocks::kCount) return std::nullopt;
  FieldLocks locks;
  for (std::size_t i = 0; i < FieldLocks::kCount; ++i) locks.setLocked(i, (mask >> i) & 1);
  return locks;
}

// Lock i is the C record's field of the same place, since only the last field is not lockable.
constexpr bool locksLeadTheTable() {
  for (std::size_t i = 0; i < kSoundFieldCount; ++i)
    if (kSoundFields[i].lockable != (i < FieldLocks::kCount)) return false;
  return true;
}
static_assert(locksLeadTheTable());

#ifndef CHIRPEL_WEB
void tellSet(const SoundSet& set, chirpel_set_entry_fn entry, chirpel_set_problem_fn problem,
             void* context) {
  if (entry)
    for (std::size_t i = 0; i < set.size(); ++i) {
      const chirpel_sound sound = fromParams(decodeSoundCode(set[i].code));
      entry(context, set[i].name.c_str(), &sound);
    }
  if (problem)
    for (const SetProblem& line : set.problems()) problem(context, line.line, line.why.c_str());
}
#endif  // CHIRPEL_WEB

}  // namespace
}  // namespace chirpel

// A streaming voice: the record and the random source that the synthesizer's voice keeps
// references to, laid out with it so that the voice owns all it reads, and the count that holds
// it to the renders' cap. One sample is generated ahead, so that done is known as soon as the
// last sample has been given rather than at the next call.
struct chirpel_voice {
  chirpel_voice(const chirpel::SoundParams& record, uint32_t seed, bool allocated)
      : params(record), random(seed), voice(params, random), owned(allocated) {
    voice.start();
    ahead = generateAhead();
  }

  bool generateAhead() {
    if (generated >= chirpel::kMaxGeneratedSamples || !voice.nextSample(next)) return false;
    ++generated;
    return true;
  }

  std::size_t pull(float* out, std::size_t n) {
    std::size_t written = 0;
    while (written < n && ahead) {
      out[written++] = next;
      // The rest of the block in one pass, short of the cap, then the sample after it.
      const std::size_t room = chirpel::kMaxGeneratedSamples - generated;
      const std::size_t wanted = std::min(n - written, room);
      const std::size_t made = voice.renderBlock(out + written, wanted);
      generated += made;
      written += made;
      ahead = made == wanted && generateAhead();
    }
    return written;
  }

  const chirpel::SoundParams params;
  chirpel::PcgRandom random;
  chirpel::Voice voice;
  const bool owned;
  std::size_t generated = 0;
  float next = 0;
  bool ahead = false;
};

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
    case CHIRPEL_ERROR_BAD_OPTION:
      return "a rate, sample type or export option is outside what the call takes (or the "
             "options' size member is not sizeof(chirpel_export_options))";
    case CHIRPEL_ERROR_ENCODING:
      return "the audio file library could not encode the sound in that format";
    case CHIRPEL_ERROR_FILE:
      return "a file could not be read or written";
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

#ifndef CHIRPEL_WEB
chirpel_status chirpel_render_samples(const chirpel_sound* sound, uint32_t seed, uint32_t rate,
                                      int type, void* out, size_t capacity, size_t* needed) {
  if (!sound || !needed || (!out && capacity > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    FinishedSamples finished;
    if (const chirpel_status status = finish(*sound, seed, rate, type, finished)) return status;
    const auto [data, count] = dataOf(finished, type);
    *needed = count;
    if (capacity < count) return CHIRPEL_ERROR_BUFFER_TOO_SMALL;
    if (count > 0) std::memcpy(out, data, count * sampleSize(type));
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_render_samples_alloc(const chirpel_sound* sound, uint32_t seed,
                                            uint32_t rate, int type, void** out, size_t* count) {
  if (!sound || !out || !count) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    FinishedSamples finished;
    if (const chirpel_status status = finish(*sound, seed, rate, type, finished)) return status;
    const auto [data, samples] = dataOf(finished, type);
    // Never malloc(0), which may give NULL: an empty sound is still memory to give back.
    void* memory = std::malloc(std::max<std::size_t>(1, samples * sampleSize(type)));
    if (!memory) return CHIRPEL_ERROR_OUT_OF_MEMORY;
    if (samples > 0) std::memcpy(memory, data, samples * sampleSize(type));
    *out = memory;
    *count = samples;
    return CHIRPEL_OK;
  });
}
#endif  // CHIRPEL_WEB

size_t chirpel_voice_size(void) {
  return sizeof(chirpel_voice);
}

size_t chirpel_voice_alignment(void) {
  return alignof(chirpel_voice);
}

chirpel_status chirpel_voice_start(const chirpel_sound* sound, uint32_t seed,
                                   chirpel_voice** voice) {
  if (!sound || !voice) return CHIRPEL_ERROR_NULL_ARGUMENT;
  std::optional<SoundParams> params;
  if (const chirpel_status status = checkedParams(*sound, params)) return status;
  return guarded([&] {
    *voice = new chirpel_voice(*params, seed, true);
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_voice_start_in(const chirpel_sound* sound, uint32_t seed, void* memory,
                                      size_t size, chirpel_voice** voice) {
  if (!sound || !memory || !voice) return CHIRPEL_ERROR_NULL_ARGUMENT;
  std::optional<SoundParams> params;
  if (const chirpel_status status = checkedParams(*sound, params)) return status;
  if (size < sizeof(chirpel_voice) ||
      reinterpret_cast<std::uintptr_t>(memory) % alignof(chirpel_voice) != 0)
    return CHIRPEL_ERROR_BAD_OPTION;
  // The voice's construction allocates nothing and throws nothing.
  *voice = new (memory) chirpel_voice(*params, seed, false);
  return CHIRPEL_OK;
}

chirpel_status chirpel_voice_next(chirpel_voice* voice, float* out, size_t n, size_t* written) {
  if (!voice || !written || (!out && n > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  *written = voice->pull(out, n);
  return CHIRPEL_OK;
}

chirpel_status chirpel_voice_done(const chirpel_voice* voice, int* done) {
  if (!voice || !done) return CHIRPEL_ERROR_NULL_ARGUMENT;
  *done = voice->ahead ? 0 : 1;
  return CHIRPEL_OK;
}

void chirpel_voice_free(chirpel_voice* voice) {
  if (!voice) return;
  if (voice->owned) {
    delete voice;
  } else {
    voice->~chirpel_voice();
  }
}

chirpel_status chirpel_render_scale(const chirpel_sound* sound, uint32_t seed, float* scale,
                                    size_t* trimmed) {
  if (!sound || !scale || !trimmed) return CHIRPEL_ERROR_NULL_ARGUMENT;
  std::optional<SoundParams> params;
  if (const chirpel_status status = checkedParams(*sound, params)) return status;
  // buildWavImage's peak and keptLength's trim, kept as the samples go by instead of stored.
  PcgRandom random(seed);
  Voice voice(*params, random);
  voice.start();
  float max = -999999.0f;
  float min = 999999.0f;
  std::size_t generated = 0;
  std::size_t loudEnd = 0;  // one past the last sample the trim keeps for its own sake
  float block[256];
  while (generated < kMaxGeneratedSamples) {
    const std::size_t wanted = std::min(std::size(block), kMaxGeneratedSamples - generated);
    const std::size_t made = voice.renderBlock(block, wanted);
    for (std::size_t k = 0; k < made; ++k) {
      const float s = block[k];
      if (s > max) max = s;
      if (s < min) min = s;
      if (!isQuietSample(s)) loudEnd = generated + k + 1;
    }
    generated += made;
    if (made < wanted) break;
  }
  const float peak = std::max(std::fabs(max), std::fabs(min));
  *trimmed = std::min(std::max(loudEnd, std::min(generated, kMinKeptSamples)), kMaxKeptSamples);
  // 0 where the image is silent: no sample, all of them zero, or an infinite peak.
  const double factor = kImagePeakCode / 32768.0 / double(peak);
  *scale = generated > 0 && std::isfinite(factor) && peak > 0 ? float(factor) : 0.0f;
  return CHIRPEL_OK;
}

#ifndef CHIRPEL_WEB
chirpel_status chirpel_export(const chirpel_sound* sound, uint32_t seed,
                              const chirpel_export_options* options, uint8_t* out, size_t capacity,
                              size_t* size) {
  if (!sound || !options || !size || (!out && capacity > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    ExportedSound file;
    if (const chirpel_status status = exported(*sound, seed, *options, file)) return status;
    *size = file.bytes.size();
    if (capacity < file.bytes.size()) return CHIRPEL_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(out, file.bytes.data(), file.bytes.size());
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_export_alloc(const chirpel_sound* sound, uint32_t seed,
                                    const chirpel_export_options* options, uint8_t** out,
                                    size_t* size) {
  if (!sound || !options || !out || !size) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    ExportedSound file;
    if (const chirpel_status status = exported(*sound, seed, *options, file)) return status;
    auto* memory = static_cast<uint8_t*>(std::malloc(std::max<std::size_t>(1, file.bytes.size())));
    if (!memory) return CHIRPEL_ERROR_OUT_OF_MEMORY;
    std::memcpy(memory, file.bytes.data(), file.bytes.size());
    *out = memory;
    *size = file.bytes.size();
    return CHIRPEL_OK;
  });
}
#endif  // CHIRPEL_WEB

chirpel_status chirpel_check_export_options(const chirpel_export_options* options, int* option,
                                            char* complaint, size_t capacity, size_t* size) {
  if (!options || !option || !size || (!complaint && capacity > 0))
    return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    const std::variant<ExportFormat, OptionProblem> format = toFormat(*options);
    const OptionProblem* problem = std::get_if<OptionProblem>(&format);
    const std::string_view text = problem ? std::string_view(problem->complaint) : "";
    *size = text.size() + 1;
    if (capacity < *size) return CHIRPEL_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(complaint, text.data(), text.size());
    complaint[text.size()] = '\0';
    *option = problem ? problem->option : CHIRPEL_OPTION_NONE;
    return problem ? CHIRPEL_ERROR_BAD_OPTION : CHIRPEL_OK;
  });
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

chirpel_status chirpel_random_locked(uint32_t seed, const chirpel_sound* keep, uint32_t locks,
                                     chirpel_sound* out, size_t count) {
  if (!keep || (!out && count > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*keep) || (count > 0 && !sizeIsKnown(out[0]))) return CHIRPEL_ERROR_BAD_SIZE;
  const std::optional<FieldLocks> fieldLocks = locksOfMask(locks);
  if (!fieldLocks) return CHIRPEL_ERROR_BAD_OPTION;
  // A copy, since out may overlap keep.
  const std::optional<SoundParams> current = toParams(*keep);
  if (!current) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  return guarded([&] {
    PcgRandom random(seed);
    drawInto(out, count, [&] { return randomSound(random, *fieldLocks, *current); });
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_mutate_locked(const chirpel_sound* input, uint32_t seed, uint32_t locks,
                                     chirpel_sound* out, size_t count) {
  if (!input || (!out && count > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (!sizeIsKnown(*input) || (count > 0 && !sizeIsKnown(out[0]))) return CHIRPEL_ERROR_BAD_SIZE;
  const std::optional<FieldLocks> fieldLocks = locksOfMask(locks);
  if (!fieldLocks) return CHIRPEL_ERROR_BAD_OPTION;
  const std::optional<SoundParams> params = toParams(*input);
  if (!params) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  return guarded([&] {
    PcgRandom random(seed);
    drawInto(out, count, [&] { return mutatedSound(*params, random, *fieldLocks); });
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_lock_mask(const char* names, uint32_t* mask) {
  if (!names || !mask) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    uint32_t bits = 0;
    const std::string_view list = names;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = list.find(',', start);
      std::string_view name = list.substr(start, comma - start);
      const std::size_t first = name.find_first_not_of(" \t");
      if (first == std::string_view::npos) return CHIRPEL_ERROR_BAD_OPTION;
      name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
      std::size_t index = 0;
      while (index < FieldLocks::kCount && FieldLocks::fieldOf(index).cName != name) ++index;
      if (index == FieldLocks::kCount) return CHIRPEL_ERROR_BAD_OPTION;
      bits |= uint32_t(1) << index;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    *mask = bits;
    return CHIRPEL_OK;
  });
}

#ifndef CHIRPEL_WEB
chirpel_status chirpel_write_file(const char* path, const void* data, size_t size,
                                  int* error_number) {
  if (!path || !error_number || (!data && size > 0)) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    static const uint8_t kNothing = 0;
    const FileResult result =
        replaceFile(path, data ? static_cast<const uint8_t*>(data) : &kNothing, size);
    *error_number = result ? 0 : (result.errorNumber ? result.errorNumber : EIO);
    return result ? CHIRPEL_OK : CHIRPEL_ERROR_FILE;
  });
}

chirpel_status chirpel_set_parse(const char* text, size_t length, chirpel_set_entry_fn entry,
                                 chirpel_set_problem_fn problem, void* context) {
  if (!text && length > 0) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    tellSet(SoundSet::parse(std::string_view(text ? text : "", length)), entry, problem, context);
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_set_read(const char* path, chirpel_set_entry_fn entry,
                                chirpel_set_problem_fn problem, void* context, int* error_number) {
  if (!path || !error_number) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    const WholeFile file = readRegularFile(path, kMaxSetFileSize);
    if (!file.text) {
      *error_number = file.tooLarge      ? EFBIG
                      : file.notRegular  ? EINVAL
                      : file.errorNumber ? file.errorNumber
                                         : EIO;
      return CHIRPEL_ERROR_FILE;
    }
    *error_number = 0;
    tellSet(SoundSet::parse(*file.text), entry, problem, context);
    return CHIRPEL_OK;
  });
}
#endif  // CHIRPEL_WEB

chirpel_status chirpel_container_named(const char* name, int* container) {
  if (!name || !container) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const std::optional<int> index = containerIndex(containerNamed(lower));
    if (!index) return CHIRPEL_ERROR_BAD_OPTION;
    *container = *index;
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_container_for_path(const char* path, int* container) {
  if (!path || !container) return CHIRPEL_ERROR_NULL_ARGUMENT;
  return guarded([&] {
    const std::optional<int> index = containerIndex(containerForPath(path));
    if (!index) return CHIRPEL_ERROR_BAD_OPTION;
    *container = *index;
    return CHIRPEL_OK;
  });
}

chirpel_status chirpel_container_name(size_t index, const char** name, const char** extensions) {
  if (!name || !extensions) return CHIRPEL_ERROR_NULL_ARGUMENT;
  if (index >= std::size(kContainers)) return CHIRPEL_ERROR_OUT_OF_DOMAIN;
  return guarded([&] {
    // Built once, then only read: the strings outlive every call.
    static const auto kTexts = [] {
      std::array<std::pair<std::string, std::string>, std::size(kContainers)> texts;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i].first = nameOf(kContainers[i]);
        for (const std::string_view extension : extensionsOf(kContainers[i])) {
          if (!texts[i].second.empty()) texts[i].second += ' ';
          texts[i].second += extension;
        }
      }
      return texts;
    }();
    *name = kTexts[index].first.c_str();
    *extensions = kTexts[index].second.c_str();
    return CHIRPEL_OK;
  });
}

}  // extern "C"
