/*
 * Checks that random, preset and mutated sounds come out as values the controls can hold, and that
 * locked fields survive. Two kinds of random source drive the tests. A ScriptedRandom replays a
 * hand-built list of draws, so a test can force one path, predict the result and then ask
 * exhausted() whether the whole script was used. A seeded PcgRandom supplies many ordinary runs,
 * over which general properties are checked. Lock tests use the same draws as an unlocked run or
 * predict the nudged values, so script length and draw order matter throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "design/Designs.h"
#include "support/RandomizeScript.h"
#include "support/ScriptedRandom.h"

namespace chirpel {
namespace {

using test::coin;
using test::RandomizeDraws;
using test::ScriptedRandom;
using test::unit;
using P = SoundParams;

// A value the controls can hold: the float nearest k / 100 for k in -100..100.
bool isHundredth(float value) {
  // Rounding finds the candidate k, and the exact float comparison then decides: 0.3f gives k = 30
  // and passes, while 0.304f also gives 30 but differs from float(0.3) and fails.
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

// Forces values past both kinds of limit: baseFreq 1.5 and sustain 1.2 drop to 1, superSample 2
// rises to 4, while attack -1 sits on the lower bound and stays. The current record carries
// padByte 3, which must still come out as 0.
TEST(Designs, RandomSoundIsBroughtIntoTheRanges) {
  RandomizeDraws draws;
  draws.highBaseFreqS = 1.0;  // 1.5
  draws.attackS = -1.0;
  draws.sustainS = 1.0;
  draws.decayS = 0.1;
  draws.envelopeRaiseU = {0.0, 1.0};  // sustain 1.2, decay 0.6
  draws.superSample = 0;              // 2
  ScriptedRandom random(draws.script());
  SoundParams current = defaultRecord();
  current.padByte = 3;
  const SoundParams params = randomSound(random, {}, current);

  EXPECT_EQ(params.baseFreq, 1.0f);
  EXPECT_EQ(params.sustain, 1.0f);
  EXPECT_EQ(params.decay, 0.6f);
  EXPECT_EQ(params.attack, -1.0f);
  EXPECT_EQ(params.superSample, 4);
  EXPECT_EQ(params.padByte, 0);
  EXPECT_TRUE(random.seeds.empty()) << "continues the sequence";
  EXPECT_TRUE(random.exhausted());
}

TEST(Designs, RandomSoundsAreAlwaysShowable) {
  PcgRandom random;
  std::set<int> superSamples;
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    SCOPED_TRACE(seed);
    random.seed(seed);
    const uint64_t before = random.drawCount();
    const SoundParams params = randomSound(random);
    const uint64_t draws = random.drawCount() - before;
    EXPECT_TRUE(draws >= 25 && draws <= 28) << draws;
    expectShowable(params);
    EXPECT_EQ(params.freqLimit, 0.0f);
    EXPECT_TRUE(params.waveType >= 0 && params.waveType <= 3);
    superSamples.insert(params.superSample);
  }
  // The values run from 4 to 16 inclusive, 16 - 4 + 1 = 13, so a set of 13 within the bounds
  // checked above means that none is missed.
  EXPECT_EQ(superSamples.size(), 13u) << "4..16 all reachable";
}

// One row per preset. Float fields outside named must equal the defaults, so a preset that gains a
// step setting a new field needs that field added here. waveType is no float field and is left to
// check.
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
       // Wave 1 takes no duty draw, so squareDuty must be 0 there; with wave 0 it may be drawn and
       // is not checked here.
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

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PresetProperty; without it a failing parameter would be printed as raw bytes.
void PrintTo(const PresetProperty& property, std::ostream* out) {
  *out << property.preset;
}

class PresetProperties : public ::testing::TestWithParam<PresetProperty> {};

// All 500 runs draw from one generator with a fixed seed, so a failure repeats. Run 40 cannot be
// repeated alone, though: the 40 runs before it set the generator's state.
TEST_P(PresetProperties, HoldOverManyRuns) {
  const PresetProperty& property = GetParam();
  const Preset* preset = findPreset(property.preset);
  ASSERT_NE(preset, nullptr);
  const SoundParams defaults = defaultRecord();
  PcgRandom random(2024);
  for (int run = 0; run < 500; ++run) {
    SCOPED_TRACE(run);
    const SoundParams params = presetSound(*preset, random);
    expectShowable(params);
    EXPECT_EQ(params.superSample, 8);
    for (const FloatField& f : kFloatFields) {
      if (std::find(property.named.begin(), property.named.end(), f.member) ==
          property.named.end()) {
        EXPECT_EQ(params.*f.member, defaults.*f.member) << f.name;
      }
    }
    property.check(params);
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetProperties, ::testing::ValuesIn(kPresetProperties),
                         [](const auto& info) { return std::string(info.param.preset); });

// Scripts a single nudge. Mutating asks a coin for each of 22 fields, baseFreq first, and takes a
// second draw u only when the coin is 1; the nudge is then 0.1 u - 0.05. With u = 0.56 that is
// +0.006, so 0.3 becomes 0.306 and shows as 0.31, while u = 0.54 gives 0.304, which rounds back to
// 0.3. The script is thus one coin, its u and 21 coins of 0, 23 draws in all.
TEST(Designs, MutateBringsTheNudgedFieldIntoItsRange) {
  struct Case {
    float start;
    double u;
    float shown;
  };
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
    script.resize(23, coin(0));
    ScriptedRandom random(script);
    SoundParams input = defaultRecord();
    input.baseFreq = c.start;
    EXPECT_EQ(mutatedSound(input, random).baseFreq, c.shown) << c.start << " with u " << c.u;
  }
}

// Walks 300 mutations, each starting from the last result. That start already lies on a hundredth
// and a nudge is within 0.05, so after rounding and clamping no field can have moved by more than
// 5 hundredths. freqLimit, waveType and superSample are not mutated and are compared with the
// start of the walk.
TEST(Designs, MutateWalksInStepsOfAtMostFiveHundredths) {
  PcgRandom random(77);
  SoundParams params = presetSound(*findPreset("laser"), random);
  const SoundParams start = params;
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(run);
    const SoundParams before = params;
    params = mutatedSound(params, random);
    expectShowable(params);
    for (const FloatField& f : kFloatFields) {
      // Subtracting in double and rounding to whole hundredths keeps float error out: 0.35f - 0.3f
      // is not exactly 0.05 but still gives step 5.
      const long step = std::lround((double(params.*f.member) - before.*f.member) * 100);
      EXPECT_LE(std::labs(step), 5) << f.name;
    }
    EXPECT_EQ(params.freqLimit, start.freqLimit);
    EXPECT_EQ(params.waveType, start.waveType);
    EXPECT_EQ(params.superSample, start.superSample);
    if (::testing::Test::HasFailure()) break;
  }
}

// Parses a list that the test expects to be good. ASSERT cannot be used in a function that returns
// a value, so a bad list is recorded as a failure and the test goes on with no locks.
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
TEST(Designs, RandomLeavesLockedFieldsAsQuantizeShowsThem) {
  const RandomizeDraws draws;  // wave 2, attack 0.216, superSample 11, freqLimit 0
  ScriptedRandom random(draws.script());
  SoundParams current = defaultRecord();
  // 0.125 is exact in binary, so it lies truly halfway between 0.12 and 0.13 and pins the way this
  // tie goes: to 0.12, not up to 0.13 as lround would take it.
  current.attack = 0.125f;  // shown as 0.12
  current.waveType = 3;
  current.superSample = 20;  // shown as 16
  current.freqLimit = 0.5f;
  current.padByte = 3;
  const SoundParams params =
      randomSound(random, locksOf("attack,waveType,superSample,freqLimit"), current);

  EXPECT_EQ(params.attack, 0.12f);
  EXPECT_EQ(params.waveType, 3);
  EXPECT_EQ(params.superSample, 16);
  EXPECT_EQ(params.freqLimit, 0.5f);
  EXPECT_EQ(params.padByte, 0);
  EXPECT_EQ(params.sustain, 0.49f);  // unlocked: drawn
  EXPECT_TRUE(random.exhausted());
}

TEST(Designs, MutateLeavesLockedFieldsAsQuantizeShowsThem) {
  std::vector<uint32_t> script;
  for (int i = 0; i < 22; ++i) script.insert(script.end(), {coin(1), unit(1.0)});  // all +0.05
  ScriptedRandom random(script);
  SoundParams input = defaultRecord();
  input.baseFreq = 0.125f;  // shown as 0.12
  const SoundParams params = mutatedSound(input, random, locksOf("baseFreq,decay"));

  EXPECT_EQ(params.baseFreq, 0.12f);
  EXPECT_EQ(params.decay, 0.4f);
  EXPECT_EQ(params.sustain, 0.35f);  // unlocked: nudged
  EXPECT_EQ(params.attack, 0.05f);
  EXPECT_TRUE(random.exhausted());
}

// Locks only put fields back afterwards: the same script is taken to its end, no further, and
// every unlocked field comes out as without locks.
TEST(Designs, LocksChangeNeitherTheDrawsNorTheUnlockedFields) {
  RandomizeDraws shortEnvelope;
  shortEnvelope.highBaseFreqS = 1.0;
  shortEnvelope.attackS = -1.0;
  shortEnvelope.sustainS = 1.0;
  shortEnvelope.decayS = 0.1;
  shortEnvelope.envelopeRaiseU = {0.0, 1.0};
  std::vector<uint32_t> someNudges;
  // Every third coin is 0 and takes no second draw: 8 of the 22 fields stay put and 14 are nudged
  // by differing amounts, which makes 8 + 2 * 14 = 36 draws.
  for (int i = 0; i < 22; ++i) {
    someNudges.push_back(coin(i % 3 == 0 ? 0 : 1));
    if (i % 3 != 0) someNudges.push_back(unit(i / 22.0));
  }
  using Command = std::function<SoundParams(const SoundParams&, RandomSource&, const FieldLocks&)>;
  const Command randomize = [](const SoundParams& current, RandomSource& random,
                               const FieldLocks& locks) {
    return randomSound(random, locks, current);
  };
  const Command mutate = [](const SoundParams& current, RandomSource& random,
                            const FieldLocks& locks) {
    return mutatedSound(current, random, locks);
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

  // A start unlike what the scripts draw, as quantize shows it; random always draws freqLimit 0.
  PcgRandom startRandom(4242);
  SoundParams start = randomSound(startRandom);
  start.freqLimit = 0.5f;

  for (const auto& run : runs) {
    ScriptedRandom plainRandom(run.script);
    const SoundParams plain = run.command(start, plainRandom, {});
    ASSERT_TRUE(plainRandom.exhausted()) << run.name;
    for (std::size_t set = 0; set < std::size(lockSets); ++set) {
      SCOPED_TRACE(::testing::Message() << run.name << ", lock set " << set);
      ScriptedRandom random(run.script);
      const SoundParams locked = run.command(start, random, lockSets[set]);
      EXPECT_EQ(random.drawCount(), plainRandom.drawCount());
      EXPECT_TRUE(random.exhausted());
      // The expected record is the unlocked result with the start's locked fields copied in. This
      // holds exactly only because start is already quantized; a raw 0.125 there would be copied
      // as it is, while the command returns 0.12.
      SoundParams expected = plain;
      keepLocked(lockSets[set], start, expected);
      EXPECT_EQ(locked, expected);
    }
  }
}

// Expects a second run from the same seed to equal the first. Reseeding before each command keeps
// one command's draw count from affecting the next.
TEST(Designs, SameSeedGivesTheSameSounds) {
  SoundParams input;
  resetParams(input);
  const Preset& jump = *findPreset("jump");
  auto run = [&](uint32_t seed) {
    std::vector<std::vector<SoundParams>> all;
    PcgRandom random(seed);
    all.push_back(randomSounds(random, 4));
    random.seed(seed);
    all.push_back(presetSounds(jump, random, 4));
    random.seed(seed);
    all.push_back(mutatedSounds(input, random, 4));
    return all;
  };
  const auto first = run(7);
  EXPECT_EQ(first, run(7));
  for (const auto& sounds : first) {
    ASSERT_EQ(sounds.size(), 4u);
    EXPECT_NE(sounds[0], sounds[1]);  // one seeding, but each its own draws
  }
}

// Both mutations get the same 23 draws. From the input 0.5 each gives 0.55; a second mutation
// working on the first result would give 0.6.
TEST(Designs, EachMutationVariesTheInputNotThePreviousResult) {
  std::vector<uint32_t> once = {coin(1), unit(1.0)};  // baseFreq +0.05, nothing else
  once.resize(23, coin(0));
  std::vector<uint32_t> script = once;
  script.insert(script.end(), once.begin(), once.end());
  ScriptedRandom random(script);
  SoundParams input;
  resetParams(input);
  input.baseFreq = 0.5f;

  const std::vector<SoundParams> sounds = mutatedSounds(input, random, 2);
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].baseFreq, 0.55f);
  EXPECT_EQ(sounds[1].baseFreq, 0.55f);
  EXPECT_TRUE(random.exhausted());
}

// As when the sound is loaded: 0.125 shows as 0.12 before it is nudged.
TEST(Designs, MutatesTheInputAsQuantizeShowsIt) {
  // The order decides the result: 0.12 + 0.0006 = 0.1206 shows as 0.12, whereas nudging the raw
  // 0.125 would give 0.1256, which shows as 0.13.
  std::vector<uint32_t> script = {coin(1), unit(0.506)};  // +0.0006
  script.resize(23, coin(0));
  ScriptedRandom random(script);
  SoundParams input;
  resetParams(input);
  input.baseFreq = 0.125f;
  EXPECT_EQ(mutatedSounds(input, random, 1).at(0).baseFreq, 0.12f);
}

// Locked fields come from the base as quantize shows it, as for a loaded sound; everything unlocked
// is what the same seed gives without locks.
TEST(Designs, RandomSoundsTakeLockedFieldsFromTheBaseAsShown) {
  SoundParams base;
  resetParams(base);
  base.attack = 0.125f;  // shown as 0.12
  base.lpfFreq = 1.5f;   // shown as 1
  base.waveType = 3;
  base.superSample = 2;  // shown as 4
  base.padByte = 9;
  PcgRandom plainRandom(31);
  PcgRandom random(31);
  const std::vector<SoundParams> plain = randomSounds(plainRandom, 6);
  const std::vector<SoundParams> sounds =
      randomSounds(random, 6, locksOf("attack,lpfFreq,waveType,superSample"), base);

  // Equal counts keep the two generators in step, so that sound i can be compared with plain sound
  // i; one draw skipped for a locked field would shift the sounds after it.
  EXPECT_EQ(random.drawCount(), plainRandom.drawCount());
  ASSERT_EQ(sounds.size(), plain.size());
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    SCOPED_TRACE(i);
    SoundParams expected = plain[i];
    expected.attack = 0.12f;
    expected.lpfFreq = 1.0f;
    expected.waveType = 3;
    expected.superSample = 4;
    EXPECT_EQ(sounds[i], expected);
  }
}

// Omits the base argument, so locked fields take the defaults, such as 0.4 for decay and 8 for
// superSample. The other fields still match the unlocked sounds from the same seed.
TEST(Designs, RandomSoundsWithoutABaseLockTheDefaultRecord) {
  PcgRandom plainRandom(8);
  PcgRandom random(8);
  const std::vector<SoundParams> plain = randomSounds(plainRandom, 4);
  const std::vector<SoundParams> sounds =
      randomSounds(random, 4, locksOf("baseFreq,sustain,decay,lpfFreq,superSample"));
  ASSERT_EQ(sounds.size(), plain.size());
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    SCOPED_TRACE(i);
    SoundParams expected = plain[i];
    expected.baseFreq = 0.3f;
    expected.sustain = 0.3f;
    expected.decay = 0.4f;
    expected.lpfFreq = 1.0f;
    expected.superSample = 8;
    EXPECT_EQ(sounds[i], expected);
  }
}

// Two sounds at 22 nudged fields and two draws each take 88 draws. The locked fields must be
// restored in both sounds: decay stays 0.4 although its nudge was drawn each time.
TEST(Designs, MutatedSoundsKeepTheLockedFieldsOfTheInputAsShown) {
  std::vector<uint32_t> script;
  for (int i = 0; i < 2 * 22; ++i) script.insert(script.end(), {coin(1), unit(1.0)});  // all +0.05
  ScriptedRandom random(script);
  SoundParams input;
  resetParams(input);
  input.baseFreq = 0.125f;  // shown as 0.12
  const std::vector<SoundParams> sounds =
      mutatedSounds(input, random, 2, locksOf("baseFreq,decay"));
  EXPECT_TRUE(random.exhausted());
  ASSERT_EQ(sounds.size(), 2u);
  for (const SoundParams& sound : sounds) {
    EXPECT_EQ(sound.baseFreq, 0.12f);
    EXPECT_EQ(sound.decay, 0.4f);
    EXPECT_EQ(sound.sustain, 0.35f);  // unlocked: nudged
  }
}

}  // namespace
}  // namespace chirpel
