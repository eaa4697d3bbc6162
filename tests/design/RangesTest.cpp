/*
 * Checks how quantize rounds and clamps a record's fields, and how floatPositionFor turns a float
 * into a whole number of hundredths. A float goes to its position, is limited to -100..100 and
 * comes back as that many hundredths. Further tests check that values already on a hundredth stay
 * put and that the default record has the expected bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "design/Designs.h"
#include "design/Ranges.h"

namespace chirpel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Quantize, BringsFloatsToHundredthsWithinOne) {
  struct Case {
    float value;
    float shown;
  };
  // Halves go to the even hundredth: 0.125 is 12.5 and gives 0.12, 0.375 is 37.5 and gives 0.38. A
  // product too big for int32 becomes INT32_MIN and so clamps to the bottom, which is why 1e30
  // gives -1 but 1.5 gives 1.
  const Case cases[] = {
      {0.3f, 0.3f},
      {1.5f, 1.0f},
      {-2.0f, -1.0f},
      {1.04f, 1.0f},
      {0.125f, 0.12f},
      {0.375f, 0.38f},
      {-0.125f, -0.12f},
      {-0.375f, -0.38f},
      // The product is taken exactly: in float these would round to the ties 1.5 and 2.5.
      {0.015f, 0.01f},
      {0.025f, 0.03f},
      // No position of their own: the lowest.
      {kNaN, -1.0f},
      {1e30f, -1.0f},
      {-1e30f, -1.0f},
      {kInf, -1.0f},
      {-kInf, -1.0f},
  };
  for (const Case& c : cases) {
    SoundParams params = defaultRecord();
    params.baseFreq = c.value;
    quantize(params);
    EXPECT_EQ(params.baseFreq, c.shown) << c.value;
  }
}

TEST(FloatPositionFor, AsksForInt32MinWhenTheProductHasNoInt32) {
  struct Case {
    float value;
    int32_t position;
  };
  // Floats of this size are 2 apart, so 21474836 and 21474838 are neighbours: 2147483600 fits in
  // an int32 and 2147483800 does not.
  const Case cases[] = {
      {21474836.0f, 2147483600}, {-21474836.0f, -2147483600}, {21474838.0f, INT32_MIN},
      {-21474838.0f, INT32_MIN}, {kNaN, INT32_MIN},           {kInf, INT32_MIN},
      {-kInf, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(floatPositionFor(c.value), c.position) << c.value;
}

TEST(Quantize, ClampsSuperSampleReadAsASignedByte) {
  struct Case {
    int8_t value, shown;
  };
  // -16 has the bits of 240, which would clamp to 16 if the byte were read as unsigned.
  const Case cases[] = {{2, 4},   {3, 4},    {4, 4},   {8, 8},   {16, 16},
                        {17, 16}, {127, 16}, {-16, 4}, {-128, 4}};
  for (const Case& c : cases) {
    SoundParams params;
    params.superSample = c.value;
    EXPECT_EQ(quantized(params).superSample, c.shown) << int(c.value);
  }
}

TEST(Quantize, KeepsWaveTypesOfTheListOnly) {
  struct Case {
    int32_t value, shown;
  };
  const Case cases[] = {{0, 0},  {1, 1},  {2, 2},   {3, 3},
                        {4, -1}, {7, -1}, {-1, -1}, {INT32_MIN, -1}};
  for (const Case& c : cases) {
    SoundParams params;
    params.waveType = c.value;
    EXPECT_EQ(quantized(params).waveType, c.shown) << c.value;
  }
}

// Each k / 100 must come back as the float nearest the decimal, and stay so.
TEST(Quantize, LeavesEveryHundredthAsItIs) {
  for (int k = -100; k <= 100; ++k) {
    char decimal[16];
    // The sign is printed apart because -5 / 100 is 0 and would lose it: k = -5 must give -0.05.
    std::snprintf(decimal, sizeof decimal, "%s%d.%02d", k < 0 ? "-" : "", std::abs(k) / 100,
                  std::abs(k) % 100);
    const float value = std::strtof(decimal, nullptr);
    SoundParams params;
    for (const FloatField& f : kFloatFields) params.*f.member = value;
    // Within 4..16, so quantize has no reason to change it.
    params.superSample = 8;
    const SoundParams before = params;
    for (int trip = 0; trip < 3; ++trip) quantize(params);
    EXPECT_EQ(params, before) << decimal;
    EXPECT_EQ(floatPositionFor(value), k) << decimal;
  }
}

TEST(Quantize, TakesTheDefaultRecordToItsImageWithPadByteZero) {
  SoundParams params;
  params.padByte = 5;
  resetParams(params);
  // Makes sure the reset keeps padByte, so that the zero expected below can only come from
  // quantize.
  ASSERT_EQ(params.padByte, 5);
  quantize(params);

  ParamsImage expected{};
  const uint8_t point3[] = {0x9A, 0x99, 0x99, 0x3E};
  const uint8_t point4[] = {0xCD, 0xCC, 0xCC, 0x3E};
  const uint8_t one[] = {0x00, 0x00, 0x80, 0x3F};
  std::copy(std::begin(point3), std::end(point3), expected.begin() + 4);
  std::copy(std::begin(point3), std::end(point3), expected.begin() + 44);
  std::copy(std::begin(point4), std::end(point4), expected.begin() + 48);
  std::copy(std::begin(one), std::end(one), expected.begin() + 60);
  expected[96] = 0x08;
  EXPECT_EQ(toImage(params), expected);
  EXPECT_EQ(defaultRecord(), params);
}

}  // namespace
}  // namespace chirpel
