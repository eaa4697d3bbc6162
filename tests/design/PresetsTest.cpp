/*
 * Runs the sound presets against scripted draws instead of a real random source, so each branch
 * can be forced and its resulting record predicted. A table row holds the draws, the preset
 * function and the expected fields; one parameterized test feeds the draws to the function, then
 * compares the record with a freshly reset one that has the row's values laid over it. Draw order
 * is part of what is pinned, since a given draw sequence must keep giving the same sound. Separate
 * tests cover finding presets by name and the exact floating-point evaluation, which the table's
 * tolerance is too coarse to see.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design/Presets.h"
#include "support/ScriptedRandom.h"

namespace chirpel {
namespace {

using test::coin;
using test::pick;
using test::ScriptedRandom;
using test::unit;

struct FieldValue {
  float SoundParams::*field;
  // Written as a plain decimal and narrowed to float only when the expected record is built, so it
  // is compared within a tolerance, not bit for bit.
  double value;
};

// One path through a preset: the draws that force it, and the record it must give, as the fields
// that differ from the defaults.
struct PresetCase {
  const char* name;
  void (*preset)(SoundParams&, RandomSource&);
  // Each coin, pick or unit makes one word, and one word is one draw, so the script's length is
  // also the number of draws the preset must take.
  std::vector<uint32_t> script;
  // Kept apart from the fields because it is an integer: 0 is square, 1 saw, 2 sine, 3 noise.
  int32_t waveType;
  std::vector<FieldValue> fields;
};

using P = SoundParams;

// Values follow from the draws by hand. In CoinWithArpeggio the first draw, 0.1, gives baseFreq
// 0.4 + 0.5 * 0.1 = 0.45. The laser rows straddle the freqLimit floor: from baseFreq 0.5, a draw
// of 0.1666 gives 0.5 - 0.2 - 0.6 * 0.1666 = 0.20004, which stays, while 0.1667 gives 0.19998,
// which becomes 0.2. When a preset gains, loses or reorders a draw, the scripts of its rows must
// change with it.
const PresetCase kCases[] = {
    {"CoinWithArpeggio",
     presetCoin,
     {unit(0.1), unit(0.2), unit(0.3), unit(0.4), coin(1), unit(0.5), unit(0.6)},
     0,
     {{&P::baseFreq, 0.45},
      {&P::sustain, 0.02},
      {&P::decay, 0.22},
      {&P::punch, 0.42},
      {&P::arpSpeed, 0.6},
      {&P::arpAmount, 0.44}}},
    {"CoinPlain",
     presetCoin,
     {unit(0.9), unit(0.8), unit(0.7), unit(0.6), coin(0)},
     0,
     {{&P::baseFreq, 0.85}, {&P::sustain, 0.08}, {&P::decay, 0.38}, {&P::punch, 0.48}}},
    // Square takes no draw at step 3; a freqLimit just above 0.2 is kept.
    {"LaserSquare",
     presetLaser,
     {pick(2, 0), unit(0), unit(0.1666), unit(0.5), pick(2, 1), coin(1), unit(0.4), unit(0.3),
      unit(0.7), unit(0.25), coin(0), pick(2, 2), coin(0)},
     0,
     {{&P::baseFreq, 0.5},
      {&P::freqLimit, 0.20004},
      {&P::ramp, -0.25},
      {&P::squareDuty, 0.2},
      {&P::dutySweep, 0.06},
      {&P::sustain, 0.24},
      {&P::decay, 0.1}}},
    // Sine kept; freqLimit raised to its floor; every optional step taken.
    {"LaserSine",
     presetLaser,
     {pick(2, 2), coin(0), unit(0), unit(0.1667), unit(1), pick(2, 1), coin(0), unit(0.2),
      unit(0.5), unit(1), unit(1), coin(1), unit(0.9), pick(2, 0), unit(0.5), unit(0.25), coin(1),
      unit(0.4)},
     2,
     {{&P::baseFreq, 0.5},
      {&P::freqLimit, 0.2},
      {&P::ramp, -0.35},
      {&P::squareDuty, 0.5},
      {&P::dutySweep, -0.35},
      {&P::sustain, 0.3},
      {&P::decay, 0.4},
      {&P::punch, 0.27},
      {&P::phaseOffset, 0.1},
      {&P::phaseRamp, -0.05},
      {&P::hpfFreq, 0.12}}},
    // Sine turned to Saw; the one-in-three branch replaces pitch, floor and slide.
    {"LaserLowZap",
     presetLaser,
     {pick(2, 2), coin(1), pick(1, 1), unit(0), unit(0.1666), unit(0.5), pick(2, 0), unit(0.5),
      unit(0), unit(1), coin(1), unit(0.6), unit(1), unit(0), unit(0.5), coin(0), pick(2, 1),
      coin(0)},
     1,
     {{&P::baseFreq, 0.6},
      {&P::freqLimit, 0.0},
      {&P::ramp, -0.65},
      {&P::squareDuty, 0.3},
      {&P::dutySweep, 0.2},
      {&P::sustain, 0.1},
      {&P::decay, 0.2}}},
    // The ramp drawn at step 3 is zeroed, but its draw was taken.
    {"ExplosionShort",
     presetExplosion,
     {coin(1), unit(0.5), unit(0.75), pick(4, 0), pick(2, 1), unit(0.5), unit(0.2), coin(1),
      unit(0.5), coin(0), pick(2, 2)},
     3,
     {{&P::baseFreq, 0.09}, {&P::sustain, 0.25}, {&P::decay, 0.1}, {&P::punch, 0.5}}},
    {"ExplosionFull",
     presetExplosion,
     {coin(0), unit(1), unit(0.5), pick(4, 1), pick(2, 0), unit(0.5), unit(0), unit(0.8), coin(0),
      unit(1), unit(0.5), unit(0.25), coin(1), unit(0.5), unit(0.2), pick(2, 0), unit(1),
      unit(0.75)},
     3,
     {{&P::baseFreq, 0.81},
      {&P::ramp, -0.3},
      {&P::repeatSpeed, 0.55},
      {&P::sustain, 0.1},
      {&P::decay, 0.4},
      {&P::phaseOffset, 0.6},
      {&P::phaseRamp, -0.15},
      {&P::punch, 0.35},
      {&P::vibratoStrength, 0.35},
      {&P::vibratoSpeed, 0.12},
      {&P::arpSpeed, 0.9},
      {&P::arpAmount, -0.4}}},
    // Saw takes no duty draw.
    {"PowerupSawRepeating",
     presetPowerup,
     {coin(1), coin(1), unit(0.2), unit(0.5), unit(0.25), coin(0), unit(0.5), unit(0.75)},
     1,
     {{&P::baseFreq, 0.26},
      {&P::ramp, 0.3},
      {&P::repeatSpeed, 0.5},
      {&P::sustain, 0.2},
      {&P::decay, 0.4}}},
    {"PowerupSquareVibrato",
     presetPowerup,
     {coin(0), unit(0.5), coin(0), unit(0), unit(1), coin(1), unit(1), unit(0.5), unit(0.25),
      unit(0)},
     0,
     {{&P::squareDuty, 0.3},
      {&P::baseFreq, 0.2},
      {&P::ramp, 0.25},
      {&P::vibratoStrength, 0.7},
      {&P::vibratoSpeed, 0.3},
      {&P::sustain, 0.1},
      {&P::decay, 0.1}}},
    // Random(2) = 2 gives Noise, never Sine.
    {"HitNoise",
     presetHit,
     {pick(2, 2), unit(0.5), unit(0.25), unit(1), unit(0.5), coin(1), unit(0.6)},
     3,
     {{&P::baseFreq, 0.5},
      {&P::ramp, -0.4},
      {&P::sustain, 0.1},
      {&P::decay, 0.2},
      {&P::hpfFreq, 0.18}}},
    {"HitSquare",
     presetHit,
     {pick(2, 0), unit(0.5), unit(0), unit(1), unit(0.3), unit(0.8), coin(0)},
     0,
     {{&P::squareDuty, 0.3},
      {&P::baseFreq, 0.2},
      {&P::ramp, -0.7},
      {&P::sustain, 0.03},
      {&P::decay, 0.26}}},
    {"HitSaw",
     presetHit,
     {pick(2, 1), unit(0.25), unit(0.5), unit(0.2), unit(0), coin(0)},
     1,
     {{&P::baseFreq, 0.35}, {&P::ramp, -0.5}, {&P::sustain, 0.02}, {&P::decay, 0.1}}},
    {"JumpFiltered",
     presetJump,
     {unit(0.5), unit(0.2), unit(0.4), unit(0.6), unit(0.8), coin(1), unit(0.1), coin(1), unit(1)},
     0,
     {{&P::squareDuty, 0.3},
      {&P::baseFreq, 0.36},
      {&P::ramp, 0.18},
      {&P::sustain, 0.28},
      {&P::decay, 0.26},
      {&P::hpfFreq, 0.03},
      {&P::lpfFreq, 0.4}}},
    {"JumpLowPassOnly",
     presetJump,
     {unit(0.1), unit(0.3), unit(0.5), unit(0.7), unit(0.9), coin(0), coin(1), unit(0.5)},
     0,
     {{&P::squareDuty, 0.06},
      {&P::baseFreq, 0.39},
      {&P::ramp, 0.2},
      {&P::sustain, 0.31},
      {&P::decay, 0.28},
      {&P::lpfFreq, 0.7}}},
    {"BlipSquare",
     presetBlip,
     {pick(1, 0), unit(0.5), unit(0.25), unit(0.5), unit(0.75)},
     0,
     {{&P::squareDuty, 0.3},
      {&P::baseFreq, 0.3},
      {&P::sustain, 0.15},
      {&P::decay, 0.15},
      {&P::hpfFreq, 0.1}}},
    {"BlipSaw",
     presetBlip,
     {pick(1, 1), unit(1), unit(0), unit(1)},
     1,
     {{&P::baseFreq, 0.6}, {&P::sustain, 0.1}, {&P::decay, 0.2}, {&P::hpfFreq, 0.1}}},
};

// Found by gtest through the argument's namespace, so it has to stay in the same one as
// PresetCase; without it a failure would print the struct's raw bytes.
void PrintTo(const PresetCase& c, std::ostream* out) {
  *out << c.name;
}

class PresetPath : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetPath, TakesItsDrawsInOrderAndSetsOnlyItsFields) {
  const PresetCase& c = GetParam();
  ScriptedRandom random(c.script);
  SoundParams params;
  // Starts from a dirty record, so a preset that skipped the reset would leave these values behind
  // and fail below. padByte is the exception: it must come through unchanged.
  params.waveType = 2;
  params.freqLimit = 0.9f;
  params.arpAmount = -0.9f;
  params.superSample = 3;
  params.padByte = 5;
  c.preset(params, random);

  // An extra or missing draw would shift the ones after it, even where this row's fields happened
  // to come out right.
  EXPECT_EQ(random.drawCount(), c.script.size());
  EXPECT_TRUE(random.exhausted());
  EXPECT_TRUE(random.seeds.empty());

  SoundParams expected;
  expected.padByte = 5;
  resetParams(expected);
  expected.waveType = c.waveType;
  for (const FieldValue& f : c.fields) expected.*f.field = float(f.value);
  EXPECT_EQ(params.waveType, expected.waveType);
  // A literal 8, not the reset record's value, so the default itself is pinned too; the record
  // came in with 3.
  EXPECT_EQ(params.superSample, 8);
  EXPECT_EQ(params.padByte, 5);
  // Goes over the whole float field table, not just the row's fields, so a stray write to an
  // unlisted field fails under that field's name.
  for (const FloatField& f : kFloatFields)
    EXPECT_NEAR(params.*f.member, expected.*f.member, 1e-6) << f.name;
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores, or gtest refuses it.
INSTANTIATE_TEST_SUITE_P(Presets, PresetPath, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Presets, AreFoundByName) {
  EXPECT_EQ(findPreset("coin")->apply, presetCoin);
  EXPECT_EQ(findPreset("powerup")->apply, presetPowerup);
  EXPECT_EQ(findPreset("blip")->apply, presetBlip);
}

// Case is ignored but the whole word must match: a prefix, a plural or an added hyphen finds
// nothing. The byte 0xC9 without its top bit is 0x49, the letter I, so folding that dropped the
// bit would wrongly read that word as coin.
TEST(Presets, AreNamedInAnyCase) {
  const struct {
    const char* word;
    const char* preset;  // nullptr: none
  } cases[] = {
      {"coin", "coin"}, {"Coin", "coin"},      {"POWERUP", "powerup"},
      {"bLiP", "blip"}, {"power-up", nullptr}, {"coins", nullptr},
      {"coi", nullptr}, {"", nullptr},         {"Co\xC9n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const Preset* expected = nullptr;
    // Iterates by reference because the address is kept: findPreset must return the table's own
    // entry. With no preset expected, the pointer stays null.
    for (const Preset& preset : kPresets)
      if (c.preset && preset.name == c.preset) expected = &preset;
    EXPECT_EQ(findPreset(c.word), expected);
  }
}

// The constants are the floats nearest their decimals, widened, and the formula is evaluated in
// double: with double constants or float arithmetic this draw gives the neighbouring float.
TEST(Presets, EvaluateInDoubleFromFloatConstants) {
  // Only the first draw matters here, as it sets baseFreq; the zeros feed the next three fields
  // and the coin of 0 ends the script by declining the arpeggio.
  ScriptedRandom random({unit(0.0088), unit(0), unit(0), unit(0), coin(0)});
  SoundParams params;
  presetCoin(params, random);
  const float expected = float(double(0.4f) + double(0.5f) * 0.0088);
  // These two guard the test itself: if a rival evaluation rounded to the same float, the last
  // check would prove nothing. It compares exactly because floats near 0.4 lie about 3e-8 apart,
  // far inside the 1e-6 the table tests allow.
  ASSERT_NE(expected, float(0.4 + 0.5 * 0.0088));
  ASSERT_NE(expected, 0.4f + 0.5f * 0.0088f);
  EXPECT_EQ(params.baseFreq, expected);
}

}  // namespace
}  // namespace chirpel
