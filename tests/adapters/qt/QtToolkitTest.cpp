/*
 * Checks the Qt toolkit twice over: through the contract suite shared by toolkits, and through
 * window tests that send simulated keys, clicks and timers to the real widgets. Input reaches a
 * widget, the toolkit queues a ToolkitEvent for it, and drain empties that queue into strings that
 * are compared with the ones raised builds. Both helpers format through describe, so expected and
 * actual text cannot drift apart. The window is opened before controls are built, and the fixture
 * empties the queue before a test body starts, so a test sees only the events it caused.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <csignal>
#include <string>
#include <vector>

#include "adapters/qt/CloseOnSignals.h"
#include "adapters/qt/QtToolkit.h"
#include "ui/Controls.h"
#include "ui/ToolkitContract.h"

namespace chirpel {
namespace {

using Source = ToolkitEvent::Source;

// Gives the contract suite a ready toolkit from each call of make, with the three groups of
// controls built into an already open window. The caller owns the result, so no state passes from
// one contract test to the next.
struct QtToolkitFactory {
  static std::unique_ptr<Toolkit> make() {
    auto toolkit = std::make_unique<QtToolkit>();
    toolkit->openWindow(kWindowTitle, kClientWidth, kClientHeight);
    buildBoundControls(*toolkit);
    buildPanelControls(*toolkit);
    buildSetControls(*toolkit);
    return toolkit;
  }
};

// Names the instantiation in test output, where GoogleTest would otherwise print the type's index.
// The index argument is ignored because the type list holds a single factory.
struct FactoryName {
  template <class>
  static std::string GetName(int) {
    return "QtToolkit";
  }
};

}  // namespace

namespace test {
// Stands in namespace test because the macro refers to names that registering ToolkitContract
// generated beside the suite. The factory is still found from here through the enclosing
// namespace.
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ToolkitContract, ::testing::Types<QtToolkitFactory>,
                               FactoryName);
}  // namespace test

namespace {

// Events as readable text, so a failure shows what was raised instead.
std::string describe(const ToolkitEvent& event) {
  // There is no default case, so a compiler that checks enum switches can point out a source added
  // later.
  switch (event.source) {
    case Source::kControl:
      return "control " + std::to_string(event.number);
    case Source::kShortcut:
      return "shortcut " + std::to_string(event.number);
    case Source::kClose:
      // The two kinds of close get different text, so a test can tell a request from an order to
      // close. Other numbers are not shown.
      return event.number == kCloseNow ? "close now" : "close";
    case Source::kEdit:
      return "edit " + std::to_string(event.number);
    case Source::kDrop:
      return "drop";
    case Source::kActivate:
      return "activate " + std::to_string(event.number);
    case Source::kMenu:
      return "menu " + std::to_string(event.number);
    case Source::kFileChanged:
      return "file changed";
  }
  return "?";
}

// Polls until the queue reports nothing, so it returns the events in the order raised and leaves
// the queue empty for the next step.
std::vector<std::string> drain(Toolkit& toolkit) {
  std::vector<std::string> raised;
  while (const std::optional<ToolkitEvent> event = toolkit.pollEvent())
    raised.push_back(describe(*event));
  return raised;
}

// The expected result for exactly one event: raised(Source::kControl, 3) gives {"control 3"}.
// Comparing whole vectors also catches a second, unwanted event.
std::vector<std::string> raised(Source source, int number) {
  return {describe({source, number})};
}

bool isTabStopKind(ControlKind kind) {
  return kind == ControlKind::kButton || kind == ControlKind::kList || kind == ControlKind::kSlider;
}

QString qString(std::string_view text) {
  // The length is passed because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The caption as shown, and the letters marked with "&" that are shown underlined.
QString shownText(const QString& caption) {
  // Works on a copy, and drops each "&" without treating a doubled one specially: "&Blip" becomes
  // "Blip".
  return QString(caption).remove(u'&');
}
QString mnemonics(const QString& caption) {
  QString letters;
  // Stops one short of the end, so a trailing "&" never reads past the caption. The inner
  // increment steps over the marked letter: "&Blip" gives "B".
  for (qsizetype i = 0; i + 1 < caption.size(); ++i)
    if (caption[i] == u'&') letters += caption[++i];
  return letters;
}

// The underlined letters of a rich-text label.
QString underlinedIn(const QString& html) {
  // Parsing the HTML makes the result depend on the formatting a user sees and not on which tag or
  // style produced it. Each fragment is a run of text with one format, so testing its format once
  // is enough.
  QTextDocument document;
  document.setHtml(html);
  QString letters;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().fontUnderline()) letters += it.fragment().text();
  return letters;
}

// The whole window as the program builds it, active, with nothing queued.
class QtWindowTest : public ::testing::Test {
 protected:
  // Keyboard focus needs an active window, hence the wait; if it fails, the fatal assertion keeps
  // the test body from running. The drain comes last so that it also discards whatever building
  // and activating queued.
  void SetUp() override {
    toolkit_.openWindow(kWindowTitle, kClientWidth, kClientHeight);
    buildMainWindow(toolkit_);
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    drain(toolkit_);
  }

  QWidget* window() { return toolkit_.window(); }
  // Translates the window's focus widget back to a control number, or -1 if it belongs to no
  // control in the table.
  int focused() {
    for (const Control& control : kControls)
      if (toolkit_.widget(control.number) == window()->focusWidget()) return control.number;
    return -1;
  }
  // A key pressed while the control has the focus; what it raised.
  std::vector<std::string> press(int control, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    // The key goes to whichever widget holds the focus after this call, as a real key would. The
    // drain also returns anything that moving the focus raised, so an expected single event proves
    // that the move was silent.
    toolkit_.focusControl(control);
    QTest::keyClick(window()->focusWidget(), key, modifiers);
    return drain(toolkit_);
  }
  // The point is in the control's own coordinates, not the window's.
  std::vector<std::string> click(int control, QPoint at) {
    QTest::mouseClick(toolkit_.widget(control), Qt::LeftButton, {}, at);
    return drain(toolkit_);
  }

  QtToolkit toolkit_;
};

TEST_F(QtWindowTest, OpensAFixedCenteredWindowWithATitleBarOnly) {
  EXPECT_EQ(window()->windowTitle(), "Chirpel FX Generator");
  EXPECT_TRUE(window()->isVisible());
  const QSize client(1024, 540);
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(window()->size(), client);
  EXPECT_EQ(window()->minimumSize(), client);
  EXPECT_EQ(window()->maximumSize(), client);
  const Qt::WindowFlags flags = window()->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  for (const Qt::WindowType box : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                   Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
    EXPECT_FALSE(flags.testFlag(box)) << box;
  const QPoint offCenter =
      window()->geometry().center() - window()->screen()->availableGeometry().center();
  // Halving odd sizes can shift each centre by a pixel, so a small distance over both axes
  // together is allowed.
  EXPECT_LE(offCenter.manhattanLength(), 2);
}

TEST_F(QtWindowTest, BuildsEveryControlOfTheTableInPlace) {
  std::vector<QWidget*> expectedChildren;
  for (const Control& control : kControls) {
    SCOPED_TRACE("control " + std::to_string(control.number));
    QWidget* widget = toolkit_.widget(control.number);
    ASSERT_NE(widget, nullptr);
    expectedChildren.push_back(widget);
    EXPECT_EQ(widget->parentWidget(), window());
    EXPECT_EQ(widget->geometry(),
              QRect(control.rect.x, control.rect.y, control.rect.width, control.rect.height));
    // Focus policies are bit sets, so the Tab bit is tested alone; a policy that also accepts
    // clicks still counts as a tab stop.
    EXPECT_EQ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus, isTabStopKind(control.kind));
    const QString caption = qString(control.caption);
    // Room for the caption's text: a condensed caption still has to fit.
    int room = control.rect.width;
    switch (control.kind) {
      case ControlKind::kFrame: {
        auto* frame = qobject_cast<QGroupBox*>(widget);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->title(), caption);
        break;
      }
      case ControlKind::kButton: {
        auto* button = qobject_cast<QPushButton*>(widget);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), caption);
        // Qt gives a button an Alt shortcut of its own when its text contains "&". It has to be
        // cleared while the caption stays, because keys are expected to arrive as shortcut events
        // and not as button clicks.
        EXPECT_TRUE(button->shortcut().isEmpty()) << "Qt's own mnemonic shortcut is left";
        room -= 6;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = qobject_cast<QLabel*>(widget);
        ASSERT_NE(label, nullptr);
        // The label holds rich text, so its words and its underlined letters are compared
        // separately with the plain caption.
        QTextDocument document;
        document.setHtml(label->text());
        EXPECT_EQ(document.toPlainText(), shownText(caption));
        EXPECT_EQ(underlinedIn(label->text()), mnemonics(caption));
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        break;
      }
      case ControlKind::kList: {
        auto* list = qobject_cast<QComboBox*>(widget);
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->isEditable());
        QStringList items;
        for (const std::string_view item : control.items) items << qString(item);
        QStringList shown;
        for (int i = 0; i < list->count(); ++i) shown << list->itemText(i);
        EXPECT_EQ(shown, items);
        EXPECT_EQ(list->currentIndex(), 0);
        break;
      }
      case ControlKind::kSlider: {
        auto* slider = qobject_cast<QScrollBar*>(widget);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
        EXPECT_EQ(slider->minimum(), control.min);
        EXPECT_EQ(slider->maximum(), control.max);
        // With a page step of one, clicking the trough or pressing a page key moves as far as an
        // arrow does, which the slider tests below rely on.
        EXPECT_EQ(slider->pageStep(), 1);
        EXPECT_EQ(slider->singleStep(), 1);
        EXPECT_FALSE(slider->invertedControls());
        break;
      }
      // Spelled out instead of using a default, so that a new kind has to be placed deliberately.
      case ControlKind::kRowList:
      case ControlKind::kReadout:
      case ControlKind::kToggle:
      case ControlKind::kTextLine:
      case ControlKind::kWaveform:
      case ControlKind::kTabBar:
      case ControlKind::kTable:
      case ControlKind::kCheckBox:
        ADD_FAILURE() << "a panel control among the original ones";
        break;
    }
    if (!caption.isEmpty() && control.kind != ControlKind::kFrame) {
      EXPECT_LE(QFontMetrics(widget->font()).horizontalAdvance(shownText(caption)), room)
          << "the caption is cut off";
    }
  }
  // The child list of a QObject can hold objects that are not widgets, so those are filtered out.
  // Comparing the rest with the table finds stray extra widgets as well as a wrong order.
  std::vector<QWidget*> children;
  for (QObject* child : window()->children())
    if (auto* widget = qobject_cast<QWidget*>(child)) children.push_back(widget);
  EXPECT_EQ(children, expectedChildren) << "the window's children, in creation order";
}

TEST_F(QtWindowTest, TabAndShiftTabVisitTheTabStopsInCreationOrderAndWrap) {
  std::vector<int> stops;
  for (const Control& control : kControls)
    if (isTabStopKind(control.kind)) stops.push_back(control.number);
  const std::size_t count = stops.size();
  toolkit_.focusControl(stops[0]);
  // The modulo makes the last step wrap: with three stops, Tab visits indices 1, 2, 0. That
  // returns the focus to the first stop, where the backward loop begins, and it visits 2, 1, 0.
  for (std::size_t i = 1; i <= count; ++i) {
    QTest::keyClick(window()->focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(focused(), stops[i % count]) << "Tab number " << i;
  }
  for (std::size_t i = 1; i <= count; ++i) {
    // Qt reports Shift+Tab as its own key, Backtab, with the Shift modifier still set.
    QTest::keyClick(window()->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focused(), stops[(count - i) % count]) << "Shift+Tab number " << i;
  }
  EXPECT_TRUE(drain(toolkit_).empty());
}

TEST_F(QtWindowTest, EachKeyRaisesItsCommandAloneAndWithAltWhicheverControlHasTheFocus) {
  // A button, a slider, and the list, which would search its items by letter if keys reached it.
  for (const int control : {3, 23, kWaveTypeList}) {
    for (const ShortcutKey& shortcut : kShortcuts) {
      for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::AltModifier}) {
        // The cast works for letters and digits because Qt's codes for those keys equal the ASCII
        // codes of the capitals and digits.
        EXPECT_EQ(press(control, Qt::Key(shortcut.key), modifiers),
                  raised(Source::kShortcut, shortcut.command))
            << (modifiers == Qt::AltModifier ? "Alt+" : "") << shortcut.key << " on control "
            << control;
        EXPECT_EQ(focused(), control) << "the toolkit moves no focus of its own";
      }
    }
  }
  // Checked after all the keys were sent, since a letter search in the list would have moved the
  // selection from its first item.
  EXPECT_EQ(toolkit_.listSelection(kWaveTypeList), 0) << "a key reached the list";
}

TEST_F(QtWindowTest, LeavesShiftCtrlAndKeypadCombinationsUnbound) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const Case cases[] = {
      {Qt::Key_R, Qt::ShiftModifier},
      {Qt::Key_R, Qt::ControlModifier},
      {Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier},
      {Qt::Key_R, Qt::AltModifier | Qt::ControlModifier},
      {Qt::Key_1, Qt::KeypadModifier},
      {Qt::Key_F, Qt::NoModifier},
      {Qt::Key_F, Qt::AltModifier},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(press(3, c.key, c.modifiers).empty())
        << QKeySequence(c.key | c.modifiers).toString().toStdString();
  }
}

// Shortcut commands and controls are numbered independently, so 42 means different things in each
// and only the event's source tells them apart.
TEST_F(QtWindowTest, KeyTIsAShortcutWhileControl42IsTheLpfFreqSlider) {
  EXPECT_EQ(press(kWaveTypeList, Qt::Key_T), raised(Source::kShortcut, 42));
  toolkit_.setSliderPosition(42, 10);
  EXPECT_EQ(press(42, Qt::Key_Right), raised(Source::kControl, 42));
  EXPECT_EQ(toolkit_.sliderPosition(42), 11);
}

TEST_F(QtWindowTest, EachButtonClickRaisesOneControlEventWithItsNumber) {
  for (const Control& control : kControls) {
    if (control.kind != ControlKind::kButton) continue;
    // Near the left edge: only the left 10 pixels of "&Blip" are inside the window.
    EXPECT_EQ(click(control.number, QPoint(5, 9)), raised(Source::kControl, control.number));
  }
}

// At an end the position cannot change, yet the event is still due: slider 23 at 100 stays at 100
// on Right and raises one. Listening for value changes alone would therefore not be enough.
TEST_F(QtWindowTest, EveryUserStepOnASliderRaisesOneEventEvenAtTheEnds) {
  struct Case {
    int slider, start;
    Qt::Key key;
    int end;
  };
  const Case cases[] = {
      {23, 0, Qt::Key_Right, 1},
      {23, 0, Qt::Key_Left, -1},
      {23, 100, Qt::Key_Right, 100},
      {23, -100, Qt::Key_Left, -100},
      {23, 40, Qt::Key_Home, -100},
      {23, -100, Qt::Key_Home, -100},
      {23, 40, Qt::Key_End, 100},
      {23, 100, Qt::Key_End, 100},
      {23, 0, Qt::Key_PageDown, -1},
      {23, 0, Qt::Key_PageUp, 1},
      {kSuperSampleSlider, 16, Qt::Key_Right, 16},
      {kSuperSampleSlider, 4, Qt::Key_Left, 4},
  };
  for (const Case& c : cases) {
    // Nothing is drained between this call and the key, so the single expected event also shows
    // that setting a position from code raises none.
    toolkit_.setSliderPosition(c.slider, c.start);
    EXPECT_EQ(press(c.slider, c.key), raised(Source::kControl, c.slider))
        << "slider " << c.slider << " at " << c.start << ", key " << c.key;
    EXPECT_EQ(toolkit_.sliderPosition(c.slider), c.end)
        << "slider " << c.slider << " at " << c.start << ", key " << c.key;
  }
}

TEST_F(QtWindowTest, MouseStepsOnASliderMoveByOneAndRaiseOneEvent) {
  const QRect bar = toolkit_.widget(24)->rect();
  // Both points lie two pixels inside the bar's ends at mid height, where its arrow buttons are
  // expected.
  const QPoint leftArrow(2, bar.center().y());
  const QPoint rightArrow(bar.right() - 2, bar.center().y());
  struct Case {
    int start;
    QPoint at;
    int end;
  };
  const Case cases[] = {
      {0, rightArrow, 1},
      {0, leftArrow, -1},
      {100, rightArrow, 100},
      {-100, leftArrow, -100},
      // The trough beside the thumb: a page, which is one position.
      {-100, QPoint(bar.center().x() + 20, bar.center().y()), -99},
  };
  for (const Case& c : cases) {
    toolkit_.setSliderPosition(24, c.start);
    EXPECT_EQ(click(24, c.at), raised(Source::kControl, 24)) << c.start;
    EXPECT_EQ(toolkit_.sliderPosition(24), c.end) << c.start;
  }
}

// Unlike a slider, the list stays silent when a key changes nothing: Down on item 3, the last,
// leaves it there and raises no event.
TEST_F(QtWindowTest, ChangingTheListsSelectionRaisesOneEvent) {
  struct Case {
    int start;
    Qt::Key key;
    int end;
  };
  const Case cases[] = {{0, Qt::Key_Down, 1}, {2, Qt::Key_Up, 1}, {3, Qt::Key_Down, 3}};
  for (const Case& c : cases) {
    toolkit_.setListSelection(kWaveTypeList, c.start);
    const std::vector<std::string> expected =
        c.end == c.start ? std::vector<std::string>{} : raised(Source::kControl, kWaveTypeList);
    EXPECT_EQ(press(kWaveTypeList, c.key), expected) << c.start;
    EXPECT_EQ(toolkit_.listSelection(kWaveTypeList), c.end) << c.start;
  }
}

TEST_F(QtWindowTest, ACloseRequestQueuesACloseEventAndLeavesTheWindowOpen) {
  // A false result means the widget refused to close, which leaves the decision to whoever reads
  // the queued event.
  EXPECT_FALSE(window()->close());
  EXPECT_EQ(drain(toolkit_), raised(Source::kClose, 0));
  EXPECT_TRUE(window()->isVisible());
}

// The loop's sleep lasts until something queues an event, whatever else Qt handles meanwhile, or
// until its timeout; a termination signal ends it as a close does.
TEST_F(QtWindowTest, AWaitEndsAtTheFirstQueuedEventOrItsTimeout) {
  const auto clickLater = [this](int ms, int button) {
    // The window is the timer's context object, so a click still pending when the window is
    // destroyed is dropped instead of reaching a dead button.
    QTimer::singleShot(ms, window(), [this, button] {
      qobject_cast<QPushButton*>(toolkit_.widget(button))->click();
    });
  };
  toolkit_.waitForEvent(20);
  EXPECT_TRUE(drain(toolkit_).empty());

  // The repaint at 5 ms gives Qt work without queuing an event, so the wait has to go on until the
  // click at 40 ms. Ending early would leave the drain empty.
  bool repainted = false;
  QTimer::singleShot(5, window(), [&] {
    window()->repaint();
    repainted = true;
  });
  clickLater(40, 3);
  toolkit_.waitForEvent(std::nullopt);
  EXPECT_TRUE(repainted);
  EXPECT_EQ(drain(toolkit_), raised(Source::kControl, 3));

  // Has to exist before the signal is raised, because the default action of SIGTERM ends the
  // process.
  const CloseOnSignals closeOnSignals(toolkit_);
  QTimer::singleShot(5, window(), [] { std::raise(SIGTERM); });
  clickLater(5000, 4);  // so that a signal that wakes nothing fails instead of hanging
  toolkit_.waitForEvent(std::nullopt);
  EXPECT_EQ(drain(toolkit_), raised(Source::kClose, kCloseNow)) << "a signal waits for no answer";
}

}  // namespace
}  // namespace chirpel
