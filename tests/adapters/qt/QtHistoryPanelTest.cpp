// The history panel on the real window: its keys, its place in the Tab order, the row list, and
// the drag numbers that let a whole drag become one step.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "adapters/qt/FullWindow.h"
#include "adapters/qt/QtToolkit.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

using Source = ToolkitEvent::Source;

// Polls until the toolkit returns an empty optional, so the queue is left empty as well as read.
// The events are kept whole because the drag test below needs their drag field, which the pairs
// made by numbers() leave out.
std::vector<ToolkitEvent> drain(Toolkit& toolkit) {
  std::vector<ToolkitEvent> events;
  while (const std::optional<ToolkitEvent> event = toolkit.pollEvent()) events.push_back(*event);
  return events;
}

// Cuts events down to source and number, in queue order. Comparing the whole vector then checks
// the count and the order too: an extra event fails a test just as a missing one does.
std::vector<std::pair<Source, int>> numbers(const std::vector<ToolkitEvent>& events) {
  std::vector<std::pair<Source, int>> found;
  for (const ToolkitEvent& event : events) found.emplace_back(event.source, event.number);
  return found;
}

class QtPanelTest : public test::FullWindow {
 protected:
  // Finds the control whose widget holds the window's focus, looking through the main window's
  // table and then the panel's. The result is -1 when the focus is on a widget from neither table.
  int focused() {
    for (const Control& control : kControls)
      if (toolkit_.widget(control.number) == window()->focusWidget()) return control.number;
    for (const Control& control : kPanelControls)
      if (toolkit_.widget(control.number) == window()->focusWidget()) return control.number;
    return -1;
  }
  // Gives the control the focus, then sends the key to whichever widget the window says has it, as
  // a real key press would go. The result holds whatever was queued before the press as well, so a
  // test has to drain earlier events first if it raised some.
  std::vector<std::pair<Source, int>> press(int control, Qt::Key key,
                                            Qt::KeyboardModifiers modifiers = {}) {
    toolkit_.focusControl(control);
    QTest::keyClick(window()->focusWidget(), key, modifiers);
    return numbers(drain(toolkit_));
  }
  // Replaces the list's content with rows labelled by their index, so row 4 reads "Step 4" and a
  // test can tell from a label where a row ended up.
  void showRows(int count) {
    std::vector<ListRow> rows;
    for (int i = 0; i < count; ++i) rows.push_back({"Step " + std::to_string(i), "09:00:00"});
    toolkit_.setRows(kHistoryList, rows);
  }
};

// Five controls times three keys. The exact comparison asks for one shortcut event and no control
// event, so the focused button or list must neither swallow the key nor act on it as well.
TEST_F(QtPanelTest, TheEditKeysRaiseUndoAndRedoWhicheverControlHasTheFocus) {
  showRows(3);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int command;
  };
  const Case cases[] = {{Qt::Key_Z, Qt::ControlModifier, kUndoCommand},
                        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, kRedoCommand},
                        {Qt::Key_Y, Qt::ControlModifier, kRedoCommand}};
  for (const int control : {3, 23, kWaveTypeList, kHistoryList, kUndoCommand}) {
    for (const Case& c : cases) {
      EXPECT_EQ(press(control, c.key, c.modifiers),
                (std::vector<std::pair<Source, int>>{{Source::kShortcut, c.command}}))
          << QKeySequence(c.key | c.modifiers).toString().toStdString() << " on " << control;
    }
  }
}

// Near misses of bound keys: modifiers have to match exactly. Ctrl+Shift+Z is redo, yet
// Ctrl+Shift+Y is nothing, and Alt added to Ctrl+Z cancels it.
TEST_F(QtPanelTest, OtherCtrlAndShiftKeysStayUnbound) {
  const std::pair<Qt::Key, Qt::KeyboardModifiers> cases[] = {
      {Qt::Key_R, Qt::ControlModifier},
      {Qt::Key_R, Qt::ShiftModifier},
      {Qt::Key_Z, Qt::NoModifier},
      {Qt::Key_Z, Qt::AltModifier},
      {Qt::Key_Z, Qt::ShiftModifier},
      {Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier},
      {Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier},
  };
  for (const int control : {3, kHistoryList}) {
    for (const auto& [key, modifiers] : cases)
      EXPECT_TRUE(press(control, key, modifiers).empty())
          << QKeySequence(key | modifiers).toString().toStdString() << " on " << control;
  }
}

TEST_F(QtPanelTest, EveryShortcutKeyWorksWhileTheListHasTheFocus) {
  showRows(30);
  // Row 5 of 30 has rows on both sides, so a key that reached the list's own navigation could move
  // the selection up or down and be noticed at the end.
  toolkit_.setListSelection(kHistoryList, 5);
  // The table's key values are cast straight to Qt::Key, so an entry must hold the number Qt uses
  // for that key. They are pressed without modifiers.
  for (const ShortcutKey& shortcut : kShortcuts) {
    EXPECT_EQ(press(kHistoryList, Qt::Key(shortcut.key)),
              (std::vector<std::pair<Source, int>>{{Source::kShortcut, shortcut.command}}))
        << shortcut.key;
  }
  EXPECT_EQ(toolkit_.listSelection(kHistoryList), 5) << "a letter moved the list";
  // A letter that is no shortcut does not jump to a row either.
  EXPECT_TRUE(press(kHistoryList, Qt::Key_X).empty());
  EXPECT_EQ(toolkit_.listSelection(kHistoryList), 5);
}

TEST_F(QtPanelTest, TheNewTabStopsComeAfterTheOriginalOnes) {
  // The expected order is built from the two control tables, the main window's first, taking the
  // kinds that accept the keyboard focus. Moving an entry within a table therefore changes the Tab
  // order this test asks for.
  std::vector<int> stops;
  for (const Control& control : kControls)
    if (control.kind == ControlKind::kButton || control.kind == ControlKind::kList ||
        control.kind == ControlKind::kSlider)
      stops.push_back(control.number);
  for (const Control& control : kPanelControls)
    if (control.kind == ControlKind::kRowList || control.kind == ControlKind::kButton ||
        control.kind == ControlKind::kToggle)
      stops.push_back(control.number);
  // Counts from the end: the index leaves kLockCount + 2 stops behind the history list. Adding a
  // focusable control to the panel's table shifts this position.
  ASSERT_EQ(stops[stops.size() - kLockCount - 3], kHistoryList) << "the panel's list comes first";
  toolkit_.focusControl(stops[0]);
  // Runs one step past the last index so that the wrap is checked too: with 5 stops, i = 5 gives 5
  // % 5 = 0, the stop the walk began at. The assertion ends the test at the first mismatch, since
  // the stops after it would be out of step as well.
  for (std::size_t i = 1; i <= stops.size(); ++i) {
    QTest::keyClick(window()->focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(focused(), stops[i % stops.size()]) << "Tab number " << i;
  }
  // Moving the focus with Tab is no use of a control, so the whole round must leave the queue
  // empty.
  EXPECT_TRUE(drain(toolkit_).empty());
}

TEST_F(QtPanelTest, TheListShowsTheRowsAndRaisesAnEventOnlyForTheUsersChoice) {
  auto* list = qobject_cast<QTreeWidget*>(toolkit_.widget(kHistoryList));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->geometry(), QRect(300, 350, 640, 186))
      << "the History tab's page, under the tabs";
  // The area covers x from 300 to 1016 and y from 328 to 536. QRect::contains accepts a rectangle
  // that touches the edges, so a control may end exactly there.
  for (const int control : {kHistoryList, kUndoCommand, kRedoCommand}) {
    const QRect area = toolkit_.widget(control)->geometry();
    EXPECT_TRUE(QRect(300, 328, 717, 209).contains(area)) << control;
  }
  // Mimics the history growing by one step: the rows are written first and the new last row is
  // selected afterwards. The single drain that follows covers these four calls together.
  showRows(4);
  toolkit_.setListSelection(kHistoryList, 3);
  showRows(5);
  toolkit_.setListSelection(kHistoryList, 4);
  EXPECT_TRUE(drain(toolkit_).empty()) << "the program's own changes raise nothing";
  ASSERT_EQ(list->topLevelItemCount(), 5);
  EXPECT_EQ(list->topLevelItem(4)->text(0), "Step 4");
  EXPECT_EQ(list->topLevelItem(4)->text(1), "09:00:00");

  // visualItemRect answers in the viewport's coordinates, which is why the click goes to the
  // viewport and not to the list widget itself.
  const QRect row = list->visualItemRect(list->topLevelItem(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(numbers(drain(toolkit_)),
            (std::vector<std::pair<Source, int>>{{Source::kControl, kHistoryList}}));
  EXPECT_EQ(toolkit_.listSelection(kHistoryList), 1);
  // An arrow key counts as the user's choice just as a click does: it moves from row 1 to row 2
  // and raises the same kind of event.
  EXPECT_EQ(press(kHistoryList, Qt::Key_Down),
            (std::vector<std::pair<Source, int>>{{Source::kControl, kHistoryList}}));
  EXPECT_EQ(toolkit_.listSelection(kHistoryList), 2);

  // At the bound the oldest row goes and the rest move up.
  std::vector<ListRow> rows;
  // Builds "Step 1" to "Step 5" to replace "Step 0" to "Step 4". The count stays at 5 while the
  // labels shift by one, so an update that merely compares row counts would leave the old text in
  // place.
  for (int i = 1; i < 6; ++i) rows.push_back({"Step " + std::to_string(i), "09:00:00"});
  toolkit_.setRows(kHistoryList, rows);
  ASSERT_EQ(list->topLevelItemCount(), 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(list->topLevelItem(i)->text(0).toStdString(), rows[i].label);
}

TEST_F(QtPanelTest, TheButtonsCarryTheirKeysAndCanBeDisabled) {
  auto* undo = qobject_cast<QPushButton*>(toolkit_.widget(kUndoCommand));
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(undo->toolTip(), "Undo (Ctrl+Z)");
  EXPECT_EQ(toolkit_.widget(kRedoCommand)->toolTip(), "Redo (Ctrl+Shift+Z or Ctrl+Y)");
  // A click on the button raises a control event, while Ctrl+Z raises a shortcut event; both carry
  // the same command number.
  QTest::mouseClick(undo, Qt::LeftButton);
  EXPECT_EQ(numbers(drain(toolkit_)),
            (std::vector<std::pair<Source, int>>{{Source::kControl, kUndoCommand}}));
  // The queue was emptied by the check above, so an event found after this second click could come
  // from the disabled button alone.
  toolkit_.setControlEnabled(kUndoCommand, false);
  QTest::mouseClick(undo, Qt::LeftButton);
  EXPECT_TRUE(drain(toolkit_).empty());
}

// Each drag of the thumb carries one number of its own; steps carry none.
TEST_F(QtPanelTest, EachDragOfAThumbHasANumberOfItsOwn) {
  auto* slider = qobject_cast<QScrollBar*>(toolkit_.widget(24));
  ASSERT_NE(slider, nullptr);
  // The scroll bar's own method for filling a style option is protected, so the test fills one by
  // hand. initFrom sets just the general widget state; the style needs the range, steps and
  // position as well to work out where the thumb lies.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = Qt::Horizontal;
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  option.singleStep = 1;
  option.pageStep = 1;
  // Performs one full drag from position 0 and returns its events. The position is reset in both
  // the toolkit and the option, because the thumb's rectangle is computed from the option: if the
  // two disagreed, the press could land beside the thumb and start no drag.
  const auto dragOnce = [&] {
    toolkit_.setSliderPosition(24, 0);
    option.sliderPosition = option.sliderValue = 0;
    const QPoint thumb =
        slider->style()
            ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, slider)
            .center();
    QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
    // Five moves, at 2, 4, 6, 8 and 10 pixels from the press. The release happens at the last of
    // these points, so it adds no movement of its own.
    for (int dx = 2; dx <= 10; dx += 2) QTest::mouseMove(slider, thumb + QPoint(dx, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb + QPoint(10, 0));
    return drain(toolkit_);
  };
  const std::vector<ToolkitEvent> first = dragOnce();
  const std::vector<ToolkitEvent> second = dragOnce();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The events within one drag share a number, which is what allows them to be joined into one
  // step. The number must also differ between the two drags and not be 0, the value an event
  // without a drag carries.
  for (const ToolkitEvent& event : first) EXPECT_EQ(event.drag, first[0].drag);
  for (const ToolkitEvent& event : second) EXPECT_EQ(event.drag, second[0].drag);
  EXPECT_NE(first[0].drag, 0);
  EXPECT_NE(second[0].drag, first[0].drag);
  EXPECT_GT(slider->value(), 0) << "the drag moved the thumb";

  // dragOnce has already drained the queue, so the one event found here belongs to the arrow key.
  // It is a single step and therefore has drag 0.
  toolkit_.focusControl(24);
  QTest::keyClick(slider, Qt::Key_Right);
  const std::vector<ToolkitEvent> step = drain(toolkit_);
  ASSERT_EQ(step.size(), 1u);
  EXPECT_EQ(step[0].drag, 0);
}

// A mark is a heading, not a step: a click on it raises nothing and the arrow keys pass over it.
TEST_F(QtPanelTest, AMarkRowCannotBeChosenAndTheKeysPassOverIt) {
  // The fields are label, time, tool tip and the flag that makes a row a mark. Row 1 has the flag
  // set and leaves time and tool tip empty.
  const std::vector<ListRow> rows = {{"Coin", "09:00:00", "Coin\nTuesday 2026-12-22 09:00:00"},
                                     {"Started again at 09:14", "", "", true},
                                     {"Random", "09:14:02", "Random\nTuesday 2026-12-22 09:14:02"}};
  toolkit_.setRows(kHistoryList, rows);
  toolkit_.setListSelection(kHistoryList, 0);
  auto* list = qobject_cast<QTreeWidget*>(toolkit_.widget(kHistoryList));
  ASSERT_NE(list, nullptr);
  // Looks at column 0 of one row and column 1 of another: the tool tip has to appear over the time
  // as well as over the label.
  EXPECT_EQ(list->topLevelItem(0)->toolTip(0).toStdString(), rows[0].toolTip);
  EXPECT_EQ(list->topLevelItem(2)->toolTip(1).toStdString(), rows[2].toolTip);
  // The empty index stands for the root of the tree, so this asks about top-level row 1. A mark's
  // label runs across both columns.
  EXPECT_TRUE(list->isFirstColumnSpanned(1, {}));

  const QRect mark = list->visualItemRect(list->topLevelItem(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, mark.center());
  EXPECT_TRUE(drain(toolkit_).empty());
  EXPECT_EQ(toolkit_.listSelection(kHistoryList), 0);
  // Down goes from row 0 straight to row 2 with one event. A mark still counts in the row numbers,
  // so "Random" is row 2 and not row 1; code that turns a row into a step has to allow for that.
  EXPECT_EQ(press(kHistoryList, Qt::Key_Down),
            (std::vector<std::pair<Source, int>>{{Source::kControl, kHistoryList}}));
  EXPECT_EQ(toolkit_.listSelection(kHistoryList), 2);
  EXPECT_EQ(press(kHistoryList, Qt::Key_Up),
            (std::vector<std::pair<Source, int>>{{Source::kControl, kHistoryList}}));
  EXPECT_EQ(toolkit_.listSelection(kHistoryList), 0);
}

// The rows as the application first shows them: set before the window has drawn the list once.
TEST(QtHistoryRows, ShowTheirLabelsWholeAcrossTheList) {
  // Builds the window by hand instead of using the fixture, because the rows have to be set before
  // the window is activated. The window is opened before its controls are built.
  QtToolkit toolkit;
  toolkit.openWindow(kWindowTitle, kClientWidth, kClientHeight);
  buildMainWindow(toolkit);
  buildPanelControls(toolkit);
  // The third row has a date in place of seconds, which makes the second column wider, and the
  // fourth has a long label. Both columns are pressed for room at once.
  const std::vector<ListRow> rows = {
      {"Loaded coin.bsf", "09:00:00"},
      {"SuperSample 16", "09:00:01"},
      {"Vibrato Strength -0.42", "2026-12-21 09:00"},
      {"Loaded a rather long name for a sound file of the jump kind.bsf", "09:00:02"}};
  toolkit.setRows(kHistoryList, rows);
  toolkit.window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(toolkit.window()));
  auto* list = qobject_cast<QTreeWidget*>(toolkit.widget(kHistoryList));
  ASSERT_NE(list, nullptr);
  const QFontMetrics metrics(list->font());
  const int room = list->viewport()->width();
  EXPECT_GE(list->columnWidth(0) + list->columnWidth(1), room - 1) << "the columns fill the list";
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    // visualItemRect spans the row's columns, so it is cut to the first one here. The height of 1
    // << 20 exceeds that of the list, which leaves the cut to act on the width alone.
    const QRect label = list->visualItemRect(item).intersected(
        QRect(list->header()->sectionViewportPosition(0), 0, list->columnWidth(0), 1 << 20));
    // The text and the margins the style draws around it.
    EXPECT_GT(label.width(), metrics.horizontalAdvance(item->text(0)) + 8)
        << item->text(0).toStdString();
    EXPECT_GE(list->columnWidth(1), metrics.horizontalAdvance(item->text(1)))
        << item->text(1).toStdString();
  }
  drain(toolkit);
}

// The application on the real window, with the panel focused.
TEST(QtPanelApplication, AShortcutPressedInThePanelRunsItsCommandAndUndoTakesItBack) {
  QtToolkit toolkit;
  RecordingSoundOutput sound;
  MemoryClipboard clipboard;
  ManualClock clock;
  ScriptedDialogs dialogs;
  Application app({toolkit, sound, clipboard, clock, dialogs});
  app.start();
  toolkit.window()->activateWindow();
  // Activation is reported by the window system some time after the request, and keyboard focus in
  // Qt depends on it, so the test waits before it sends keys.
  ASSERT_TRUE(QTest::qWaitForWindowActive(toolkit.window()));
  // The toolkit merely queues what the user does; a pass of the application acts on it. For that
  // reason a pass follows each key press below, before the parameters are looked at.
  ASSERT_TRUE(app.runPass());
  // A copy, so it keeps the starting values while the application changes its own.
  const SoundParams first = app.params();
  toolkit.focusControl(kHistoryList);
  QTest::keyClick(toolkit.window()->focusWidget(), Qt::Key_N);
  ASSERT_TRUE(app.runPass());
  EXPECT_NE(app.params(), first);
  // The state after the start is row 0 and the step made by N is row 1. Undo takes the selection
  // back to row 0 along with the parameters.
  EXPECT_EQ(toolkit.listSelection(kHistoryList), 1);
  EXPECT_EQ(toolkit.window()->focusWidget(), toolkit.widget(kHistoryList));
  QTest::keyClick(toolkit.window()->focusWidget(), Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(app.runPass());
  EXPECT_EQ(app.params(), first);
  EXPECT_EQ(toolkit.listSelection(kHistoryList), 0);
}

}  // namespace
}  // namespace chirpel
