// The Sounds tab on the real window: where its widgets sit, the keys of its list, its rows, the
// check box and the watched set file.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "adapters/qt/FullWindow.h"
#include "adapters/qt/QtToolkit.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

using Source = ToolkitEvent::Source;

class QtSoundsTab : public test::FullWindow {
 protected:
  // Puts the Sounds tab in place of the History tab, whose controls share the same area. The base
  // class has to come first because the set's controls are built into its window. The final drain
  // gives each test an empty queue to start from.
  void SetUp() override {
    FullWindow::SetUp();
    buildSetControls(toolkit_);
    for (const Control& control : kSetControls) toolkit_.setControlVisible(control.number, true);
    for (const int control : kHistoryPage) toolkit_.setControlVisible(control, false);
    test::drainEvents(toolkit_);
  }
  // Focuses the control and sends the key to the widget that then has the focus. What comes back
  // are pairs of source and number, so a test that needs an event's row has to poll for it itself.
  std::vector<std::pair<Source, int>> press(int control, Qt::Key key,
                                            Qt::KeyboardModifiers modifiers = {}) {
    toolkit_.focusControl(control);
    QTest::keyClick(window()->focusWidget(), key, modifiers);
    return test::drainEvents(toolkit_);
  }
  // Three rows, so that row 1 has a neighbour on both sides and a stray arrow key would show. The
  // flag on the middle row makes it bold.
  void showRows() {
    const std::vector<TableRow> rows = {{{"coin", "120 ms", "Square"}, false},
                                        {{"\u25b6 laser", "...", "Saw"}, true},
                                        {{"jump", "300 ms", "Sine"}, false}};
    toolkit_.setTableRows(kSetList, rows);
  }
};

TEST_F(QtSoundsTab, SitsInTheLowerPanelWithoutOverlappingAndTakesNoNewTabStopOfTheBar) {
  const QRect panel(300, 328, 716, 208);
  // Collects the rectangles seen so far. Comparing each control with the earlier ones covers every
  // pair once and avoids comparing a control with itself.
  std::vector<QRect> areas;
  for (const Control& control : kSetControls) {
    const QWidget* widget = toolkit_.widget(control.number);
    ASSERT_NE(widget, nullptr) << control.number;
    EXPECT_TRUE(panel.contains(widget->geometry())) << control.number;
    for (const QRect& other : areas)
      EXPECT_FALSE(other.intersects(widget->geometry())) << control.number;
    areas.push_back(widget->geometry());
  }
  // Without a focus policy the tab bar is passed over by Tab.
  EXPECT_EQ(toolkit_.widget(kPanelTabs)->focusPolicy(), Qt::NoFocus);
  auto* bar = qobject_cast<QTabBar*>(toolkit_.widget(kPanelTabs));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->count(), 2);
  toolkit_.setTabCaption(kPanelTabs, kSoundsTab, "Sounds: game*");
  EXPECT_EQ(bar->tabText(kSoundsTab), "Sounds: game*");
  // The tab bar answers to the same selection calls as the lists, with the tab's index in place of
  // a row. As with a list, a choice made by the program raises no event, while the user's click
  // below does.
  toolkit_.setListSelection(kPanelTabs, kSoundsTab);
  EXPECT_EQ(toolkit_.listSelection(kPanelTabs), kSoundsTab);
  EXPECT_TRUE(test::drainEvents(toolkit_).empty()) << "the program's choice raises nothing";
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(kHistoryTab).center());
  EXPECT_EQ(test::drainEvents(toolkit_),
            (std::vector<std::pair<Source, int>>{{Source::kControl, kPanelTabs}}));
}

// The open entry is named right of the tabs, with its Close; Replace takes the free place beside
// Move down. The new controls come last in the Tab order.
TEST_F(QtSoundsTab, TheOpenEntrysLineAndCloseAndReplaceComeAfterTheOthers) {
  auto* bar = qobject_cast<QTabBar*>(toolkit_.widget(kPanelTabs));
  ASSERT_NE(bar, nullptr);
  // The caption is set before anything is measured, because a tab's width follows its text.
  toolkit_.setTabCaption(kPanelTabs, kSoundsTab, "Sounds: the game's sounds*");
  auto* line = qobject_cast<QLabel*>(toolkit_.widget(kOpenEntryLine));
  ASSERT_NE(line, nullptr);
  // tabRect is given in the bar's own coordinates, so its right edge is first mapped into the
  // window, where it can be compared with the line's position.
  EXPECT_LT(bar->mapTo(window(), bar->tabRect(kSoundsTab).topRight()).x(), line->x())
      << "the tabs fit left of the line";
  toolkit_.setControlText(kOpenEntryLine, "Editing jump high");
  EXPECT_EQ(line->text(), "Editing jump high");
  // The set's buttons are numbered in a row from kFirstSetButton, and offset 5 is Move down. The
  // key table in the next test relies on the same offsets.
  const QWidget* moveDown = toolkit_.widget(kFirstSetButton + 5);
  const QWidget* replace = toolkit_.widget(kSetReplaceButton);
  EXPECT_EQ(replace->y(), moveDown->y());
  EXPECT_GT(replace->x(), moveDown->geometry().right());
  // Starts at the check box, the stop just before the two new buttons, and steps through them with
  // Tab.
  toolkit_.focusControl(kExportOnSaveBox);
  QTest::keyClick(window()->focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(window()->focusWidget(), replace);
  QTest::keyClick(window()->focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(window()->focusWidget(), toolkit_.widget(kCloseEntryButton)) << "the line is no stop";
  // Clears what the Tab keys may have left, so the comparison below sees the two clicks alone, in
  // the order they were made.
  test::drainEvents(toolkit_);
  QTest::mouseClick(toolkit_.widget(kCloseEntryButton), Qt::LeftButton);
  QTest::mouseClick(toolkit_.widget(kSetReplaceButton), Qt::LeftButton);
  EXPECT_EQ(test::drainEvents(toolkit_),
            (std::vector<std::pair<Source, int>>{{Source::kControl, kCloseEntryButton},
                                                 {Source::kControl, kSetReplaceButton}}));
  toolkit_.setControlEnabled(kCloseEntryButton, false);
  EXPECT_FALSE(toolkit_.widget(kCloseEntryButton)->isEnabled());
}

TEST_F(QtSoundsTab, TheListsKeysGoBeforeTheWindowsAndLettersStayTheWindows) {
  showRows();
  // The middle of the three rows: if Alt+Up or Alt+Down reached the list as plain arrow keys, the
  // selection would move to row 0 or 2.
  toolkit_.setListSelection(kSetList, 1);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int command;
  };
  const int first = kFirstSetButton;
  // Modifiers decide who gets a key. Ctrl+R is the list's Replace, while plain R stays the
  // window's command 3; Ctrl+Z is the set's undo here, although it is the history's undo
  // elsewhere. The last two entries are keys the list has to let through to the window.
  const Case cases[] = {
      {Qt::Key_Insert, {}, first + 0},
      {Qt::Key_F2, {}, first + 1},
      {Qt::Key_D, Qt::ControlModifier, first + 2},
      {Qt::Key_Delete, {}, first + 3},
      {Qt::Key_Up, Qt::AltModifier, first + 4},
      {Qt::Key_Down, Qt::AltModifier, first + 5},
      {Qt::Key_Z, Qt::ControlModifier, kSetUndoCommand},
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, kSetRedoCommand},
      {Qt::Key_Y, Qt::ControlModifier, kSetRedoCommand},
      {Qt::Key_R, Qt::ControlModifier, kSetReplaceButton},
      {Qt::Key_S, Qt::ControlModifier, first + 8},
      {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, first + 9},
      {Qt::Key_E, Qt::ControlModifier, first + 10},
      {Qt::Key_Tab, Qt::ControlModifier, kSwitchTabCommand},
      {Qt::Key_R, {}, 3},
      {Qt::Key_N, Qt::AltModifier, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(press(kSetList, c.key, c.modifiers),
              (std::vector<std::pair<Source, int>>{{Source::kShortcut, c.command}}))
        << "key " << c.key;
    EXPECT_EQ(toolkit_.listSelection(kSetList), 1) << "key " << c.key << " moved the list";
  }
  // The same keys elsewhere are the window's as before.
  EXPECT_EQ(press(3, Qt::Key_Z, Qt::ControlModifier),
            (std::vector<std::pair<Source, int>>{{Source::kShortcut, kUndoCommand}}));
  // F2 shows the same split: on the list it is the button at offset 1, on a slider it asks to edit
  // the focused value.
  EXPECT_EQ(press(23, Qt::Key_F2),
            (std::vector<std::pair<Source, int>>{{Source::kShortcut, kEditFocusedCommand}}));
  EXPECT_TRUE(press(kSetList, Qt::Key_X).empty()) << "a letter does not search the list";
  EXPECT_EQ(toolkit_.listSelection(kSetList), 1);
}

TEST_F(QtSoundsTab, EnterAndADoubleClickActivateTheRowAndArrowsChooseAnother) {
  showRows();
  auto* list = qobject_cast<QTreeWidget*>(toolkit_.widget(kSetList));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->topLevelItem(1)->text(0), "\u25b6 laser");
  EXPECT_EQ(list->topLevelItem(2)->text(1), "300 ms");
  // The row's flag is shown as bold type, and the rows without it keep the normal weight.
  EXPECT_TRUE(list->topLevelItem(1)->font(0).bold());
  EXPECT_FALSE(list->topLevelItem(0)->font(0).bold());
  toolkit_.setListSelection(kSetList, 1);
  EXPECT_TRUE(test::drainEvents(toolkit_).empty());
  toolkit_.focusControl(kSetList);
  // This event is polled by hand because the test needs its row, which the pairs from drainEvents
  // do not carry.
  QTest::keyClick(list, Qt::Key_Return);
  std::optional<ToolkitEvent> event = toolkit_.pollEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->source, Source::kActivate);
  EXPECT_EQ(event->row, 1);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(test::drainEvents(toolkit_),
            (std::vector<std::pair<Source, int>>{{Source::kControl, kSetList}}));
  EXPECT_EQ(toolkit_.listSelection(kSetList), 2);
  // A click on the chosen row chooses it again, once, in whichever column it falls.
  const QRect chosen = list->visualItemRect(list->topLevelItem(2));
  // The row is already the current one, so Qt's signals for a changed selection stay silent; the
  // event has to come from the click itself. The columns are tried one by one because a click is
  // reported for a single cell.
  for (int column = 0; column < list->columnCount(); ++column) {
    // The middle of the column: where the section starts in the viewport plus half of its width.
    const int x =
        list->header()->sectionViewportPosition(column) + list->header()->sectionSize(column) / 2;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, chosen.center().y()));
    EXPECT_EQ(test::drainEvents(toolkit_),
              (std::vector<std::pair<Source, int>>{{Source::kControl, kSetList}}))
        << "column " << column;
  }
  const QRect row = list->visualItemRect(list->topLevelItem(0));
  // A double-click is a press and release, then the second press.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  bool activated = false;
  // The plain click that comes first may raise a choice of its own, so other events are let
  // through. What counts is that one of them activates row 0.
  while ((event = toolkit_.pollEvent()))
    activated = activated || (event->source == Source::kActivate && event->row == 0);
  EXPECT_TRUE(activated);
}

// A large set gets its lengths one by one and its edits one row at a time: the table must change
// those items alone, not write every row again (each write measured its columns anew).
TEST_F(QtSoundsTab, AnEditOrAFilledInLengthChangesOnlyItsItems) {
  auto* list = qobject_cast<QTreeWidget*>(toolkit_.widget(kSetList));
  ASSERT_NE(list, nullptr);
  std::vector<TableRow> rows;
  for (int i = 0; i < 2000; ++i)
    rows.push_back({{"sound " + std::to_string(i), "...", "Square"}, false});
  toolkit_.setTableRows(kSetList, rows);
  int changedItems = 0, insertedRows = 0, removedRows = 0;
  // The counters are connected after the first fill, so writing the 2000 rows is not counted. Both
  // ends of a range belong to it: a change from row 5 to row 5 is 5 - 5 + 1 = 1 item.
  QObject::connect(list->model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     changedItems += to.row() - from.row() + 1;
                   });
  QObject::connect(
      list->model(), &QAbstractItemModel::rowsInserted,
      [&](const QModelIndex&, int first, int last) { insertedRows += last - first + 1; });
  QObject::connect(
      list->model(), &QAbstractItemModel::rowsRemoved,
      [&](const QModelIndex&, int first, int last) { removedRows += last - first + 1; });
  // Each edit changes the local rows as well as the table, so rows remains the expected content.
  // The cases run in order and build on one another: the table goes from 2000 rows to 2001 and
  // back, and later indexes refer to the list as it is by then.
  struct Case {
    const char* what;
    std::function<void()> edit;
    int changed, inserted, removed;
  };
  const Case cases[] = {
      {"a row added at the top",
       [&] {
         // The other 2000 rows all move down by one here. That must be seen as one insertion and
         // no change; comparing old and new rows by index alone would rewrite nearly the whole
         // table.
         rows.insert(rows.begin(), TableRow{{"coin", "...", "Saw"}, false});
         toolkit_.setTableRows(kSetList, rows);
       },
       0, 1, 0},
      {"a row removed in the middle",
       [&] {
         rows.erase(rows.begin() + 700);
         toolkit_.setTableRows(kSetList, rows);
       },
       0, 0, 1},
      {"a length in the whole list",
       [&] {
         // The complete list is passed although one cell differs, so the table has to find that
         // cell's row by itself. The next case names its row instead.
         rows[1500].cells[1] = "120 ms";
         toolkit_.setTableRows(kSetList, rows);
       },
       1, 0, 0},
      {"a length in one row",
       [&] {
         rows[40].cells[1] = "85 ms";
         toolkit_.setTableRow(kSetList, 40, rows[40]);
       },
       1, 0, 0},
  };
  for (const Case& c : cases) {
    changedItems = insertedRows = removedRows = 0;
    c.edit();
    // Each write of an item's column is a change of that item; one edit writes a few columns.
    EXPECT_LE(changedItems, 6 * c.changed) << c.what;
    // Together with the limit above this allows 1 to 6 changes where one row was edited, and
    // exactly none where a row was just added or removed.
    EXPECT_GE(changedItems, c.changed) << c.what;
    EXPECT_EQ(insertedRows, c.inserted) << c.what;
    EXPECT_EQ(removedRows, c.removed) << c.what;
  }
  ASSERT_EQ(list->topLevelItemCount(), int(rows.size()));
  // Samples the places the edits touched: the new first row, the two filled-in lengths, the point
  // of removal and the last row.
  for (const int row : {0, 40, 700, 1500, 1999})
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(list->topLevelItem(row)->text(column).toStdString(), rows[row].cells[column]);
  // A length wider than any before widens its column to show it whole.
  rows[3].cells[1] = "123456 ms";
  toolkit_.setTableRow(kSetList, 3, rows[3]);
  EXPECT_GE(list->header()->sectionSize(1),
            list->fontMetrics().horizontalAdvance(QStringLiteral("123456 ms")));
}

TEST_F(QtSoundsTab, TheCheckBoxFlipsForTheUserAloneAndReadsLikeAToggle) {
  auto* box = qobject_cast<QCheckBox*>(toolkit_.widget(kExportOnSaveBox));
  ASSERT_NE(box, nullptr);
  // Switched on by the program, which raises nothing, and then off by the user's click, which
  // raises one event.
  toolkit_.setToggled(kExportOnSaveBox, true);
  EXPECT_TRUE(toolkit_.toggled(kExportOnSaveBox));
  EXPECT_TRUE(test::drainEvents(toolkit_).empty());
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(toolkit_.toggled(kExportOnSaveBox));
  EXPECT_EQ(test::drainEvents(toolkit_),
            (std::vector<std::pair<Source, int>>{{Source::kControl, kExportOnSaveBox}}));
}

// A right-click on a history row offers "Add to set"; choosing it raises the command with the row,
// and the click chooses no row, since a chosen row would go back to its step.
TEST_F(QtSoundsTab, AHistoryRowsMenuAddsToTheSetAndTheRightClickChoosesNothing) {
  // SetUp hid the History tab's controls, so this test brings them back.
  for (const int control : kHistoryPage) toolkit_.setControlVisible(control, true);
  const std::vector<ListRow> rows = {{"Random", "09:00:00"}, {"Coin", "09:00:05"}};
  toolkit_.setRows(kHistoryList, rows);
  // Row 0 is chosen and the right-click goes to row 1, so a click that chose its row would show in
  // the selection.
  toolkit_.setListSelection(kHistoryList, 0);
  auto* list = qobject_cast<QTreeWidget*>(toolkit_.widget(kHistoryList));
  ASSERT_NE(list, nullptr);
  const QPoint at = list->visualItemRect(list->topLevelItem(1)).center();
  std::string shown;
  // An open menu can hold up the call that showed it, so its answer is arranged beforehand: the
  // timer runs in the event loop while the menu is open. Down highlights the first entry and
  // Return triggers it. With no menu open, shown stays empty.
  QTimer::singleShot(50, [&shown] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    // The texts of the entries are joined, so the comparison with "Add to set" also proves that
    // the menu has no other entry with a text.
    for (const QAction* action : menu->actions()) shown += action->text().toStdString();
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  // The press and release of the right button, then the menu they bring up.
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
  QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, at);
  // Test mouse events do not bring up a context menu on every platform. If none was seen, the
  // request is sent directly; it needs the point both in the viewport and on the screen.
  if (shown.empty()) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &click);
  }
  EXPECT_EQ(shown, "Add to set");
  std::optional<ToolkitEvent> event = toolkit_.pollEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->source, Source::kMenu);
  EXPECT_EQ(event->number, kAddToSetCommand);
  EXPECT_EQ(event->row, 1);
  EXPECT_FALSE(toolkit_.pollEvent());
  EXPECT_EQ(toolkit_.listSelection(kHistoryList), 0) << "the current step stays chosen";
}

// Editors save by renaming a new file over the old one; the watch must see that, and again.
TEST_F(QtSoundsTab, AWatchedFileReportsWritesAndRenamesOverIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // encodeName turns the path into the bytes the file system expects, which the standard streams
  // and std::rename work with.
  const std::string path = QFile::encodeName(folder.filePath("game.bsfset")).toStdString();
  // The file has to exist before the watch is set. The temporary stream is closed at the end of
  // the statement, so the text has been written by then.
  std::ofstream(path) << "one\n";
  toolkit_.watchFile(path);
  // Waits up to 100 times 20 ms, about two seconds, and stops at the first file event; other
  // events are dropped. qWait keeps the event loop running, without which the watcher's notice
  // could not arrive.
  const auto changed = [this] {
    for (int i = 0; i < 100; ++i) {
      while (const std::optional<ToolkitEvent> event = toolkit_.pollEvent())
        if (event->source == Source::kFileChanged) return true;
      QTest::qWait(20);
    }
    return false;
  };
  std::ofstream(path, std::ios::app) << "two\n";
  EXPECT_TRUE(changed()) << "a write";
  // Two rounds, because a rename puts a different file at the path. A watch that stayed with the
  // file it first saw might report the first rename and then miss the second.
  for (const char* text : {"three\n", "four\n"}) {
    const std::string temporary = path + ".new";
    std::ofstream(temporary) << text;
    ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
    EXPECT_TRUE(changed()) << "a rename over it: " << text;
  }
  // An empty path ends the watch. The write that follows must go unreported, so this check waits
  // out the full two seconds.
  toolkit_.watchFile({});
  std::ofstream(path, std::ios::app) << "five\n";
  EXPECT_FALSE(changed()) << "no longer watched";
}

}  // namespace
}  // namespace chirpel
