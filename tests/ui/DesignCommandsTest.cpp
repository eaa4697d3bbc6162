/*
 * Tests the commands that change a sound, which are randomize, preset and mutate, together with
 * the controls they write to. A command draws from a RandomSource, changes the record, passes it
 * through the controls and leaves in it what they read back. Scripted draws give exact expected
 * values, while a seeded PcgRandom checks rules over hundreds of runs. Locked fields are put back
 * after the draws, which the last test shows by replaying one script with and without locks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "platform/headless/MemoryToolkit.h"
#include "support/RandomizeScript.h"
#include "support/ScriptedRandom.h"
#include "ui/Controls.h"
#include "ui/DesignCommands.h"

namespace chirpel {
namespace {

using test::coin;
using test::RandomizeDraws;
using test::ScriptedRandom;
using test::unit;
using P = SoundParams;

// Fills the tick argument of randomizeCommand. The tests pass nonzero seeds, and a seed of 5
// reaches the random source as 5, so the ticks play no part.
const TickSource kNoTicks = [] { return 0u; };

// A value the controls can hold: the float nearest k / 100 for k in -100..100.
bool isHundredth(float value) {
  // Rounds to the nearest hundredth, then wants the very float made from it, with no tolerance.
  // 0.12f gives k = 12 and matches; 0.125f gives 13, whose float differs, so it is refused.
  const long k = std::lround(double(value) * 100);
  return k >= -100 && k <= 100 && value == float(k / 100.0);
}

void expectShowable(const SoundParams& params) {
  for (const FloatField& f : kFloatFields)
    EXPECT_TRUE(isHundredth(params.*f.member)) << f.name << " " << params.*f.member;
  EXPECT_GE(params.superSample, 4);
  EXPECT_LE(params.superSample, 16);
  EXPECT_EQ(params.padByte, 0);
}

class DesignCommandsTest : public ::testing::Test {
 protected:
  // The controls must exist before a command pushes a record to them.
  DesignCommandsTest() { buildBoundControls(toolkit_); }
  MemoryToolkit toolkit_;
};

TEST_F(DesignCommandsTest, RandomizeKeepsTheRecordTheControlsReadBack) {
  // Some of these draws leave the range: base frequency 1.5 and sustain 1.2 come back as 1, and
  // superSample 2 as 4. Decay 0.6 and attack -1 fit and stay.
  RandomizeDraws draws;
  draws.highBaseFreqS = 1.0;  // 1.5
  draws.attackS = -1.0;
  draws.sustainS = 1.0;
  draws.decayS = 0.1;
  draws.envelopeRaiseU = {0.0, 1.0};  // sustain 1.2, decay 0.6
  draws.superSample = 0;              // 2
  ScriptedRandom random(draws.script());
  SoundParams params;
  params.padByte = 3;
  randomizeCommand(toolkit_, params, random, 5, kNoTicks);

  EXPECT_EQ(params.baseFreq, 1.0f);
  EXPECT_EQ(params.sustain, 1.0f);
  EXPECT_EQ(params.decay, 0.6f);
  EXPECT_EQ(params.attack, -1.0f);
  EXPECT_EQ(params.superSample, 4);
  EXPECT_EQ(params.padByte, 0);
  EXPECT_EQ(toolkit_.sliderPosition(27), 100);
  EXPECT_EQ(toolkit_.sliderPosition(kSuperSampleSlider), 4);
}

TEST_F(DesignCommandsTest, RandomSoundsAreAlwaysShowable) {
  PcgRandom random;
  std::set<int> superSamples;
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    SCOPED_TRACE(seed);
    SoundParams params;
    const uint64_t before = random.drawCount();
    randomizeCommand(toolkit_, params, random, seed, kNoTicks);
    const uint64_t draws = random.drawCount() - before;
    EXPECT_TRUE(draws >= 25 && draws <= 28) << draws;
    expectShowable(params);
    EXPECT_EQ(params.freqLimit, 0.0f);
    EXPECT_TRUE(params.waveType >= 0 && params.waveType <= 3);
    superSamples.insert(params.superSample);
  }
  // expectShowable has limited the values to 4 to 16, and 16 - 4 + 1 = 13, so 13 distinct ones
  // leave no gap.
  EXPECT_EQ(superSamples.size(), 13u) << "4..16 all reachable";
}

// States what a preset may touch. A field missing from named must come out at its reset value, so
// a preset that begins to set another field needs it added there. check holds the narrower rules,
// such as the wave types allowed.
struct PresetProperty {
  const char* preset;
  std::vector<float P::*> named;  // the fields its steps may set
  std::function<void(const SoundParams&)> check;
};

const PresetProperty kPresetProperties[] = {
    {"coin",
     {&P::baseFreq, &P::attack, &P::sustain, &P::decay, &P::punch, &P::arpSpeed, &P::arpAmount},
     [](const SoundParams& p) { EXPECT_EQ(p.waveType, 0); }},
    {"laser",
     {&P::baseFreq, &P::freqLimit, &P::ramp, &P::squareDuty, &P::dutySweep, &P::attack, &P::sustain,
      &P::decay, &P::punch, &P::phaseOffset, &P::phaseRamp, &P::hpfFreq},
     [](const SoundParams& p) { EXPECT_TRUE(p.waveType >= 0 && p.waveType <= 2); }},
    {"explosion",
     {&P::baseFreq, &P::ramp, &P::repeatSpeed, &P::attack, &P::sustain, &P::decay, &P::phaseOffset,
      &P::phaseRamp, &P::punch, &P::vibratoStrength, &P::vibratoSpeed, &P::arpSpeed, &P::arpAmount},
     [](const SoundParams& p) {
       EXPECT_EQ(p.waveType, 3);
       EXPECT_TRUE(p.baseFreq >= 0.01f && p.baseFreq <= 0.81f) << p.baseFreq;
     }},
    {"powerup",
     {&P::squareDuty, &P::baseFreq, &P::ramp, &P::repeatSpeed, &P::vibratoStrength,
      &P::vibratoSpeed, &P::attack, &P::sustain, &P::decay},
     [](const SoundParams& p) {
       EXPECT_TRUE(p.waveType == 0 || p.waveType == 1);
       // A duty may be set with wave 0; with wave 1 it must stay at 0.
       if (p.waveType == 1) {
         EXPECT_EQ(p.squareDuty, 0.0f);
       }
     }},
    {"hit",
     {&P::squareDuty, &P::baseFreq, &P::ramp, &P::attack, &P::sustain, &P::decay, &P::hpfFreq},
     [](const SoundParams& p) {
       EXPECT_TRUE(p.waveType == 0 || p.waveType == 1 || p.waveType == 3) << p.waveType;
     }},
    {"jump",
     {&P::squareDuty, &P::baseFreq, &P::ramp, &P::attack, &P::sustain, &P::decay, &P::hpfFreq,
      &P::lpfFreq},
     [](const SoundParams& p) {
       EXPECT_EQ(p.waveType, 0);
       EXPECT_TRUE(p.lpfFreq == 1.0f || (p.lpfFreq >= 0.4f && p.lpfFreq <= 1.0f)) << p.lpfFreq;
     }},
    {"blip",
     {&P::squareDuty, &P::baseFreq, &P::attack, &P::sustain, &P::decay, &P::hpfFreq},
     [](const SoundParams& p) {
       EXPECT_TRUE(p.waveType == 0 || p.waveType == 1);
       EXPECT_EQ(p.hpfFreq, 0.1f);
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it the parameter is printed as raw bytes, which include addresses and can differ between
// runs.
void PrintTo(const PresetProperty& property, std::ostream* out) {
  *out << property.preset;
}

class PresetProperties : public ::testing::TestWithParam<PresetProperty> {};

TEST_P(PresetProperties, HoldOverManyRuns) {
  const PresetProperty& property = GetParam();
  const Preset* preset = findPreset(property.preset);
  ASSERT_NE(preset, nullptr);
  MemoryToolkit toolkit;
  buildBoundControls(toolkit);
  SoundParams defaults;
  resetParams(defaults);
  // Seeded once, outside the loop, so the runs take successive stretches of one repeatable stream.
  PcgRandom random(2024);
  for (int run = 0; run < 500; ++run) {
    SCOPED_TRACE(run);
    // A fresh record is not a reset one: its sustain is 0, where resetParams gives 0.3. The
    // unnamed fields match the defaults only if the preset resets the record itself.
    SoundParams params;
    presetCommand(toolkit, params, random, *preset);
    expectShowable(params);
    EXPECT_EQ(params.superSample, 8);
    for (const FloatField& f : kFloatFields) {
      if (std::find(property.named.begin(), property.named.end(), f.member) ==
          property.named.end()) {
        EXPECT_EQ(params.*f.member, defaults.*f.member) << f.name;
      }
    }
    property.check(params);
    // One bad run is enough; without this the same failure could be reported 500 times.
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetProperties, ::testing::ValuesIn(kPresetProperties),
                         [](const auto& info) { return std::string(info.param.preset); });

TEST_F(DesignCommandsTest, MutateShowsTheNudgedFieldInTheControls) {
  struct Case {
    float start;
    double u;
    float shown;
  };
  // The step is u / 10 - 0.05, so u 0.9 gives +0.04, and u 0.54 gives +0.004, too little to reach
  // the next hundredth from 0.3.
  const Case cases[] = {
      {1.0f, 0.9, 1.0f},    // 1.04, clamped
      {-1.0f, 0.1, -1.0f},  // -1.04, clamped
      {0.3f, 0.54, 0.3f},   // +0.004 vanishes
      {0.3f, 0.56, 0.31f},  // +0.006
      {0.3f, 1.0, 0.35f},   // the largest step up
      {0.3f, 0.0, 0.25f},   // the largest step down
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> script = {coin(1), unit(c.u)};
    // Mutate takes a coin per field and a size only after a coin of 1. Its 22 fields need 22
    // coins, and the one nudged field, baseFreq, which comes first, needs one size: 23 draws.
    script.resize(23, coin(0));
    ScriptedRandom random(script);
    SoundParams params;
    resetParams(params);
    params.baseFreq = c.start;
    mutateCommand(toolkit_, params, random);
    EXPECT_EQ(params.baseFreq, c.shown) << c.start << " with u " << c.u;
  }
}

TEST_F(DesignCommandsTest, MutateWalksInStepsOfAtMostFiveHundredths) {
  PcgRandom random(77);
  SoundParams params;
  presetCommand(toolkit_, params, random, *findPreset("laser"));
  const SoundParams start = params;
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(run);
    const SoundParams before = params;
    mutateCommand(toolkit_, params, random);
    expectShowable(params);
    for (const FloatField& f : kFloatFields) {
      // Both values lie on the hundredth grid, so rounding the scaled difference removes float
      // error and leaves whole steps. A nudge of at most 0.05 moves the shown value by 5 or less.
      const long step = std::lround((double(params.*f.member) - before.*f.member) * 100);
      EXPECT_LE(std::labs(step), 5) << f.name;
    }
    EXPECT_EQ(params.freqLimit, start.freqLimit);
    EXPECT_EQ(params.waveType, start.waveType);
    EXPECT_EQ(params.superSample, start.superSample);
    if (::testing::Test::HasFailure()) break;
  }
}

// A list that does not parse fails the test but still returns, with no locks set: ASSERT macros
// cannot be used in a function that returns a value.
FieldLocks locksOf(const char* list) {
  const ParsedLocks parsed = parseFieldLocks(list);
  EXPECT_TRUE(parsed.locks) << parsed.error;
  return parsed.locks.value_or(FieldLocks{});
}

// Every lockable field.
FieldLocks allLocks() {
  FieldLocks locks;
  for (std::size_t i = 0; i < FieldLocks::kCount; ++i) locks.setLocked(i, true);
  return locks;
}

// The draws differ from every locked value, so a field that is not put back shows.
TEST_F(DesignCommandsTest, RandomizeLeavesLockedFieldsAsTheControlsShowThem) {
  const RandomizeDraws draws;  // wave 2, attack 0.216, superSample 11, freqLimit 0
  ScriptedRandom random(draws.script());
  SoundParams params;
  resetParams(params);
  // The controls cannot show 0.125 or 20, so these starts tell a field kept as shown from one
  // restored from the raw record.
  params.attack = 0.125f;  // shown as 0.12
  params.waveType = 3;
  params.superSample = 20;  // shown as 16
  params.freqLimit = 0.5f;
  params.padByte = 3;
  randomizeCommand(toolkit_, params, random, 5, kNoTicks,
                   locksOf("attack,waveType,superSample,freqLimit"));

  EXPECT_EQ(params.attack, 0.12f);
  EXPECT_EQ(params.waveType, 3);
  EXPECT_EQ(params.superSample, 16);
  EXPECT_EQ(params.freqLimit, 0.5f);
  EXPECT_EQ(params.padByte, 0);
  EXPECT_EQ(params.sustain, 0.49f);            // unlocked: drawn
  EXPECT_EQ(toolkit_.sliderPosition(23), 12);  // the Attack slider
  EXPECT_EQ(toolkit_.listSelection(kWaveTypeList), 3);
  EXPECT_EQ(random.seeds, std::vector<uint32_t>{5});
  EXPECT_TRUE(random.exhausted());
}

TEST_F(DesignCommandsTest, MutateLeavesLockedFieldsAsTheControlsShowThem) {
  std::vector<uint32_t> script;
  // Two draws per field, 44 in all. Without their locks baseFreq would end near 0.17 and decay at
  // 0.45.
  for (int i = 0; i < 22; ++i) script.insert(script.end(), {coin(1), unit(1.0)});  // all +0.05
  ScriptedRandom random(script);
  SoundParams params;
  resetParams(params);
  params.baseFreq = 0.125f;  // shown as 0.12
  mutateCommand(toolkit_, params, random, locksOf("baseFreq,decay"));

  EXPECT_EQ(params.baseFreq, 0.12f);
  EXPECT_EQ(params.decay, 0.4f);
  EXPECT_EQ(params.sustain, 0.35f);  // unlocked: nudged
  EXPECT_EQ(params.attack, 0.05f);
  EXPECT_TRUE(random.exhausted());
}

// Locks only put fields back afterwards: the same script is taken to its end, no further, and
// every unlocked field comes out as without locks.
TEST_F(DesignCommandsTest, LocksChangeNeitherTheDrawsNorTheUnlockedFields) {
  RandomizeDraws shortEnvelope;
  shortEnvelope.highBaseFreqS = 1.0;
  shortEnvelope.attackS = -1.0;
  shortEnvelope.sustainS = 1.0;
  shortEnvelope.decayS = 0.1;
  shortEnvelope.envelopeRaiseU = {0.0, 1.0};
  std::vector<uint32_t> someNudges;
  // Fields 0, 3, 6 and so on up to 21 get a coin of 0 and no size, so 8 are skipped and 14 nudged:
  // 36 draws. The sizes run from 1/22 to 20/22, so some steps go down and others up.
  for (int i = 0; i < 22; ++i) {
    someNudges.push_back(coin(i % 3 == 0 ? 0 : 1));
    if (i % 3 != 0) someNudges.push_back(unit(i / 22.0));
  }
  using Command = std::function<void(Toolkit&, SoundParams&, RandomSource&, const FieldLocks&)>;
  // Wrapping both commands in one signature lets the loop below run them alike.
  const Command randomize = [](Toolkit& toolkit, SoundParams& params, RandomSource& random,
                               const FieldLocks& locks) {
    randomizeCommand(toolkit, params, random, 5, kNoTicks, locks);
  };
  const Command mutate = [](Toolkit& toolkit, SoundParams& params, RandomSource& random,
                            const FieldLocks& locks) {
    mutateCommand(toolkit, params, random, locks);
  };
  const struct {
    const char* name;
    std::vector<uint32_t> script;
    Command command;
  } runs[] = {
      {"randomize, 25 draws", RandomizeDraws().script(), randomize},
      {"randomize, 28 draws", shortEnvelope.script(), randomize},
      {"mutate", someNudges, mutate},
  };
  const FieldLocks lockSets[] = {
      locksOf("attack"),
      // The fields the random sound's own rules read and turn.
      locksOf("baseFreq,ramp"),
      locksOf("attack,sustain,decay"),
      locksOf("lpfFreq,lpfRamp"),
      locksOf("waveType,superSample,freqLimit"),
      allLocks(),
  };

  // A start unlike what the scripts draw, as the controls show it; randomize always draws
  // freqLimit 0.
  SoundParams start;
  PcgRandom startRandom;
  randomizeCommand(toolkit_, start, startRandom, 4242, kNoTicks);
  start.freqLimit = 0.5f;
  // This puts start on the controls' grid, so a locked field that a command puts back equals the
  // value in start itself.
  pushParamsToControls(toolkit_, start);

  for (const auto& run : runs) {
    ScriptedRandom plainRandom(run.script);
    SoundParams plain = start;
    run.command(toolkit_, plain, plainRandom, {});
    // The script must fit the command exactly, or comparing draw counts below would prove little.
    ASSERT_TRUE(plainRandom.exhausted()) << run.name;
    for (std::size_t set = 0; set < std::size(lockSets); ++set) {
      SCOPED_TRACE(::testing::Message() << run.name << ", lock set " << set);
      ScriptedRandom random(run.script);
      SoundParams locked = start;
      run.command(toolkit_, locked, random, lockSets[set]);
      EXPECT_EQ(random.drawCount(), plainRandom.drawCount());
      EXPECT_TRUE(random.exhausted());
      // Unlocked fields are taken from the run without locks and locked ones from start, so one
      // comparison covers both halves of the rule.
      SoundParams expected = plain;
      keepLocked(lockSets[set], start, expected);
      EXPECT_EQ(locked, expected);
    }
  }
}

}  // namespace
}  // namespace chirpel
