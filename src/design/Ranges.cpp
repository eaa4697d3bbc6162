/*
 * Snaps a sound record to the values the controls can hold, by turning each float into a whole
 * slider position, clamping that, and converting it back.
 */
#include "design/Ranges.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chirpel {

int32_t floatPositionFor(float value) {
  // A float times 100 is exact in double, so this rounds the true product once.
  const double position = std::nearbyint(double(value) * double(kFloatPositionsPerUnit));
  constexpr double kLowest = std::numeric_limits<int32_t>::min();
  constexpr double kHighest = std::numeric_limits<int32_t>::max();
  // Written as a negated test so that NaN, which fails both comparisons, is caught before the
  // cast, where it would be undefined.
  if (!(position >= kLowest && position <= kHighest)) return std::numeric_limits<int32_t>::min();
  return int32_t(position);
}

float floatAtPosition(int position) {
  return float(position / double(kFloatPositionsPerUnit));
}

void quantize(SoundParams& params) {
  const bool listed = params.waveType >= 0 && params.waveType < int32_t(kWaveNames.size());
  if (!listed) params.waveType = -1;
  params.padByte = 0;
  params.superSample =
      int8_t(std::clamp(int(params.superSample), kSuperSampleMin, kSuperSampleMax));
  for (const FloatField& field : kFloatFields) {
    float& value = params.*field.member;
    // 0.126 goes to position 13 and back to 0.13; 1.5 goes to 150, clamped to 100, giving 1.
    value =
        floatAtPosition(std::clamp(floatPositionFor(value), kFloatPositionMin, kFloatPositionMax));
  }
}

SoundParams quantized(SoundParams params) {
  quantize(params);
  return params;
}

}  // namespace chirpel
