#pragma once
// The sound parameter record: every parameter of one sound. Its 98-byte little-endian image is
// also the payload of the sound code, so the image is produced and read field by field rather
// than by copying the struct.

#include <array>
#include <cstddef>
#include <cstdint>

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

inline constexpr std::size_t kParamsImageSize = 98;
using ParamsImage = std::array<uint8_t, kParamsImageSize>;

// One float field of the record, in record order.
struct FloatField {
  const char* name;
  float SoundParams::*member;
};
// Byte offsets of the fields that are not floats; float i sits at 4 + 4 * i.
inline constexpr std::size_t kWaveTypeOffset = 0;
inline constexpr std::size_t kSuperSampleOffset = 96;
inline constexpr std::size_t kPadByteOffset = 97;

// The floats fill the record between waveType and superSample; kFloatFields has a row for each.
inline constexpr std::size_t kFloatFieldCount = (kSuperSampleOffset - 4) / 4;
extern const std::array<FloatField, kFloatFieldCount> kFloatFields;

// Sets the defaults; padByte is left as it is.
void resetParams(SoundParams& params);

ParamsImage toImage(const SoundParams& params);
SoundParams fromImage(const ParamsImage& image);

}  // namespace chirpel
