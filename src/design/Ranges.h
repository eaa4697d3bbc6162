#pragma once
// The values a sound's bound fields may hold, and the one function that brings a record into them.
// A float field holds a whole number of hundredths in -1..1, the window's slider positions;
// superSample 4..16; waveType one of the four waves, or -1 for none. The window's controls hold
// exactly these ranges, so a record brought in here is the record the controls show.

#include <array>
#include <cstdint>
#include <string_view>

#include "synth/SoundParams.h"

namespace chirpel {

// A float field's value is its position / kFloatPositionsPerUnit, position in the range below.
inline constexpr int kFloatPositionsPerUnit = 100;
inline constexpr int kFloatPositionMin = -100;
inline constexpr int kFloatPositionMax = 100;

inline constexpr int kSuperSampleMin = 4;
inline constexpr int kSuperSampleMax = 16;

// The waves in waveType order.
inline constexpr auto kWaveNames =
    std::to_array<std::string_view>({"Square", "Saw", "Sine", "Noise"});

// What a field may hold, as a row beside each row of kSoundFields. A float holds a whole number
// of positions in low..high (its value position / kFloatPositionsPerUnit); an integer field a
// value in low..high, and one outside either goes to the nearer end or, where `none` is set, to
// -1 (the wave list with nothing selected).
struct FieldRange {
  int low;
  int high;
  bool none;
};
// The range of kSoundFields[i], for every i: a field without a row is a compile error.
extern const std::array<FieldRange, kSoundFieldCount> kFieldRanges;

// The position that shows value: value x 100 rounded to nearest, halves to even. A NaN or a
// product outside int32 has no position of its own and asks for INT32_MIN, which the range then
// clamps to its minimum. Not yet clamped.
int32_t floatPositionFor(float value);

// The float a position stands for: the float nearest position / 100.
float floatAtPosition(int position);

// Brings every field into its range: each float to its nearest hundredth within -1..1 (a NaN to
// -1), superSample clamped to 4..16 as the signed byte it is, a waveType outside the list to -1,
// and padByte to 0. Applying it twice changes nothing more.
void quantize(SoundParams& params);
SoundParams quantized(SoundParams params);

}  // namespace chirpel
