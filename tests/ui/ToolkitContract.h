/*
 * Drives a toolkit through the calls the program makes and reads the outcome back through its
 * getters, so the same checks fit a toolkit that draws nothing. The factory makes a toolkit for
 * each test, which keeps positions and selections from passing from one test to the next. A slider
 * clamps a value out of its range, a list or table drops its selection for an index it does not
 * hold, and none of these calls may leave an event to poll.
 */
#pragma once
// What every toolkit must do with the bound controls and the sound set's, whatever draws them.
// Instantiate the suite with a factory whose static make() returns a toolkit holding the controls
// that buildBoundControls, buildPanelControls and buildSetControls create:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, ToolkitContract, MemoryToolkitFactory);

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <span>
#include <vector>

#include "platform/Toolkit.h"
#include "ui/Controls.h"

namespace chirpel::test {

template <class Factory>
class ToolkitContract : public ::testing::Test {
 protected:
  std::unique_ptr<Toolkit> toolkit_ = Factory::make();
};

TYPED_TEST_SUITE_P(ToolkitContract);

// The cases run in order on one toolkit, so each request meets the position left before it. 101
// comes after -100 and must give 100; a toolkit that ignored values out of range would still
// answer -100.
TYPED_TEST_P(ToolkitContract, ClampsSliderPositionsToTheirRange) {
  struct Case {
    int slider, requested, position;
  };
  const Case cases[] = {
      {23, 0, 0},
      {23, 100, 100},
      {23, -100, -100},
      {23, 101, 100},
      {23, -101, -100},
      {23, INT_MIN, -100},
      {23, INT_MAX, 100},
      {kSuperSampleSlider, 8, 8},
      {kSuperSampleSlider, 4, 4},
      {kSuperSampleSlider, 16, 16},
      {kSuperSampleSlider, 3, 4},
      {kSuperSampleSlider, 17, 16},
      {kSuperSampleSlider, -16, 4},
      {kSuperSampleSlider, INT_MIN, 4},
  };
  Toolkit& toolkit = *this->toolkit_;
  for (const Case& c : cases) {
    toolkit.setSliderPosition(c.slider, c.requested);
    EXPECT_EQ(toolkit.sliderPosition(c.slider), c.position)
        << "slider " << c.slider << " set to " << c.requested;
  }
}

// Gives each float slider -1, moves two sliders, then reads them all back, so a position stored
// under the wrong number shows up. -1 must lie inside the range of each float slider; the
// super-sample slider starts at 4 and is checked on its own.
TYPED_TEST_P(ToolkitContract, KeepsEachSlidersPositionApart) {
  Toolkit& toolkit = *this->toolkit_;
  for (const Control& control : kControls) {
    if (control.binding == Binding::kFloatField) toolkit.setSliderPosition(control.number, -1);
  }
  toolkit.setSliderPosition(27, 55);
  toolkit.setSliderPosition(kSuperSampleSlider, 9);
  for (const Control& control : kControls) {
    if (control.binding == Binding::kFloatField) {
      EXPECT_EQ(toolkit.sliderPosition(control.number), control.number == 27 ? 55 : -1)
          << "slider " << control.number;
    }
  }
  EXPECT_EQ(toolkit.sliderPosition(kSuperSampleSlider), 9);
}

TYPED_TEST_P(ToolkitContract, SelectsNothingForAnIndexOutsideTheList) {
  Toolkit& toolkit = *this->toolkit_;
  EXPECT_EQ(toolkit.listSelection(kWaveTypeList), 0) << "item 0 is selected when built";
  struct Case {
    int requested, selection;
  };
  // The list has four items, so 3 is the last index and 4 the first past the end. A valid choice
  // comes before 4, 7 and INT_MIN, so the -1 read back cannot be left over from an earlier
  // request.
  const Case cases[] = {{3, 3}, {4, -1}, {1, 1}, {-1, -1},     {-1, -1},
                        {2, 2}, {7, -1}, {0, 0}, {INT_MIN, -1}};
  for (const Case& c : cases) {
    toolkit.setListSelection(kWaveTypeList, c.requested);
    EXPECT_EQ(toolkit.listSelection(kWaveTypeList), c.selection) << "set to " << c.requested;
  }
}

// 500 is clamped and 9 selects nothing: correcting a value must be as silent as storing it.
TYPED_TEST_P(ToolkitContract, RaisesNoEventWhenTheProgramSetsAControl) {
  Toolkit& toolkit = *this->toolkit_;
  toolkit.setSliderPosition(23, 40);
  toolkit.setSliderPosition(23, 500);
  toolkit.setSliderPosition(kSuperSampleSlider, 12);
  toolkit.setListSelection(kWaveTypeList, 2);
  toolkit.setListSelection(kWaveTypeList, 9);
  EXPECT_FALSE(toolkit.pollEvent().has_value());
}

// The tabs, the set's table and its check box hold what the program sets, and setting them raises
// nothing: an event there would come back to the program as the user's choice.
TYPED_TEST_P(ToolkitContract, TabsTableAndCheckBoxHoldWhatTheProgramSetsSilently) {
  Toolkit& toolkit = *this->toolkit_;
  EXPECT_EQ(toolkit.listSelection(kPanelTabs), 0) << "the first tab is shown when built";
  toolkit.setListSelection(kPanelTabs, 1);
  EXPECT_EQ(toolkit.listSelection(kPanelTabs), 1);
  toolkit.setTabCaption(kPanelTabs, 1, "Sounds: game *");

  const std::vector<TableRow> rows = {{{"coin", "450 ms", "Square"}, false},
                                      {{"jump", "259 ms", "Square"}, true},
                                      {{"hit", "109 ms", "Saw"}, false}};
  toolkit.setTableRows(kSetList, rows);
  EXPECT_EQ(toolkit.listSelection(kSetList), -1) << "new rows leave no row selected";
  struct Case {
    int requested, selection;
  };
  const Case cases[] = {{2, 2}, {0, 0}, {3, -1}, {1, 1}, {-1, -1}, {INT_MAX, -1}};
  for (const Case& c : cases) {
    toolkit.setListSelection(kSetList, c.requested);
    EXPECT_EQ(toolkit.listSelection(kSetList), c.selection) << "row set to " << c.requested;
  }
  toolkit.setListSelection(kSetList, 1);
  // Rows 3 and -1 are not in this table of three; asking to replace them must leave the selection
  // alone too.
  for (const int row : {0, 1, 2, 3, -1})
    toolkit.setTableRow(kSetList, row, {{"coin", "451 ms", "Saw"}, row == 1});
  EXPECT_EQ(toolkit.listSelection(kSetList), 1) << "a row replaced in place keeps the selection";
  // Row 2 goes when the table shrinks to two rows, so a kept index would point past the end.
  toolkit.setListSelection(kSetList, 2);
  toolkit.setTableRows(kSetList, std::span(rows).first(2));
  EXPECT_EQ(toolkit.listSelection(kSetList), -1) << "replaced rows drop the selection";

  EXPECT_FALSE(toolkit.toggled(kExportOnSaveBox));
  toolkit.setToggled(kExportOnSaveBox, true);
  EXPECT_TRUE(toolkit.toggled(kExportOnSaveBox));
  toolkit.setToggled(kExportOnSaveBox, false);
  EXPECT_FALSE(toolkit.toggled(kExportOnSaveBox));
  toolkit.setListSelection(kPanelTabs, 0);
  // Polled last, so that it covers the calls above, those with an index out of range included.
  EXPECT_FALSE(toolkit.pollEvent().has_value());
}

// A test added to the suite must be named here too, or GoogleTest reports it as unregistered.
REGISTER_TYPED_TEST_SUITE_P(ToolkitContract, ClampsSliderPositionsToTheirRange,
                            KeepsEachSlidersPositionApart, SelectsNothingForAnIndexOutsideTheList,
                            RaisesNoEventWhenTheProgramSetsAControl,
                            TabsTableAndCheckBoxHoldWhatTheProgramSetsSilently);

}  // namespace chirpel::test
