// The readouts beside the sliders: their text, what their tool tips claim about the sound, and the
// value typed text asks for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "design/Designs.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"
#include "ui/Controls.h"
#include "ui/Readouts.h"

namespace chirpel {
namespace {

// Dereferences the lookup without a check, so the number must be one in the control table.
const Control& slider(int number) {
  return *findControl(number);
}

// The first number after "key" in the text.
double numberAfter(const std::string& text, const std::string& key) {
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; the -1 then
  // stands in for the missing number.
  const std::size_t at = text.find(key);
  EXPECT_NE(at, std::string::npos) << key << " in " << text;
  return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

SoundParams defaults() {
  SoundParams params;
  resetParams(params);
  return params;
}

TEST(Readouts, ShowTwoDecimalsOrTheWholeSuperSample) {
  SoundParams params = defaults();
  params.attack = -0.05f;
  params.superSample = 12;
  EXPECT_EQ(readoutText(slider(23), params), "-0.05");
  EXPECT_EQ(readoutText(slider(24), params), "0.40");
  EXPECT_EQ(readoutText(slider(kSuperSampleSlider), params), "12");
}

TEST(Readouts, TheAttackLengthAgreesWithARenderedSoundOfOnlyAttack) {
  SoundParams params = defaults();
  params.attack = 1.0f;
  params.sustain = 0.0f;
  params.decay = 0.0f;
  const std::string tip = readoutToolTip(slider(23), params);
  PcgRandom random(1);
  // A sample takes two bytes, so the bytes after the header are halved to count samples.
  const std::size_t rendered = (renderWav(params, random).size() - kWavHeaderSize) / 2;
  // The zero-length sustain and decay play one sample each.
  EXPECT_NEAR(numberAfter(tip, "Attack 1.00: "), double(rendered - 2) * 1000.0 / 44100.0, 0.1)
      << tip;
  EXPECT_NE(tip.find("-1.00 gives the same sound"), std::string::npos) << tip;
}

TEST(Readouts, ToolTipsGiveUnitsWhereTheSynthesizerHasThem) {
  SoundParams params = defaults();  // base frequency 0.3 at SuperSample 8
  params.repeatSpeed = 0.5f;
  params.vibratoSpeed = 0.5f;
  params.arpSpeed = 1.0f;
  struct Case {
    int slider;
    std::string says;
  };
  // Lengths are given in samples of 1/44100 second: 9000 samples are 9000 / 44.1 = 204.1 ms, and
  // 5032 are 114.1 ms.
  const Case cases[] = {
      {25, "Sustain 0.30: 204.1 ms (9000 samples)"},
      // 100 / (0.09 + 0.001) sub-steps, after the first sample's slide of 1: 1098.
      {27, "starts at 361.5 Hz at SuperSample 8"},
      {28, "lowest pitch 3.97 Hz at SuperSample 8; the pitch stays there"},
      {32, "vibrato at 17.55 Hz"},
      {33, "does not change the sound"},
      {35, "arpeggio off"},
      {38, "repeats every 114.1 ms (5032 samples)"},
      {26, "Punch 0.00"},
  };
  for (const Case& c : cases) {
    const std::string tip = readoutToolTip(slider(c.slider), params);
    EXPECT_NE(tip.find(c.says), std::string::npos) << tip;
  }
  // All the tooltips at once say what each says alone.
  const std::map<int, std::string> tips = readoutToolTips(params);
  for (const Control& control : kControls) {
    if (control.kind == ControlKind::kSlider) {
      EXPECT_EQ(tips.at(control.number), readoutToolTip(control, params)) << control.number;
    }
  }
  // The pitch tip depends on a second field, so a change of SuperSample makes the frequency
  // slider's tip out of date although that slider has not moved.
  params.superSample = 4;
  EXPECT_NE(readoutToolTip(slider(27), params).find("200.8 Hz at SuperSample 4"), std::string::npos)
      << "SuperSample changes the pitch";
}

// The claim that -v sounds like v, checked against the renderer itself on many sounds.
TEST(Readouts, TheSameSoundClaimHoldsForEveryFieldItIsMadeFor) {
  PcgRandom draws(99);
  const std::vector<SoundParams> sounds = randomSounds(draws, 40);
  for (const Control& control : kControls) {
    if (control.binding != Binding::kFloatField) continue;
    bool everDiffers = false;
    // Takes each sound by value, since the loop overwrites fields that the next slider's turn
    // needs as they were drawn.
    for (SoundParams params : sounds) {
      // A short sound keeps the check quick; the field under test still takes its value.
      params.sustain = 0.05f;
      params.decay = 0.1f;
      // Set after the sustain and decay above, so that when one of those is the field under test
      // it still gets 0.37.
      params.*control.field = 0.37f;
      PcgRandom first(5);
      const WavImage positive = renderWav(params, first);
      params.*control.field = -0.37f;
      // Seeded like the first generator, so both renders draw the same random numbers and any
      // difference comes from the sign alone.
      PcgRandom second(5);
      const WavImage negative = renderWav(params, second);
      if (soundsTheSameNegated(control)) {
        ASSERT_EQ(positive, negative) << "slider " << control.number;
      }
      everDiffers |= positive != negative;
    }
    // Checks the claim both ways: a field said to ignore its sign must match on all 40 sounds, and
    // any other field must differ on at least one, so a claim that is missing fails too.
    EXPECT_EQ(everDiffers, !soundsTheSameNegated(control)) << "slider " << control.number;
  }
}

TEST(Readouts, TypedTextGivesTheNearestStepOfTheSlider) {
  struct Case {
    int slider;
    const char* text;
    std::optional<int> position;
  };
  // The text is rounded to a step first and only then held to the range. On a float slider "1.004"
  // is 100.4, becomes 100 and is taken, while "1.006" becomes 101 and is refused; on SuperSample
  // "3.4" becomes 3, below its lowest 4. The tie "0.125", 12.5 steps, goes to 12.
  const Case cases[] = {
      {23, "0.427", 43}, {23, "-1", -100},  {23, "0.125", 12},  {23, " 0.3 ", 30}, {23, "+0.5", 50},
      {23, "1", 100},    {23, "-0.004", 0}, {23, "1.004", 100}, {19, "8", 8},      {19, "16", 16},
      {19, "8.6", 9},    {19, "4", 4},      {23, "abc", {}},    {23, "", {}},      {23, "nan", {}},
      {23, "1e999", {}}, {23, "inf", {}},   {23, "0.5x", {}},   {23, "0,5", {}},   {23, "--1", {}},
      {19, "  ", {}},    {23, "-5", {}},    {27, "5", {}},      {23, "1.006", {}}, {19, "20", {}},
      {19, "-3", {}},    {19, "3.4", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typedPosition(c.text, slider(c.slider)), c.position) << "'" << c.text << "'";
    // The two functions must agree: a reason is given exactly when there is no position.
    EXPECT_EQ(typedRefusal(c.text, slider(c.slider)).empty(), c.position.has_value())
        << "'" << c.text << "'";
  }
}

TEST(Readouts, ARefusedTextIsToldWhy) {
  // The reason depends on how the text fails. Infinity and overflow count as out of range, but nan
  // is not a number. One comma earns the hint about the decimal point, two do not. The text is
  // quoted without its outer spaces, and the range is written as the slider's readout writes
  // values: "-1.00 to 1.00" or "4 to 16".
  const std::tuple<int, const char*, const char*> cases[] = {
      {23, "abc", "'abc' is not a number"},
      {23, "nan", "'nan' is not a number"},
      {23, "0.5x", "'0.5x' is not a number"},
      {23, "--1", "'--1' is not a number"},
      {23, "", "nothing was typed"},
      {23, "  ", "nothing was typed"},
      {23, "1e999", "'1e999' is out of range"},
      {23, "-inf", "'-inf' is out of range"},
      {23, "0,5", "'0,5' is not a number: decimals take a point"},
      {23, "-0,25", "'-0,25' is not a number: decimals take a point"},
      {23, "1,2,3", "'1,2,3' is not a number"},
      {27, "5", "'5' is out of range (-1.00 to 1.00)"},
      {27, " -1.5 ", "'-1.5' is out of range (-1.00 to 1.00)"},
      {19, "20", "'20' is out of range (4 to 16)"},
  };
  for (const auto& [number, text, why] : cases)
    EXPECT_EQ(typedRefusal(text, slider(number)), why) << "'" << text << "'";
}

}  // namespace
}  // namespace chirpel
