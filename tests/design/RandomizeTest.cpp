/*
 * Runs randomizeSound on scripted draws, so that each expected value can be worked out by hand. A
 * test changes the draws it cares about in a RandomizeDraws, turns them into a ScriptedRandom, and
 * compares the resulting fields, draw count or seeds. The script has to hold exactly the draws
 * that the chosen branches take, because several tests also require it to be used up. One test
 * uses PcgRandom instead, to show that a seed repeats its sound.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "design/Randomize.h"
#include "support/RandomizeScript.h"
#include "support/ScriptedRandom.h"

namespace chirpel {
namespace {

using test::RandomizeDraws;
using test::ScriptedRandom;

constexpr double kTolerance = 1e-6;
// For calls with a nonzero seed, where the tick count should play no part.
const TickSource kNoTicks = [] { return 0u; };

SoundParams randomized(ScriptedRandom& random) {
  SoundParams params;
  // Nonzero starting values let the tests tell an overwritten field from an untouched one:
  // freqLimit must end at 0, while padByte must still be 7.
  params.freqLimit = 0.5f;
  params.padByte = 7;
  randomizeSound(params, random, 1, kNoTicks);
  return params;
}

TEST(RandomizeSound, DrawsEveryFieldInOrder) {
  const RandomizeDraws draws;
  ScriptedRandom random(draws.script());
  const SoundParams p = randomized(random);

  // 25 is the shortest run: the default draws take neither the high base nor the envelope branch.
  EXPECT_EQ(random.drawCount(), 25u);
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(p.waveType, 2);
  EXPECT_NEAR(p.baseFreq, 0.25, kTolerance);
  EXPECT_EQ(p.freqLimit, 0.0f);
  EXPECT_NEAR(p.ramp, 0.03125, kTolerance);
  EXPECT_NEAR(p.dRamp, -0.125, kTolerance);
  EXPECT_NEAR(p.squareDuty, 0.1, kTolerance);
  EXPECT_NEAR(p.dutySweep, 0.008, kTolerance);
  EXPECT_NEAR(p.vibratoStrength, -0.027, kTolerance);
  EXPECT_NEAR(p.vibratoSpeed, 0.4, kTolerance);
  EXPECT_NEAR(p.vibratoDelay, -0.6, kTolerance);
  EXPECT_NEAR(p.attack, 0.216, kTolerance);
  EXPECT_NEAR(p.sustain, 0.49, kTolerance);
  EXPECT_NEAR(p.decay, 0.8, kTolerance);
  EXPECT_NEAR(p.punch, 0.16, kTolerance);
  EXPECT_NEAR(p.lpfResonance, -0.9, kTolerance);
  EXPECT_NEAR(p.lpfFreq, 0.875, kTolerance);
  EXPECT_NEAR(p.lpfRamp, 0.027, kTolerance);
  EXPECT_NEAR(p.hpfFreq, 0.07776, kTolerance);
  EXPECT_NEAR(p.hpfRamp, -0.01024, kTolerance);
  EXPECT_NEAR(p.phaseOffset, 0.729, kTolerance);
  EXPECT_NEAR(p.phaseRamp, -0.008, kTolerance);
  EXPECT_NEAR(p.repeatSpeed, 0.7, kTolerance);
  EXPECT_NEAR(p.arpSpeed, -0.1, kTolerance);
  EXPECT_NEAR(p.arpAmount, -0.8, kTolerance);
  EXPECT_EQ(p.superSample, 11);
  EXPECT_EQ(p.padByte, 7);
}

TEST(RandomizeSound, HighBaseAndShortEnvelopeTakeTheirExtraDraws) {
  RandomizeDraws draws;
  draws.highBaseFreqS = 1.0;
  draws.attackS = -1.0;
  draws.sustainS = 1.0;
  draws.decayS = 0.1;
  // The first raises sustain and the second decay: u = 0 adds 0.2 (1 to 1.2) and u = 1 adds 0.5
  // (0.1 to 0.6).
  draws.envelopeRaiseU = {0.0, 1.0};
  draws.superSample = 0;
  ScriptedRandom random(draws.script());
  const SoundParams p = randomized(random);

  // 25 draws, plus one for the high base and two for the envelope.
  EXPECT_EQ(random.drawCount(), 28u);
  EXPECT_TRUE(random.exhausted());
  EXPECT_EQ(p.baseFreq, 1.5f);
  EXPECT_NEAR(p.ramp, 0.03125, kTolerance);  // a slow upward slide is left alone
  EXPECT_EQ(p.attack, -1.0f);
  // -1 + 1 + 0.1 is below 0.2: each stage is lengthened by its own draw.
  EXPECT_NEAR(p.sustain, 1.2, kTolerance);
  EXPECT_NEAR(p.decay, 0.6, kTolerance);
  // The same value as with the default draws: the extra envelope draws have not shifted the later
  // ones.
  EXPECT_NEAR(p.lpfResonance, -0.9, kTolerance);
  EXPECT_EQ(p.superSample, 2);
}

TEST(RandomizeSound, BaseFrequencyZeroFromTheFirstDraw) {
  RandomizeDraws draws;
  draws.baseFreqS = 0.0;
  ScriptedRandom random(draws.script());
  EXPECT_EQ(randomized(random).baseFreq, 0.0f);
}

struct DrawCountCase {
  bool highBase;
  double attackS, sustainS, decayS;
  bool raised;
  uint64_t draws;
};

TEST(RandomizeSound, TakesTwentyFiveToTwentyEightDraws) {
  const DrawCountCase cases[] = {
      {false, 0.6, -0.7, 0.8, false, 25},
      {true, 0.6, -0.7, 0.8, false, 26},
      {false, 0.0, 0.0, 0.1998, true, 27},
      {true, -1.0, 1.0, 0.1, true, 28},
      // A sum of exactly 0.2 is not short.
      {false, 0.0, 0.0, 0.2, false, 25},
  };
  for (const DrawCountCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "decay s " << c.decayS << ", high base " << c.highBase);
    RandomizeDraws draws;
    if (c.highBase) draws.highBaseFreqS = 0.0;
    draws.attackS = c.attackS;
    draws.sustainS = c.sustainS;
    draws.decayS = c.decayS;
    // Set only for short envelopes; otherwise two draws would be left over and the script would
    // not be exhausted.
    if (c.raised) draws.envelopeRaiseU = {0.5, 0.5};
    ScriptedRandom random(draws.script());
    randomized(random);
    EXPECT_EQ(random.drawCount(), c.draws);
    EXPECT_TRUE(random.exhausted());
  }
}

struct RampCase {
  double baseFreqS;                     // s of the first draw; squared
  std::optional<double> highBaseFreqS;  // or s^3 + 0.5
  double rampS;
  bool negated;
};

// The ramp is s to the fifth power. Its sign flips when the base is above 0.7 and the ramp above
// 0.2, or when the base is below 0.2 and the ramp below -0.05. Close pairs of rows sit on either
// side of each limit: ramp s 0.7248 gives 0.20003 and flips, 0.7246 gives 0.19975 and stays.
TEST(RandomizeSound, TurnsRampsThatWouldRunOutOfRange) {
  const RampCase cases[] = {
      {0.0, 1.0, 1.0, true},      // base 1.5, sliding up fast
      {0.0, 1.0, 0.7248, true},   // ramp 0.20003
      {0.0, 1.0, 0.7246, false},  // ramp 0.19975
      {0.8368, {}, 1.0, true},    // base 0.70023
      {0.8366, {}, 1.0, false},   // base 0.69990
      {0.0, 1.0, -1.0, false},    // a high sound sliding down is fine
      {0.0, {}, -1.0, true},      // base 0, sliding down
      {0.0, {}, -0.5494, true},   // ramp -0.05005
      {0.0, {}, -0.5492, false},  // ramp -0.04996
      {0.4472, {}, -1.0, true},   // base 0.19999
      {0.4474, {}, -1.0, false},  // base 0.20017
      {0.0, {}, 1.0, false},      // a low sound sliding up is fine
  };
  for (const RampCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "base s " << c.baseFreqS << ", ramp s " << c.rampS);
    RandomizeDraws draws;
    draws.baseFreqS = c.baseFreqS;
    draws.highBaseFreqS = c.highBaseFreqS;
    draws.rampS = c.rampS;
    ScriptedRandom random(draws.script());
    const double drawn = std::pow(c.rampS, 5);
    // Near the smallest limit, 0.05, a flip moves the ramp by about 0.1, so the tolerance cannot
    // hide one.
    EXPECT_NEAR(randomized(random).ramp, c.negated ? -drawn : drawn, kTolerance);
  }
}

// The cutoff is 1 - u^3 and the sweep is s^3; a sweep below -0.05 is negated when the cutoff is
// below 0.1. With s = -0.5 the sweep is -0.125: u = 0.9655 gives a cutoff of 0.09997 and turns it
// to 0.125, while u = 0.9654 gives 0.10025 and leaves it.
TEST(RandomizeSound, TurnsLowPassSweepsThatWouldCloseTheFilter) {
  struct Case {
    double lpfFreqU, lpfRampS, lpfRamp;
  };
  const Case cases[] = {
      {0.9655, -0.5, 0.125},          // lpfFreq 0.09997
      {0.9654, -0.5, -0.125},         // lpfFreq 0.10025
      {0.9655, -0.3686, 0.0500802},   // sweep -0.05008
      {0.9655, -0.3682, -0.0499173},  // sweep -0.04992 is gentle enough
      {1.0, -1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lpfFreq u " << c.lpfFreqU << ", ramp s " << c.lpfRampS);
    RandomizeDraws draws;
    draws.lpfFreqU = c.lpfFreqU;
    draws.lpfRampS = c.lpfRampS;
    ScriptedRandom random(draws.script());
    EXPECT_NEAR(randomized(random).lpfRamp, c.lpfRamp, kTolerance);
  }
}

TEST(RandomizeSound, SeedsFromTheTickCountOnlyForSeedZero) {
  struct Case {
    uint32_t seed;
    uint32_t seeded;
  };
  for (const Case c : {Case{42, 42}, Case{0, 777}}) {
    ScriptedRandom random(RandomizeDraws{}.script());
    SoundParams params;
    randomizeSound(params, random, c.seed, [] { return 777u; });
    // Comparing the whole list also checks that the generator is seeded exactly once.
    EXPECT_EQ(random.seeds, std::vector<uint32_t>{c.seeded});
  }
}

TEST(RandomizeSound, RepeatsForTheSameSeed) {
  PcgRandom random;
  SoundParams first, again, other;
  randomizeSound(first, random, 1234, kNoTicks);
  // Running another seed in between shows that seeding clears what earlier draws left in the
  // generator.
  randomizeSound(other, random, 1235, kNoTicks);
  randomizeSound(again, random, 1234, kNoTicks);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

// Powers are rounded to float before they are added to; near a rounding boundary the unrounded
// power gives the neighbouring float.
TEST(RandomizeSound, RoundsPowersBeforeUsingThem) {
  RandomizeDraws draws;
  draws.highBaseFreqS = -0.999;
  draws.lpfFreqU = 0.1102;
  ScriptedRandom random(draws.script());
  const SoundParams p = randomized(random);

  // Each case tells the two roundings apart.
  const float cube = float(std::pow(double(float(-0.999)), 3.0));
  const float baseFreq = float(double(cube) + 0.5);
  ASSERT_NE(baseFreq, float(std::pow(double(float(-0.999)), 3.0) + 0.5));
  // Compared exactly, since neighbouring floats of this size differ by about 3e-8 and kTolerance
  // would accept either.
  EXPECT_EQ(p.baseFreq, baseFreq);
  const float lpfCube = float(std::pow(double(float(0.1102)), 3.0));
  const float lpfFreq = float(1.0 - double(lpfCube));
  ASSERT_NE(lpfFreq, float(1.0 - std::pow(double(float(0.1102)), 3.0)));
  EXPECT_EQ(p.lpfFreq, lpfFreq);
}

}  // namespace
}  // namespace chirpel
