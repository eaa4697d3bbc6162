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
  randomizeCommand(controls.toolkit(), params, windowRandom, 99, [] { return 0u; });
  EXPECT_EQ(sound, params);
}

TEST(Windowless, EachMutationVariesTheInputNotThePreviousResult) {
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

// As when the sound is loaded into the window: 0.125 shows as 0.12 before it is nudged.
TEST(Windowless, MutatesTheInputAsTheControlsShowIt) {
  std::vector<uint32_t> script = {coin(1), unit(0.506)};  // +0.0006
  script.resize(23, coin(0));
  ScriptedRandom random(script);
  SoundParams input;
  resetParams(input);
  input.baseFreq = 0.125f;
  EXPECT_EQ(mutatedSounds(input, random, 1).at(0).baseFreq, 0.12f);
}

}  // namespace
}  // namespace chirpel
