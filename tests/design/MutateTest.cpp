#include <gtest/gtest.h>

#include <vector>

#include "design/Mutate.h"
#include "support/ScriptedRandom.h"

namespace chirpel {
namespace {

using test::coin;
using test::ScriptedRandom;
using test::unit;

using P = SoundParams;

// The fields mutate visits, in the order it must visit them.
constexpr float P::*kMutated[] = {
    &P::baseFreq,        &P::ramp,         &P::dRamp,        &P::squareDuty, &P::dutySweep,
    &P::vibratoStrength, &P::vibratoSpeed, &P::vibratoDelay, &P::attack,     &P::sustain,
    &P::decay,           &P::punch,        &P::lpfResonance, &P::lpfFreq,    &P::lpfRamp,
    &P::hpfFreq,         &P::hpfRamp,      &P::phaseOffset,  &P::phaseRamp,  &P::repeatSpeed,
    &P::arpSpeed,        &P::arpAmount,
};

SoundParams untouchableFieldsSet() {
  SoundParams params;
  params.freqLimit = 0.5f;
  params.waveType = 3;
  params.superSample = 9;
  params.padByte = 6;
  return params;
}

TEST(MutateSound, AllCoinsDownLeavesTheRecordAsItWas) {
  ScriptedRandom random(std::vector<uint32_t>(22, coin(0)));
  SoundParams params = untouchableFieldsSet();
  params.baseFreq = 0.37f;
  params.arpAmount = -1.0f;
  const SoundParams before = params;
  mutateSound(params, random);
  EXPECT_EQ(params, before);
  EXPECT_EQ(random.drawCount(), 22u);
  EXPECT_TRUE(random.exhausted());
}

// Every other field is nudged, each by its own amount: a field visited out of turn, or a second
// draw taken after a coin of 0, puts the wrong amount in the wrong field.
TEST(MutateSound, NudgesTheFieldsInRecordOrderPassingOverFreqLimit) {
  std::vector<uint32_t> script;
  for (int i = 0; i < 22; ++i) {
    script.push_back(coin(i % 2 == 0 ? 1 : 0));
    if (i % 2 == 0) script.push_back(unit(i / 25.0));
  }
  ScriptedRandom random(script);
  SoundParams params = untouchableFieldsSet();
  mutateSound(params, random);

  EXPECT_EQ(random.drawCount(), 33u);
  EXPECT_TRUE(random.exhausted());
  EXPECT_TRUE(random.seeds.empty());
  for (int i = 0; i < 22; ++i) {
    const double expected = i % 2 == 0 ? 0.1 * (i / 25.0) - 0.05 : 0.0;
    EXPECT_NEAR(params.*kMutated[i], expected, 1e-6) << "field " << i;
  }
  EXPECT_EQ(params.freqLimit, 0.5f);
  EXPECT_EQ(params.waveType, 3);
  EXPECT_EQ(params.superSample, 9);
  EXPECT_EQ(params.padByte, 6);
}

TEST(MutateSound, NeitherLimitsNorQuantizes) {
  std::vector<uint32_t> script = {coin(1), unit(0.9), coin(1), unit(0)};
  script.resize(24, coin(0));
  ScriptedRandom random(script);
  SoundParams params;
  params.baseFreq = 1.0f;
  params.ramp = -1.0f;
  mutateSound(params, random);
  EXPECT_NEAR(params.baseFreq, 1.04, 1e-6);
  EXPECT_NEAR(params.ramp, -1.05, 1e-6);
  EXPECT_TRUE(random.exhausted());
}

// The nudge is (field + 0.1 u) + (-0.05) in double from float constants: here double constants,
// or float arithmetic, would give the neighbouring float.
TEST(MutateSound, EvaluatesInDoubleFromFloatConstants) {
  std::vector<uint32_t> script = {coin(1), unit(0.5361)};
  script.resize(23, coin(0));
  ScriptedRandom random(script);
  SoundParams params;
  params.baseFreq = 0.3f;
  mutateSound(params, random);
  const float expected = float((double(0.3f) + double(0.1f) * 0.5361) + double(-0.05f));
  ASSERT_NE(expected, float((double(0.3f) + 0.1 * 0.5361) - 0.05));
  ASSERT_NE(expected, (0.3f + 0.1f * 0.5361f) - 0.05f);
  EXPECT_EQ(params.baseFreq, expected);
}

}  // namespace
}  // namespace chirpel
