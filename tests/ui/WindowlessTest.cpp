/*
 * Checks the batches of sounds that randomSounds, presetSounds and mutatedSounds make without a
 * window. The tests compare them with a second run on the same seed, with what the window's
 * randomize command gives, or with values worked out from a ScriptedRandom that dictates the
 * draws. Values pass through the controls on the way, so inputs and locked fields come back as a
 * control shows them. Locks must not change how many draws are taken, or the unlocked fields would
 * no longer match.
 */
#include <gtest/gtest.h>

#include "support/ScriptedRandom.h"
#include "ui/DesignCommands.h"
#include "ui/Windowless.h"

namespace chirpel {
namespace {

using test::coin;
using test::ScriptedRandom;
using test::unit;

TEST(Windowless, SameSeedGivesTheSameSounds) {
  SoundParams input;
  resetParams(input);
  const Preset& jump = *findPreset("jump");
  auto run = [&](uint32_t seed) {
    std::vector<std::vector<SoundParams>> all;
    PcgRandom random(seed);
    all.push_back(randomSounds(random, 4));
    // Seeds again before each kind of sound, so that the draws taken by one cannot shift the
    // results of the next.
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

TEST(Windowless, FirstRandomSoundIsTheOneRandomizeGives) {
  PcgRandom random(99);
  const SoundParams sound = randomSounds(random, 1).at(0);

  WindowlessControls controls;
  PcgRandom windowRandom;
  SoundParams params;
  // windowRandom is left unseeded here; the 99 passed to the command has to put it on the same
  // sequence as the generator above.
  randomizeCommand(controls.toolkit(), params, windowRandom, 99, [] { return 0u; });
  EXPECT_EQ(sound, params);
}

TEST(Windowless, EachMutationVariesTheInputNotThePreviousResult) {
  std::vector<uint32_t> once = {coin(1), unit(1.0)};  // baseFreq +0.05, nothing else
  // One sound takes 23 draws here: a coin for each of 22 fields, plus the amount for the one field
  // whose coin came up.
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
  // Had the second mutation started from the first result, this would be 0.6.
  EXPECT_EQ(sounds[1].baseFreq, 0.55f);
  // Shows that the two sounds took all 46 scripted draws.
  EXPECT_TRUE(random.exhausted());
}

// As when the sound is loaded into the window: 0.125 shows as 0.12 before it is nudged.
TEST(Windowless, MutatesTheInputAsTheControlsShowIt) {
  // The amount runs from -0.05 to +0.05, so 0.506 gives 0.506 * 0.1 - 0.05 = 0.0006. Added to the
  // shown 0.12 that makes 0.1206, which is shown as 0.12 again.
  std::vector<uint32_t> script = {coin(1), unit(0.506)};  // +0.0006
  script.resize(23, coin(0));
  ScriptedRandom random(script);
  SoundParams input;
  resetParams(input);
  input.baseFreq = 0.125f;
  EXPECT_EQ(mutatedSounds(input, random, 1).at(0).baseFreq, 0.12f);
}

FieldLocks locksOf(const char* list) {
  const ParsedLocks parsed = parseFieldLocks(list);
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. A bad list
  // fails the test, which then goes on with default locks.
  EXPECT_TRUE(parsed.locks) << parsed.error;
  return parsed.locks.value_or(FieldLocks{});
}

// The base is shown in the controls first, as a loaded sound would be; everything unlocked is what
// the same seed gives without locks.
TEST(Windowless, RandomSoundsTakeLockedFieldsFromTheBaseAsShown) {
  SoundParams base;
  resetParams(base);
  base.attack = 0.125f;  // shown as 0.12
  base.lpfFreq = 1.5f;   // shown as 1
  base.waveType = 3;
  base.superSample = 2;  // shown as 4
  // Not in the lock list, so it must not reach the results; copying the whole base would bring it
  // along.
  base.padByte = 9;
  PcgRandom plainRandom(31);
  PcgRandom random(31);
  const std::vector<SoundParams> plain = randomSounds(plainRandom, 6);
  const std::vector<SoundParams> sounds =
      randomSounds(random, 6, locksOf("attack,lpfFreq,waveType,superSample"), base);

  // Locked fields still use up their draws, which keeps the unlocked ones equal to the plain run.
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

TEST(Windowless, RandomSoundsWithoutABaseLockTheDefaultRecord) {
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

TEST(Windowless, MutatedSoundsKeepTheLockedFieldsOfTheInputAsShown) {
  std::vector<uint32_t> script;
  // Two sounds of 22 fields, each with a coin and an amount, make 88 draws. The locked fields take
  // theirs too, or the script would not be used up.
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
