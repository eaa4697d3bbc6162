#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "adapters/headless/MemoryToolkit.h"
#include "design/Presets.h"
#include "design/Ranges.h"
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

// The controls hold design's ranges, so the window's round trip is quantize, quirks and all: a
// NaN and a float with no int32 position go to the lowest position, a wave past the list to none,
// superSample is clamped as a signed byte, and padByte becomes 0.
TEST_F(ControlsTest, RoundTripIsQuantize) {
  const float offGrid[] = {0.3f,    1.5f,   -2.0f,   1.04f, 0.125f, 0.375f,
                           -0.125f, 0.015f, 0.025f,  kNaN,  1e30f,  -1e30f,
                           kInf,    -kInf,  -0.375f, 1e-9f, -0.0f,  21474838.0f};
  const int8_t superSamples[] = {2, 4, 8, 16, 17, 127, -16, -128};
  const int32_t waveTypes[] = {0, 3, 4, -1, INT32_MIN};
  std::size_t at = 0;
  for (const int8_t superSample : superSamples) {
    for (const int32_t waveType : waveTypes) {
      SoundParams params;
      params.waveType = waveType;
      params.superSample = superSample;
      params.padByte = 7;
      // Each field a different value of the list, so a field bound to the wrong slider shows.
      for (const FloatField& f : kFloatFields)
        params.*f.member = offGrid[at++ % std::size(offGrid)];
      const SoundParams expected = quantized(params);
      pushParamsToControls(toolkit_, params);
      EXPECT_EQ(params, expected) << int(superSample) << " " << waveType;
      EXPECT_EQ(toolkit_.sliderPosition(kBaseFreqSlider), floatPositionFor(expected.baseFreq));
      EXPECT_EQ(toolkit_.listSelection(kWaveTypeList), expected.waveType);
    }
  }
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

// Every lockable field has its control, and each control holds exactly its field's range, so a
// record quantize brought in is one the controls show.
TEST(ControlTable, EachFieldsControlHoldsTheFieldsRange) {
  std::size_t bound = 0;
  for (std::size_t i = 0; i < kSoundFieldCount; ++i) {
    const SoundField& field = kSoundFields[i];
    const FieldRange& range = kFieldRanges[i];
    const Control* control = nullptr;
    for (const Control& c : kControls) {
      const bool mine =
          (c.binding == Binding::kFloatField && c.field == field.floatMember &&
           field.kind == FieldKind::kFloat) ||
          (c.binding == Binding::kWaveType && field.name == std::string("waveType")) ||
          (c.binding == Binding::kSuperSample && field.name == std::string("superSample"));
      if (mine) control = &c;
    }
    if (!field.lockable) {
      EXPECT_EQ(control, nullptr) << field.name;
      continue;
    }
    ASSERT_NE(control, nullptr) << field.name << " has no control";
    ++bound;
    if (control->kind == ControlKind::kList) {
      EXPECT_EQ(0, range.low) << field.name;
      EXPECT_EQ(int(control->items.size()) - 1, range.high) << field.name;
      EXPECT_TRUE(range.none) << field.name;
    } else {
      EXPECT_EQ(control->min, range.low) << field.name;
      EXPECT_EQ(control->max, range.high) << field.name;
    }
  }
  EXPECT_EQ(bound, kLockCount);
}

// chirpel-cli takes a preset button's caption for its preset, so the two tables must agree.
TEST(ControlTable, PresetButtonsAreCaptionedWithNamesOfTheirPresets) {
  for (std::size_t i = 0; i < kPresets.size(); ++i) {
    const Control* button = findControl(int(5 + i));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->kind, ControlKind::kButton);
    EXPECT_EQ(button->action, Action::kPreset);
    EXPECT_EQ(findPreset(plainCaption(button->caption)), &kPresets[i]) << button->caption;
  }
}

// The panel is numbered on from the table, and gets the numbers the window has always had.
TEST(ControlTable, NumbersThePanelOnFromTheTable) {
  const std::vector<int> numbers = {
      kUndoCommand, kRedoCommand,  kHistoryList,  kFirstLock,          kFirstReadout,
      kStatusLine,  kWaveformView, kCloseCommand, kLockFocusedCommand, kEditFocusedCommand};
  EXPECT_EQ(numbers, std::vector<int>({69, 70, 71, 72, 97, 121, 122, 123, 124, 125}));
  EXPECT_EQ(kLockCount, kFloatFieldCount + 2);
  EXPECT_EQ(buttonFor(Action::kRandom)->number, 3);
  EXPECT_EQ(buttonFor(Action::kRedo)->number, kRedoCommand);
}

// A frame's key focuses its first button and "Wave &Type:"'s key the list; every other key
// clicks the button of its number.
TEST(ControlTable, KeysFocusOrClickWhatTheTableSays) {
  const std::map<int, int> focuses = {{0, 3}, {1, 14}, {2, 5}, {42, kWaveTypeList}};
  for (const ShortcutKey& shortcut : kShortcuts) {
    SCOPED_TRACE(shortcut.key);
    const Control* focus = keyFocusOf(shortcut.command);
    if (const auto found = focuses.find(shortcut.command); found != focuses.end()) {
      ASSERT_NE(focus, nullptr);
      EXPECT_EQ(focus->number, found->second);
    } else {
      EXPECT_EQ(focus, nullptr);
      ASSERT_NE(findControl(shortcut.command), nullptr);
      EXPECT_NE(findControl(shortcut.command)->action, Action::kNone);
    }
  }
}

// The window's keys come from the captions: a frame's is its place, a button's or a label's the
// letter after its '&'.
TEST(ControlTable, KeysAreTheCaptionsMarks) {
  std::string keys;
  std::vector<int> commands;
  for (const ShortcutKey& shortcut : kShortcuts) {
    keys += shortcut.key;
    commands.push_back(shortcut.command);
  }
  EXPECT_EQ(keys, "1RPM2LSWOC3NAEUHJBT");
  EXPECT_EQ(commands, (std::vector<int>{0, 3, 4, 12, 1, 14, 15, 16, 17, 18, 2, 5, 6, 7, 8, 9, 10,
                                        11, kWaveTypeKeyCommand}));
  EXPECT_EQ(mnemonicOf("Save &Wav"), 'W');
  EXPECT_EQ(mnemonicOf("Coi&n"), 'N');
  EXPECT_EQ(mnemonicOf("Presets"), 0);
}

// Assistive technology knows every control of the window by a name of its own among the controls
// of its kind, taken from the table: a slider and the list by their row's label, which is also
// given to them as their label, a lock and a readout by their slider's.
TEST(ControlTable, NamesEveryControlForAssistiveTechnology) {
  MemoryToolkit toolkit;
  buildMainWindow(toolkit);
  buildPanelControls(toolkit);
  buildSetControls(toolkit);
  std::map<ControlKind, std::set<std::string>> names;
  for (const int number : toolkit.creationOrder()) {
    const Control* control = findControl(number);
    ASSERT_NE(control, nullptr) << number;
    const std::string name = toolkit.accessibleName(number);
    EXPECT_FALSE(name.empty()) << number;
    EXPECT_TRUE(names[control->kind].insert(name).second) << number << " repeats " << name;
  }
  const std::map<int, std::string> named = {
      {23, "Attack"},
      {kWaveTypeList, "Wave Type"},
      {kFirstLock, "Wave Type lock"},
      {kFirstReadout + 1, "Attack value"},
      {15, "Save"},
      {buttonFor(Action::kSetSave)->number, "Save set"},
      {kHistoryList, "History"},
      {kSetList, "Sounds"},
      {kStatusLine, "Status"},
  };
  for (const auto& [number, name] : named) EXPECT_EQ(toolkit.accessibleName(number), name);
  EXPECT_EQ(toolkit.labelOf(23), 46);
  EXPECT_EQ(toolkit.labelOf(kWaveTypeList), 22);
  EXPECT_EQ(toolkit.labelOf(kHistoryList), -1);
  // A float slider reads as its readout does, in hundredths of its position.
  EXPECT_EQ(toolkit.accessibleValueScale(23), 100);
  EXPECT_EQ(toolkit.accessibleValueScale(kSuperSampleSlider), 1);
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
