// The application on the real window: what the user's keys and actions in Qt lead to.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <functional>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "adapters/qt/QtDialogs.h"
#include "adapters/qt/QtToolkit.h"
#include "platform/SystemClock.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

using Call = RecordingSoundOutput::Call;

class QtApplicationTest : public ::testing::Test {
 protected:
  // Randomize seeds from the tick count, so time moves on between two presses as it does for a
  // user.
  QtApplicationTest() { clock_.step = 37; }

  // Start-up and the first pass, in an active window; then a clean slate of sound calls.
  void startAndSettle() {
    app_.start();
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    ASSERT_TRUE(app_.runPass());
    sound_.calls.clear();
  }

  QWidget* window() { return toolkit_.window(); }
  bool hasFocus(int control) { return window()->focusWidget() == toolkit_.widget(control); }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window()->focusWidget(), key, modifiers);
  }
  int loads() const {
    return int(std::count_if(sound_.calls.begin(), sound_.calls.end(),
                             [](const Call& c) { return c.kind == Call::Kind::kLoad; }));
  }

  QtToolkit toolkit_;
  RecordingSoundOutput sound_;
  MemoryClipboard clipboard_;
  ManualClock clock_;
  ScriptedDialogs dialogs_;
  Application app_{Platform{toolkit_, sound_, clipboard_, clock_, dialogs_}};
};

TEST_F(QtApplicationTest, StartsWithTheFocusOnRandomAndPlaysTheFirstSound) {
  app_.start();
  EXPECT_TRUE(hasFocus(3));
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(sound_.calls.back(), (Call{Call::Kind::kPlay, 0, 0}));
}

TEST_F(QtApplicationTest, FocusKeysOnlyMoveTheFocus) {
  startAndSettle();
  struct Case {
    Qt::Key key;
    int focus;
  };
  const Case cases[] = {{Qt::Key_2, 14},
                        {Qt::Key_1, 3},
                        {Qt::Key_T, kWaveTypeList},
                        {Qt::Key_3, 5},
                        {Qt::Key_T, kWaveTypeList},
                        {Qt::Key_1, 3}};
  const SoundParams params = app_.params();
  const std::string code = app_.currentSoundCode();
  for (const Case& c : cases) {
    for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::AltModifier}) {
      toolkit_.focusControl(27);
      press(c.key, modifiers);
      ASSERT_TRUE(app_.runPass());
      EXPECT_TRUE(hasFocus(c.focus)) << "key " << char(c.key) << " should focus " << c.focus;
    }
  }
  EXPECT_EQ(app_.params(), params);
  EXPECT_EQ(app_.currentSoundCode(), code);
  EXPECT_TRUE(sound_.calls.empty()) << "a focus key touched the sound";
}

TEST_F(QtApplicationTest, AltRAndRRandomizeAndRenderOnce) {
  startAndSettle();
  for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::AltModifier}) {
    const std::string before = app_.currentSoundCode();
    press(Qt::Key_R, modifiers);
    ASSERT_TRUE(app_.runPass());
    EXPECT_EQ(loads(), 1);
    EXPECT_NE(app_.currentSoundCode(), before);
    EXPECT_TRUE(hasFocus(3)) << "the key reached no control";
    sound_.calls.clear();
  }
}

// Key presses that arrive together, as from a held key or a fast typist on a busy machine, are
// all handled in one pass, well within a millisecond of the real clock: each is a step all the
// same.
TEST(QtKeyBurst, EveryPressOfABurstIsAStep) {
  QtToolkit toolkit;
  RecordingSoundOutput sound;
  MemoryClipboard clipboard;
  SystemClock clock;
  ScriptedDialogs dialogs;
  Application app{Platform{toolkit, sound, clipboard, clock, dialogs}};
  app.start();
  toolkit.window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(toolkit.window()));
  ASSERT_TRUE(app.runPass());
  const std::size_t before = app.history().steps().size();
  constexpr int kPresses = 200;
  QWidget* const focus = toolkit.window()->focusWidget();
  for (int i = 0; i < kPresses; ++i) {
    QCoreApplication::postEvent(
        focus, new QKeyEvent(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r")));
    QCoreApplication::postEvent(
        focus, new QKeyEvent(QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier, QStringLiteral("r")));
  }
  ASSERT_TRUE(app.runPass());
  EXPECT_EQ(app.history().steps().size() - before, std::size_t(kPresses));
}

TEST_F(QtApplicationTest, AStepOnASliderReadsTheControlsAndRenders) {
  startAndSettle();
  toolkit_.setSliderPosition(24, 30);  // "Decay:", ahead of the record like a user's edit
  toolkit_.focusControl(24);
  press(Qt::Key_Right);
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(app_.params().decay, 0.31f);
  EXPECT_EQ(loads(), 1);
}

TEST_F(QtApplicationTest, ACloseRequestOrCtrlQEndsTheLoop) {
  startAndSettle();
  window()->close();
  EXPECT_FALSE(app_.runPass());
  toolkit_.focusControl(24);
  press(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(app_.runPass());
  EXPECT_TRUE(sound_.calls.empty());
}

// The real keys on the real widgets: the lock beside the focused slider or list flips, and the
// slider's readout opens its editor with the focus, or the list shows its items.
TEST_F(QtApplicationTest, CtrlLAndF2ReachTheFocusedSlidersLockAndReadout) {
  startAndSettle();
  const int lock = companionOf(24, ControlKind::kToggle)->number;
  const int readout = companionOf(24, ControlKind::kReadout)->number;
  toolkit_.focusControl(24);
  press(Qt::Key_L, Qt::ControlModifier);
  ASSERT_TRUE(app_.runPass());
  EXPECT_TRUE(toolkit_.toggled(lock));
  EXPECT_TRUE(app_.locks().isLocked(*FieldLocks::indexOf("decay")));
  EXPECT_TRUE(hasFocus(24)) << "the key stays on the slider";

  press(Qt::Key_F2);
  ASSERT_TRUE(app_.runPass());
  auto* editor = toolkit_.widget(readout)->findChild<QWidget*>();
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(window()->focusWidget(), editor);
  press(Qt::Key_Escape);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_TRUE(hasFocus(24)) << "Escape gives the focus back to the slider";

  toolkit_.focusControl(kWaveTypeList);
  press(Qt::Key_L, Qt::ControlModifier);
  press(Qt::Key_F2);
  ASSERT_TRUE(app_.runPass());
  EXPECT_TRUE(toolkit_.toggled(companionOf(kWaveTypeList, ControlKind::kToggle)->number));
  auto* list = qobject_cast<QComboBox*>(toolkit_.widget(kWaveTypeList));
  ASSERT_TRUE(list && list->view());
  EXPECT_TRUE(list->view()->isVisible()) << "F2 opens the list's items";
  list->hidePopup();
  EXPECT_TRUE(sound_.calls.empty());
}

// The Sounds tab with Qt's own name box: every list key still works after the box has been
// answered with Enter or Escape.
class QtSoundsTabKeys : public ::testing::Test {
 protected:
  // Answers each name box as it comes up, in turn: the text to accept with Enter, or nothing for
  // Escape. A box no answer was left for is closed, so that a failing test ends.
  void answerBoxes(std::deque<std::optional<QString>> answers) {
    answers_ = std::move(answers);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal == answered_) return;
      answered_ = modal;
      auto* edit = modal->findChild<QLineEdit*>();
      if (answers_.empty() || !edit) {
        ++unexpected_;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        return;
      }
      const std::optional<QString> answer = answers_.front();
      answers_.pop_front();
      if (answer) {
        edit->setText(*answer);
        QTest::keyClick(edit, Qt::Key_Return);
      } else {
        QTest::keyClick(edit, Qt::Key_Escape);
      }
    });
    timer_.start(5);
  }
  // Presses the key on the widget the window sends keys to, and lets the window act on it. That
  // is the window's focus widget, also while the window is not (yet) active again after a box.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* focus = toolkit_.window()->focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, modifiers);
    ASSERT_TRUE(app_.runPass());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < app_.setPanel().set().size(); ++i)
      names.push_back(app_.setPanel().set()[i].name);
    return names;
  }

  QtToolkit toolkit_;
  RecordingSoundOutput sound_;
  MemoryClipboard clipboard_;
  ManualClock clock_;
  QtDialogs dialogs_{toolkit_.window()};
  Application app_{Platform{toolkit_, sound_, clipboard_, clock_, dialogs_}};
  QTimer timer_;
  std::deque<std::optional<QString>> answers_;
  // Guarded: the next box may be made where the last one was freed, and must not pass for it.
  QPointer<QWidget> answered_;
  int unexpected_ = 0;
};

TEST_F(QtSoundsTabKeys, EveryListKeyWorksAfterTheNameBoxIsAnswered) {
  app_.start();
  toolkit_.window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(toolkit_.window()));
  ASSERT_TRUE(app_.runPass());
  answerBoxes({QString("coin"), QString("laser"), QString("pickup"), std::nullopt, QString("zap")});
  press(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(toolkit_.window()->focusWidget(), toolkit_.widget(kSetList));
  press(Qt::Key_Insert);
  press(Qt::Key_Insert);
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser"}));
  press(Qt::Key_Up);
  press(Qt::Key_F2);  // Enter in the box
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  press(Qt::Key_F2);  // Escape in the box
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  press(Qt::Key_F2);
  EXPECT_EQ(names(), (std::vector<std::string>{"zap", "laser"}));
  press(Qt::Key_Delete);
  EXPECT_EQ(names(), (std::vector<std::string>{"laser"}));
  press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(names(), (std::vector<std::string>{"zap", "laser"}));
  EXPECT_TRUE(answers_.empty()) << "a name box did not come up";
  EXPECT_EQ(unexpected_, 0);
}

}  // namespace
}  // namespace chirpel
