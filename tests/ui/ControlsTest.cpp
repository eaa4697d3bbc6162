#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "design/Presets.h"
#include "platform/headless/MemoryToolkit.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

constexpr int kBaseFreqSlider = 27;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class ControlsTest : public ::testing::Test {
 protected:
  ControlsTest() { buildBoundControls(toolkit_); }
  MemoryToolkit toolkit_;
};

TEST_F(ControlsTest, RoundTripQuantizesFloatsToHundredthsWithinOne) {
  struct Case {
    float value;
    int position;
    float readBack;
  };
  const Case cases[] = {
      {0.3f, 30, 0.3f},
      {1.5f, 100, 1.0f},
      {-2.0f, -100, -1.0f},
      {1.04f, 100, 1.0f},
      {0.125f, 12, 0.12f},
      {0.375f, 38, 0.38f},
      {-0.125f, -12, -0.12f},
      {-0.375f, -38, -0.38f},
      // The product is taken exactly: in float these would round to the ties 1.5 and 2.5.
      {0.015f, 1, 0.01f},
      {0.025f, 3, 0.03f},
      // No position of their own: the slider's minimum.
      {kNaN, -100, -1.0f},
      {1e30f, -100, -1.0f},
      {-1e30f, -100, -1.0f},
      {kInf, -100, -1.0f},
      {-kInf, -100, -1.0f},
  };
  for (const Case& c : cases) {
    SoundParams params;
    resetParams(params);
    params.baseFreq = c.value;
    pushParamsToControls(toolkit_, params);
    EXPECT_EQ(toolkit_.sliderPosition(kBaseFreqSlider), c.position) << c.value;
    EXPECT_EQ(params.baseFreq, c.readBack) << c.value;
  }
}

TEST(SliderPositionFor, AsksForInt32MinWhenTheProductHasNoInt32) {
  struct Case {
    float value;
    int32_t position;
  };
  const Case cases[] = {
      {21474836.0f, 2147483600}, {-21474836.0f, -2147483600}, {21474838.0f, INT32_MIN},
      {-21474838.0f, INT32_MIN}, {kNaN, INT32_MIN},           {kInf, INT32_MIN},
      {-kInf, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(sliderPositionFor(c.value), c.position) << c.value;
}

TEST_F(ControlsTest, RoundTripClampsSuperSampleReadAsASignedByte) {
  struct Case {
    int8_t value, readBack;
  };
  const Case cases[] = {{2, 4},   {3, 4},    {4, 4},   {8, 8},   {16, 16},
                        {17, 16}, {127, 16}, {-16, 4}, {-128, 4}};
  for (const Case& c : cases) {
    SoundParams params;
    params.superSample = c.value;
    pushParamsToControls(toolkit_, params);
    EXPECT_EQ(params.superSample, c.readBack) << int(c.value);
  }
}

TEST_F(ControlsTest, RoundTripKeepsWaveTypesOfTheListOnly) {
  struct Case {
    int32_t value, readBack;
  };
  const Case cases[] = {{0, 0},  {1, 1},  {2, 2},   {3, 3},
                        {4, -1}, {7, -1}, {-1, -1}, {INT32_MIN, -1}};
  for (const Case& c : cases) {
    SoundParams params;
    params.waveType = c.value;
    pushParamsToControls(toolkit_, params);
    EXPECT_EQ(params.waveType, c.readBack) << c.value;
    EXPECT_EQ(toolkit_.listSelection(kWaveTypeList), c.readBack) << c.value;
  }
}

// Each k / 100 must come back as the float nearest the decimal, and stay so.
TEST_F(ControlsTest, EveryHundredthSurvivesAnyNumberOfRoundTrips) {
  for (int k = -100; k <= 100; ++k) {
    char decimal[16];
    std::snprintf(decimal, sizeof decimal, "%s%d.%02d", k < 0 ? "-" : "", std::abs(k) / 100,
                  std::abs(k) % 100);
    const float value = std::strtof(decimal, nullptr);
    SoundParams params;
    for (const FloatField& f : kFloatFields) params.*f.member = value;
    params.superSample = 8;
    const SoundParams before = params;
    for (int trip = 0; trip < 3; ++trip) pushParamsToControls(toolkit_, params);
    EXPECT_EQ(params, before) << decimal;
    EXPECT_EQ(toolkit_.sliderPosition(kBaseFreqSlider), k) << decimal;
  }
}

TEST_F(ControlsTest, DefaultRecordRoundTripsToItsImage) {
  SoundParams params;
  params.padByte = 5;
  resetParams(params);
  ASSERT_EQ(params.padByte, 5);
  pushParamsToControls(toolkit_, params);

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
}

TEST_F(ControlsTest, PullReadsWhatTheControlsShow) {
  toolkit_.setSliderPosition(24, 57);
  toolkit_.setSliderPosition(kBaseFreqSlider, -3);
  toolkit_.setSliderPosition(45, 100);
  toolkit_.setSliderPosition(kSuperSampleSlider, 13);
  toolkit_.setListSelection(kWaveTypeList, 3);
  SoundParams params;
  resetParams(params);
  params.padByte = 9;
  pullParamsFromControls(toolkit_, params);

  SoundParams expected;  // every other slider still at 0
  expected.decay = 0.57f;
  expected.baseFreq = -0.03f;
  expected.hpfRamp = 1.0f;
  expected.superSample = 13;
  expected.waveType = 3;
  EXPECT_EQ(params, expected);
}

TEST(ControlTable, BindsEachFloatFieldToOneSlider) {
  std::set<int> numbers;
  std::vector<float SoundParams::*> fields;
  for (const Control& c : kControls) {
    EXPECT_TRUE(numbers.insert(c.number).second) << "number " << c.number << " twice";
    EXPECT_TRUE(c.number >= 0 && c.number <= 68 && c.number != 13) << c.number;
    if (c.binding == Binding::kFloatField) {
      EXPECT_EQ(std::count(fields.begin(), fields.end(), c.field), 0) << "slider " << c.number;
      fields.push_back(c.field);
      EXPECT_EQ(c.kind, ControlKind::kSlider);
      EXPECT_EQ(c.min, -100);
      EXPECT_EQ(c.max, 100);
    }
  }
  EXPECT_EQ(fields.size(), kFloatFieldCount);
  for (const FloatField& f : kFloatFields)
    EXPECT_EQ(std::count(fields.begin(), fields.end(), f.member), 1) << f.name;
}

// chirpel-cli takes a preset button's caption for its preset, so the two tables must agree.
TEST(ControlTable, PresetButtonsAreCaptionedWithNamesOfTheirPresets) {
  for (std::size_t i = 0; i < kPresets.size(); ++i) {
    const Control* button = findControl(int(5 + i));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->kind, ControlKind::kButton);
    EXPECT_EQ(presetNamed(plainCaption(button->caption)), &kPresets[i]) << button->caption;
  }
}

// Rows sit 16 pixels apart within a group and 21 between groups, each label just before its
// slider on the same row.
TEST(ControlTable, LaysOutTheFieldRowsInGroups) {
  const std::set<std::string_view> groupStarts = {
      "Base Freq:",    "Arp Amount:",   "Square Duty:",
      "Repeat Speed:", "Phase Offset:", "LPF Resonance:"};
  const Control* attack = std::find_if(kControls.begin(), kControls.end(),
                                       [](const Control& c) { return c.caption == "Attack:"; });
  ASSERT_NE(attack, kControls.end());
  EXPECT_EQ(attack->rect.y, 90);
  int rows = 0;
  for (const Control* label = attack; label != kControls.end(); label += 2, ++rows) {
    const Control& slider = label[1];
    EXPECT_EQ(label->kind, ControlKind::kLabel) << label->number;
    EXPECT_EQ(slider.kind, ControlKind::kSlider) << label->caption;
    EXPECT_EQ(slider.rect.y, label->rect.y) << label->caption;
    if (label != attack) {
      const int gap = groupStarts.count(label->caption) ? 21 : 16;
      EXPECT_EQ(label->rect.y - label[-2].rect.y, gap) << label->caption;
    }
  }
  EXPECT_EQ(rows, 23);
}

}  // namespace
}  // namespace chirpel
