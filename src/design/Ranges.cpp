#include "design/Ranges.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace chirpel {

namespace {

constexpr FieldRange kFloatRange{kFloatPositionMin, kFloatPositionMax, false};
// The fields that are not floats, each by name.
constexpr std::pair<std::string_view, FieldRange> kIntegerRanges[] = {
    {"waveType", {0, int(kWaveNames.size()) - 1, true}},
    {"superSample", {kSuperSampleMin, kSuperSampleMax, false}},
    {"padByte", {0, 0, false}},  // carries nothing, so always 0
};

constexpr std::array<FieldRange, kSoundFieldCount> makeRanges() {
  std::array<FieldRange, kSoundFieldCount> ranges{};
  for (std::size_t i = 0; i < kSoundFieldCount; ++i) {
    if (kSoundFields[i].kind == FieldKind::kFloat) {
      ranges[i] = kFloatRange;
      continue;
    }
    bool found = false;
    for (const auto& [name, range] : kIntegerRanges)
      if (name == kSoundFields[i].name) {
        ranges[i] = range;
        found = true;
      }
    // Not a constant expression, so a field with no range stops the build.
    if (!found) throw "a field of kSoundFields has no range";
  }
  return ranges;
}

}  // namespace

constexpr std::array<FieldRange, kSoundFieldCount> kConstantRanges = makeRanges();
const std::array<FieldRange, kSoundFieldCount> kFieldRanges = kConstantRanges;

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
  for (std::size_t i = 0; i < kSoundFieldCount; ++i) {
    const SoundField& field = kSoundFields[i];
    const FieldRange& range = kFieldRanges[i];
    if (field.kind == FieldKind::kFloat) {
      float& value = params.*field.floatMember;
      value = floatAtPosition(std::clamp(floatPositionFor(value), range.low, range.high));
      continue;
    }
    // Every integer kind holds exactly in a double.
    const double value = fieldValue(params, field);
    if (value >= range.low && value <= range.high) continue;
    const int brought = range.none ? -1 : value < range.low ? range.low : range.high;
    setFieldBits(params, field, uint32_t(int32_t(brought)));
  }
}

SoundParams quantized(SoundParams params) {
  quantize(params);
  return params;
}

}  // namespace chirpel
