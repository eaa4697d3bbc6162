/*
 * Resets a sound parameter record and converts it to and from a fixed byte image. One table of
 * member pointers drives both directions, so toImage and fromImage agree on where each float lies.
 * Neither checks ranges: whatever values the image holds reach the record.
 */
#include "synth/SoundParams.h"

#include <bit>

namespace chirpel {

namespace {
// Row order is the byte layout: row i sits at offset 4 + 4 * i, so baseFreq is at 4 and sustain,
// row 10, at 44. Reordering rows would misread images already written.
constexpr auto kFloatFieldRows = std::to_array<FloatField>({
    {"baseFreq", &SoundParams::baseFreq},
    {"freqLimit", &SoundParams::freqLimit},
    {"ramp", &SoundParams::ramp},
    {"dRamp", &SoundParams::dRamp},
    {"squareDuty", &SoundParams::squareDuty},
    {"dutySweep", &SoundParams::dutySweep},
    {"vibratoStrength", &SoundParams::vibratoStrength},
    {"vibratoSpeed", &SoundParams::vibratoSpeed},
    {"vibratoDelay", &SoundParams::vibratoDelay},
    {"attack", &SoundParams::attack},
    {"sustain", &SoundParams::sustain},
    {"decay", &SoundParams::decay},
    {"punch", &SoundParams::punch},
    {"lpfResonance", &SoundParams::lpfResonance},
    {"lpfFreq", &SoundParams::lpfFreq},
    {"lpfRamp", &SoundParams::lpfRamp},
    {"hpfFreq", &SoundParams::hpfFreq},
    {"hpfRamp", &SoundParams::hpfRamp},
    {"phaseOffset", &SoundParams::phaseOffset},
    {"phaseRamp", &SoundParams::phaseRamp},
    {"repeatSpeed", &SoundParams::repeatSpeed},
    {"arpSpeed", &SoundParams::arpSpeed},
    {"arpAmount", &SoundParams::arpAmount},
});
// The array takes its size from the rows, so a forgotten one fails here; swapped or repeated rows
// do not.
static_assert(kFloatFieldRows.size() == kFloatFieldCount, "a float of the record has no row");
}  // namespace

const std::array<FloatField, kFloatFieldCount> kFloatFields = kFloatFieldRows;

void resetParams(SoundParams& params) {
  // The pad byte outlives the reset, which overwrites the whole record.
  const uint8_t pad = params.padByte;
  params = SoundParams{};
  params.superSample = 8;
  params.baseFreq = 0.3f;
  params.sustain = 0.3f;
  params.decay = 0.4f;
  params.lpfFreq = 1.0f;
  params.padByte = pad;
}

namespace {

void putU32(ParamsImage& image, std::size_t offset, uint32_t value) {
  // Lowest byte first whatever the host's order: 1.0f, bits 0x3F800000, is stored as 00 00 80 3F.
  for (std::size_t i = 0; i < 4; ++i) image[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t getU32(const ParamsImage& image, std::size_t offset) {
  uint32_t value = 0;
  // Widened before the shift, so a top byte of 0x80 or more never lands in a signed int's sign
  // bit.
  for (std::size_t i = 0; i < 4; ++i) value |= uint32_t(image[offset + i]) << (8 * i);
  return value;
}

}  // namespace

ParamsImage toImage(const SoundParams& params) {
  ParamsImage image{};
  putU32(image, kWaveTypeOffset, uint32_t(params.waveType));
  for (std::size_t i = 0; i < kFloatFieldCount; ++i)
    putU32(image, 4 + 4 * i, std::bit_cast<uint32_t>(params.*kFloatFields[i].member));
  image[kSuperSampleOffset] = uint8_t(params.superSample);
  image[kPadByteOffset] = params.padByte;
  return image;
}

SoundParams fromImage(const ParamsImage& image) {
  SoundParams params;
  params.waveType = int32_t(getU32(image, kWaveTypeOffset));
  for (std::size_t i = 0; i < kFloatFieldCount; ++i)
    params.*kFloatFields[i].member = std::bit_cast<float>(getU32(image, 4 + 4 * i));
  // Signed again: a stored 0xFF reads back as -1.
  params.superSample = int8_t(image[kSuperSampleOffset]);
  params.padByte = image[kPadByteOffset];
  return params;
}

}  // namespace chirpel
