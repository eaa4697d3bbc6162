#pragma once
// The sound parameter record: every parameter of one sound. Its 98-byte little-endian image is
// also the payload of the sound code, so the image is produced and read field by field rather
// than by copying the struct.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace chirpel {

struct SoundParams {
  int32_t waveType = 0;  // 0 square, 1 saw, 2 sine, 3 noise
  float baseFreq = 0;
  float freqLimit = 0;
  float ramp = 0;
  float dRamp = 0;
  float squareDuty = 0;
  float dutySweep = 0;
  float vibratoStrength = 0;
  float vibratoSpeed = 0;
  float vibratoDelay = 0;  // kept and shown, but never heard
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
  int8_t superSample = 0;
  uint8_t padByte = 0;

  bool operator==(const SoundParams&) const = default;
};

// How a field is stored: its C++ type in SoundParams and its bytes in the image.
enum class FieldKind : uint8_t { kInt32, kFloat, kInt8, kUInt8 };

constexpr std::size_t imageBytesOf(FieldKind kind) {
  return kind == FieldKind::kInt8 || kind == FieldKind::kUInt8 ? 1 : 4;
}

// One field of the record. Everything that lists the fields (the image, the code, locks, the
// CLI's show and JSON, the C interface's record) walks this table, so that a new field is one
// row here plus its synthesis. Exactly one member pointer, the one of its kind, is set.
struct SoundField {
  const char* name;   // as `chirpel-cli show` prints it and --lock takes it
  const char* cName;  // the member of the C interface's chirpel_sound
  FieldKind kind;
  bool lockable;       // padByte carries nothing, so there is nothing to keep
  std::size_t offset;  // of its first byte in the image, little-endian
  int32_t SoundParams::*int32Member;
  float SoundParams::*floatMember;
  int8_t SoundParams::*int8Member;
  uint8_t SoundParams::*uint8Member;
};

namespace fieldRows {
constexpr SoundField row(const char* name, const char* cName, int32_t SoundParams::*member) {
  return {name, cName, FieldKind::kInt32, true, 0, member, nullptr, nullptr, nullptr};
}
constexpr SoundField row(const char* name, const char* cName, float SoundParams::*member) {
  return {name, cName, FieldKind::kFloat, true, 0, nullptr, member, nullptr, nullptr};
}
constexpr SoundField row(const char* name, const char* cName, int8_t SoundParams::*member) {
  return {name, cName, FieldKind::kInt8, true, 0, nullptr, nullptr, member, nullptr};
}
constexpr SoundField unlockedRow(const char* name, const char* cName,
                                 uint8_t SoundParams::*member) {
  return {name, cName, FieldKind::kUInt8, false, 0, nullptr, nullptr, nullptr, member};
}

// Each row's offset is where the one before it ends: the image has no gaps.
template <std::size_t N>
constexpr std::array<SoundField, N> laidOut(std::array<SoundField, N> rows) {
  std::size_t offset = 0;
  for (SoundField& field : rows) {
    field.offset = offset;
    offset += imageBytesOf(field.kind);
  }
  return rows;
}
}  // namespace fieldRows

// Every field, in record order.
inline constexpr auto kSoundFields = fieldRows::laidOut(std::array{
    fieldRows::row("waveType", "wave_type", &SoundParams::waveType),
    fieldRows::row("baseFreq", "base_freq", &SoundParams::baseFreq),
    fieldRows::row("freqLimit", "freq_limit", &SoundParams::freqLimit),
    fieldRows::row("ramp", "ramp", &SoundParams::ramp),
    fieldRows::row("dRamp", "d_ramp", &SoundParams::dRamp),
    fieldRows::row("squareDuty", "square_duty", &SoundParams::squareDuty),
    fieldRows::row("dutySweep", "duty_sweep", &SoundParams::dutySweep),
    fieldRows::row("vibratoStrength", "vibrato_strength", &SoundParams::vibratoStrength),
    fieldRows::row("vibratoSpeed", "vibrato_speed", &SoundParams::vibratoSpeed),
    fieldRows::row("vibratoDelay", "vibrato_delay", &SoundParams::vibratoDelay),
    fieldRows::row("attack", "attack", &SoundParams::attack),
    fieldRows::row("sustain", "sustain", &SoundParams::sustain),
    fieldRows::row("decay", "decay", &SoundParams::decay),
    fieldRows::row("punch", "punch", &SoundParams::punch),
    fieldRows::row("lpfResonance", "lpf_resonance", &SoundParams::lpfResonance),
    fieldRows::row("lpfFreq", "lpf_freq", &SoundParams::lpfFreq),
    fieldRows::row("lpfRamp", "lpf_ramp", &SoundParams::lpfRamp),
    fieldRows::row("hpfFreq", "hpf_freq", &SoundParams::hpfFreq),
    fieldRows::row("hpfRamp", "hpf_ramp", &SoundParams::hpfRamp),
    fieldRows::row("phaseOffset", "phase_offset", &SoundParams::phaseOffset),
    fieldRows::row("phaseRamp", "phase_ramp", &SoundParams::phaseRamp),
    fieldRows::row("repeatSpeed", "repeat_speed", &SoundParams::repeatSpeed),
    fieldRows::row("arpSpeed", "arp_speed", &SoundParams::arpSpeed),
    fieldRows::row("arpAmount", "arp_amount", &SoundParams::arpAmount),
    fieldRows::row("superSample", "super_sample", &SoundParams::superSample),
    fieldRows::unlockedRow("padByte", "pad_byte", &SoundParams::padByte),
});
inline constexpr std::size_t kSoundFieldCount = kSoundFields.size();

inline constexpr std::size_t kParamsImageSize =
    kSoundFields.back().offset + imageBytesOf(kSoundFields.back().kind);
// The image is the code's payload: its size fixes the code's length.
static_assert(kParamsImageSize == 98);
using ParamsImage = std::array<uint8_t, kParamsImageSize>;

constexpr std::size_t countFields(FieldKind kind) {
  std::size_t count = 0;
  for (const SoundField& field : kSoundFields) count += field.kind == kind;
  return count;
}

// The float fields alone, in record order, for the many rules that treat every float alike.
struct FloatField {
  const char* name;
  float SoundParams::*member;
};
inline constexpr std::size_t kFloatFieldCount = countFields(FieldKind::kFloat);
inline constexpr auto kFloatFields = [] {
  std::array<FloatField, kFloatFieldCount> floats{};
  std::size_t next = 0;
  for (const SoundField& field : kSoundFields)
    if (field.kind == FieldKind::kFloat) floats[next++] = {field.name, field.floatMember};
  return floats;
}();

// The index in kSoundFields of the field called name (as show prints it).
constexpr std::size_t fieldIndex(std::string_view name) {
  for (std::size_t i = 0; i < kSoundFieldCount; ++i)
    if (name == kSoundFields[i].name) return i;
  return kSoundFieldCount;
}

// Where the fields that are not floats sit in the image.
inline constexpr std::size_t kWaveTypeOffset = kSoundFields[fieldIndex("waveType")].offset;
inline constexpr std::size_t kSuperSampleOffset = kSoundFields[fieldIndex("superSample")].offset;
inline constexpr std::size_t kPadByteOffset = kSoundFields[fieldIndex("padByte")].offset;

// A field's value as the bits its image holds, low bits first, and back; every kind fits 32 bits.
uint32_t fieldBits(const SoundParams& params, const SoundField& field);
void setFieldBits(SoundParams& params, const SoundField& field, uint32_t bits);
// A field's value as a number: exact for every kind (a double holds any int32 and float).
double fieldValue(const SoundParams& params, const SoundField& field);
// Copies one field from from into to.
void copyField(const SoundField& field, const SoundParams& from, SoundParams& to);

// Sets the defaults; padByte is left as it is.
void resetParams(SoundParams& params);

ParamsImage toImage(const SoundParams& params);
SoundParams fromImage(const ParamsImage& image);

}  // namespace chirpel
