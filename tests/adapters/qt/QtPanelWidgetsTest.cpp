// The readouts, locks and status line on the real window, and the marks that show the keyboard
// focus: what the user's mouse and keys do to them.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "adapters/qt/FullWindow.h"
#include "adapters/qt/QtToolkit.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

using Source = ToolkitEvent::Source;

// Hands on to the shared helper, which returns pairs of source and number; the drag and row of an
// event are not available through it.
std::vector<std::pair<Source, int>> drain(Toolkit& toolkit) {
  return test::drainEvents(toolkit);
}

// Finds the readout or lock that belongs to a control. Both kinds point at their control through
// target, so the kind is needed to tell them apart. The first match wins, and -1 means that the
// control has no such companion.
int companionOf(ControlKind kind, int target) {
  for (const Control& control : kPanelControls)
    if (control.kind == kind && control.target == target) return control.number;
  return -1;
}

class QtPanelWidgets : public test::FullWindow {
 protected:
  // Sets the readout's text, double-clicks it and takes the widget that now has the focus as the
  // editor. If that widget is no line edit, the cast gives null. EXPECT records the failure but
  // does not stop the test, so callers assert on the pointer again before using it.
  QLineEdit* openEditor(int readout, const char* shown) {
    toolkit_.setControlText(readout, shown);
    QTest::mouseDClick(toolkit_.widget(readout), Qt::LeftButton);
    auto* editor = qobject_cast<QLineEdit*>(window()->focusWidget());
    EXPECT_NE(editor, nullptr) << "the double-click opened no editor";
    return editor;
  }
};

TEST_F(QtPanelWidgets, ADoubleClickOpensAnEditorThatTakesEveryKeyUntilItCloses) {
  const int readout = companionOf(ControlKind::kReadout, 23);
  // The slider gets the focus before the editor opens, because accepting the edit later has to
  // give it back to this same widget.
  toolkit_.focusControl(23);
  QLineEdit* editor = openEditor(readout, "0.25");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->selectedText(), "0.25") << "the shown value is selected, ready to type over";
  // The selected "0.25" is replaced by the first character typed, leaving "0.4r". The final r
  // serves twice: it is a shortcut letter elsewhere, and it makes the text something the test can
  // go on to refuse.
  QTest::keyClicks(editor, "0.4r");
  EXPECT_EQ(editor->text(), "0.4r");
  EXPECT_TRUE(drain(toolkit_).empty()) << "R went to the editor, not to Random";
  // Return raises an edit event and leaves the editor open. The text is fetched with editText, and
  // endEdit then settles whether the editor closes.
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(drain(toolkit_), (std::vector<std::pair<Source, int>>{{Source::kEdit, readout}}));
  EXPECT_EQ(toolkit_.editText(readout), "0.4r");

  // With false the edit is refused: the editor stays, keeps the focus and selects its text again,
  // so the next key replaces it.
  toolkit_.endEdit(readout, false);
  EXPECT_TRUE(editor->isVisible()) << "refused text keeps the editor open";
  EXPECT_EQ(editor->selectedText(), "0.4r");
  EXPECT_EQ(window()->focusWidget(), editor);
  // The whole text is selected after the refusal, so one Backspace clears it and the new value
  // starts from an empty field.
  QTest::keyClick(editor, Qt::Key_Backspace);
  QTest::keyClicks(editor, "0.4");
  // Key_Enter is the keypad's key and has a code of its own, apart from the Key_Return used above.
  QTest::keyClick(editor, Qt::Key_Enter);
  drain(toolkit_);
  toolkit_.endEdit(readout, true);
  // The pointer is still read after the edit was accepted, so closing must hide the editor and not
  // delete it at once.
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(window()->focusWidget(), toolkit_.widget(23)) << "the focus goes back";
  // With the editor closed, the same letter works as a shortcut again and raises command 3.
  QTest::keyClick(window()->focusWidget(), Qt::Key_R);
  EXPECT_EQ(drain(toolkit_), (std::vector<std::pair<Source, int>>{{Source::kShortcut, 3}}));
}

TEST_F(QtPanelWidgets, EscapeClosesTheEditorAndSaysNothing) {
  const int readout = companionOf(ControlKind::kReadout, kSuperSampleSlider);
  QLineEdit* editor = openEditor(readout, "8");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->accessibleName(), "SuperSample value") << "named as its readout";
  // Escape drops the typed "12": it raises no edit event, editText gives an empty string
  // afterwards, and no call to endEdit is needed to close the editor.
  QTest::keyClicks(editor, "12");
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_TRUE(drain(toolkit_).empty());
  EXPECT_EQ(toolkit_.editText(readout), "");
}

TEST_F(QtPanelWidgets, ALockFlipsOnAClickOrSpaceAndRaisesItsEvent) {
  // The lock starts out off. The click turns it on, Space turns it off, and setToggled turns it on
  // again, this time without an event.
  const int lock = companionOf(ControlKind::kToggle, kWaveTypeList);
  QTest::mouseClick(toolkit_.widget(lock), Qt::LeftButton);
  EXPECT_EQ(drain(toolkit_), (std::vector<std::pair<Source, int>>{{Source::kControl, lock}}));
  EXPECT_TRUE(toolkit_.toggled(lock));
  toolkit_.focusControl(lock);
  QTest::keyClick(toolkit_.widget(lock), Qt::Key_Space);
  EXPECT_EQ(drain(toolkit_), (std::vector<std::pair<Source, int>>{{Source::kControl, lock}}));
  EXPECT_FALSE(toolkit_.toggled(lock));
  toolkit_.setToggled(lock, true);
  EXPECT_TRUE(toolkit_.toggled(lock));
  EXPECT_TRUE(drain(toolkit_).empty()) << "the program's own change raises nothing";
}

TEST_F(QtPanelWidgets, ReadoutsAndLocksFitBesideTheSlidersUnclipped) {
  // A sign, a digit, the point and two decimals are the longest form a value from -1.00 to 1.00
  // takes. It is measured in a readout's own font, so a change of font is taken into account.
  const int widest = QFontMetrics(toolkit_.widget(companionOf(ControlKind::kReadout, 23))->font())
                         .horizontalAdvance("-0.00");
  for (const Control& control : kPanelControls) {
    if (control.kind != ControlKind::kReadout && control.kind != ControlKind::kToggle) continue;
    const QRect area = toolkit_.widget(control.number)->geometry();
    // The sliders' bars end just left of this: one at x 94 with a width of 100 has its last pixel
    // at 193. On the other side, 290 keeps clear of the panel that starts at x 300.
    EXPECT_GE(area.left(), 196) << control.number;
    EXPECT_LE(area.right(), 290) << control.number;
    // The row is that of the control the readout or lock belongs to. It is enough that the middle
    // of that control lies within the companion's height; their tops need not line up.
    const QRect row = toolkit_.widget(control.target)->geometry();
    EXPECT_TRUE(area.top() <= row.center().y() && row.center().y() <= area.bottom())
        << control.number << " is on its row";
    if (control.kind == ControlKind::kReadout) {
      EXPECT_LE(widest, area.width()) << "the widest value is cut";
      EXPECT_LE(QFontMetrics(toolkit_.widget(control.number)->font()).height(), area.height());
    }
  }
}

TEST_F(QtPanelWidgets, AFocusedSliderLooksDifferentFromOneWithoutTheFocus) {
  QWidget* slider = toolkit_.widget(24);
  // Puts the focus on another control first, so that the two pictures of the slider differ in
  // nothing but the focus.
  toolkit_.focusControl(3);
  const QImage without = slider->grab().toImage();
  toolkit_.focusControl(24);
  const QImage with = slider->grab().toImage();
  EXPECT_NE(with, without);
  // A button shows its focus from the start too, before any Tab.
  QWidget* button = toolkit_.widget(4);
  // Taken while slider 24 has the focus, which makes it the button's picture without it.
  const QImage buttonWithout = button->grab().toImage();
  toolkit_.focusControl(4);
  EXPECT_NE(button->grab().toImage(), buttonWithout);
}

TEST_F(QtPanelWidgets, TheThumbIsNarrowAndAShiftDragMovesOneStepPerPixel) {
  auto* slider = qobject_cast<QScrollBar*>(toolkit_.widget(24));
  ASSERT_NE(slider, nullptr);
  toolkit_.setSliderPosition(24, 0);
  // The style works out the thumb's rectangle from this option, so the range and position have to
  // match the slider, which was just set to 0.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = Qt::Horizontal;
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = option.sliderValue = 0;
  option.singleStep = option.pageStep = 1;
  const QRect thumb = slider->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                      QStyle::SC_ScrollBarSlider, slider);
  EXPECT_LE(thumb.width(), 8) << "the style's own thumb is about 27 pixels";
  EXPECT_EQ(slider->geometry(), QRect(94, 106, 100, 14)) << "the bar itself stays";

  // An ordinary drag spreads the range over the length of the track, so a pixel may be worth
  // several positions. With Shift held, 3 pixels from position 0 give exactly 3.
  QTest::mousePress(slider, Qt::LeftButton, Qt::ShiftModifier, thumb.center());
  QTest::mouseMove(slider, thumb.center() + QPoint(3, 0));
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::ShiftModifier, thumb.center() + QPoint(3, 0));
  EXPECT_EQ(slider->value(), 3);
  // How many events the moves raise is left open. There must be at least one, and they must come
  // from this slider and nothing else.
  const std::vector<std::pair<Source, int>> raised = drain(toolkit_);
  ASSERT_FALSE(raised.empty());
  for (const auto& event : raised) EXPECT_EQ(event, std::make_pair(Source::kControl, 24));
}

TEST_F(QtPanelWidgets, TheStatusLineShowsItsText) {
  auto* line = qobject_cast<QLabel*>(toolkit_.widget(kStatusLine));
  ASSERT_NE(line, nullptr);
  toolkit_.setControlText(kStatusLine, "Saved boom.wav (0.42 s)");
  EXPECT_EQ(line->text(), "Saved boom.wav (0.42 s)");
  EXPECT_EQ(line->geometry(), QRect(300, 304, 716, 18));
  // A label without a focus policy is left out of the Tab order, so the status line adds no stop.
  EXPECT_EQ(line->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(line->toolTip().isEmpty()) << "a message that fits needs no tool tip";
}

// A message longer than the line ends in "…", and the whole of it is in the tool tip and, after a
// click, in a box; one that fits again leaves neither.
TEST_F(QtPanelWidgets, AMessageLongerThanTheStatusLineIsShownWholeOnDemand) {
  auto* line = qobject_cast<QLabel*>(toolkit_.widget(kStatusLine));
  ASSERT_NE(line, nullptr);
  const QString message = QStringLiteral(
      "Opened game.bsfset: 40 sounds; 3 lines are not sounds and stay in the file as they are "
      "(line 25: the code has 18 characters, a code has 132, and this message goes on past the "
      "end of the line)");
  // A precondition of the test: with a font in which the message fitted, nothing would be
  // shortened and the checks below would say nothing.
  ASSERT_GT(line->fontMetrics().horizontalAdvance(message), line->contentsRect().width());
  toolkit_.setControlText(kStatusLine, message.toStdString());
  EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
  // The ellipsis counts towards the width, so the shortened text including it has to fit inside
  // the label's contents.
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width());
  EXPECT_EQ(line->toolTip(), message);
  EXPECT_EQ(line->accessibleDescription(), message) << "a screen reader hears all of it";
  QTest::mouseClick(line, Qt::LeftButton);
  // The box is looked up among the window's children, by visibility, because a closed one may
  // still exist there. The click has returned while the box is open, so showing it must not block
  // the caller.
  QMessageBox* details = nullptr;
  for (QMessageBox* box : window()->findChildren<QMessageBox*>())
    if (box->isVisible()) details = box;
  ASSERT_NE(details, nullptr) << "a click showed no box";
  EXPECT_EQ(details->text(), message);
  details->close();
  toolkit_.setControlText(kStatusLine, "Coin");
  EXPECT_EQ(line->text(), "Coin");
  EXPECT_TRUE(line->toolTip().isEmpty());
}

// A screen reader sees a slider as a slider named by its row, and a value it sets is applied as the
// user's step: the slider raises its event, so the sound follows, which Qt's own scroll bar
// interface would not do.
TEST_F(QtPanelWidgets, AScreenReaderSetsASliderAsTheUserDoes) {
  // Qt keeps and owns the interfaces it hands out, so the test does not delete this one.
  QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(toolkit_.widget(23));
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->role(), QAccessible::Slider);
  EXPECT_EQ(slider->text(QAccessible::Name), "Attack");
  QAccessibleValueInterface* value = slider->valueInterface();
  ASSERT_NE(value, nullptr);
  // In the readout's units: hundredths of a position.
  EXPECT_EQ(value->minimumValue().toDouble(), -1.0);
  EXPECT_EQ(value->maximumValue().toDouble(), 1.0);
  // Position and value differ by a factor of 100 here: setting 0.37 moves the slider to 37, and
  // reading it back gives 0.37 again.
  value->setCurrentValue(0.37);
  EXPECT_EQ(toolkit_.sliderPosition(23), 37);
  EXPECT_EQ(value->currentValue().toDouble(), 0.37);
  EXPECT_EQ(drain(toolkit_), (std::vector<std::pair<Source, int>>{{Source::kControl, 23}}));
  // 5.0 would be position 500; it stops at 100, the end of the range, and still raises one event.
  value->setCurrentValue(5.0);
  EXPECT_EQ(toolkit_.sliderPosition(23), 100) << "clamped to the range, as a drag is";
  EXPECT_EQ(drain(toolkit_).size(), 1u);
  // SuperSample's positions are its values.
  QAccessibleValueInterface* superSample =
      QAccessible::queryAccessibleInterface(toolkit_.widget(kSuperSampleSlider))->valueInterface();
  // No factor applies to this slider: 9 stays position 9, where the scaling used for Attack would
  // have asked for 900.
  superSample->setCurrentValue(9);
  EXPECT_EQ(toolkit_.sliderPosition(kSuperSampleSlider), 9);
  EXPECT_EQ(superSample->maximumValue().toInt(), 16);
}

}  // namespace
}  // namespace chirpel
