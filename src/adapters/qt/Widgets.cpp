/*
 * Small Qt widgets that change a few events or drawing steps, with the base classes doing much of
 * the rest. The readout and its editor work through callbacks: Escape or a lost focus leads to
 * closeEditor, while Enter only calls entered, so whoever sets that callback must end the edit
 * with closeEditor or keep it open with refuseEdit. The text line fits its stored message anew at
 * each resize, and that result decides whether a click opens the box. The accessible slider
 * converts between the window's units and scroll bar positions.
 */
#include "adapters/qt/Widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace chirpel {

WindowStyle::WindowStyle() : QProxyStyle() {}

int WindowStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                             const QWidget* widget) const {
  // A lower bound only: a page step that is large against the range still gives a longer thumb.
  if (metric == PM_ScrollBarSliderMin) return kThumbWidth;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  if (element == PE_FrameFocusRect) {
    if (const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option)) {
      // The caller's option is const, so the flag goes on a copy. Copying the derived type keeps
      // its background colour, which a plain QStyleOption would lose.
      QStyleOptionFocusRect shown = *focus;
      shown.state |= State_KeyboardFocusChange;
      QProxyStyle::drawPrimitive(element, &shown, painter, widget);
      return;
    }
    QStyleOption shown = *option;
    shown.state |= State_KeyboardFocusChange;
    QProxyStyle::drawPrimitive(element, &shown, painter, widget);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
  // A one-pixel pen draws one pixel past the rectangle's width and height, so both shrink by one:
  // a bar 100 wide gets its frame on columns 0 to 99.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void FocusScrollBar::mousePressEvent(QMouseEvent* event) {
  QStyleOptionSlider option;
  // The style works out where the thumb is from the range and position in this option, so it must
  // be filled before the hit test.
  initStyleOption(&option);
  const QStyle::SubControl part = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option,
                                                                 event->position().toPoint(), this);
  if (event->button() == Qt::LeftButton && event->modifiers() == Qt::ShiftModifier &&
      part == QStyle::SC_ScrollBarSlider) {
    // The base class never sees this press, so moves and the release must bypass it too until
    // fine_ is cleared.
    fine_ = true;
    fineStartX_ = event->position().toPoint().x();
    fineStartValue_ = value();
    setSliderDown(true);
    event->accept();
    return;
  }
  QScrollBar::mousePressEvent(event);
}

void FocusScrollBar::mouseMoveEvent(QMouseEvent* event) {
  if (!fine_) {
    QScrollBar::mouseMoveEvent(event);
    return;
  }
  const int moved = event->position().toPoint().x() - fineStartX_;
  // Counted from the press rather than the last move, so overshooting an end loses nothing: from
  // 95 with a maximum of 100, 12 pixels right gives 100, and coming back to 3 pixels right gives
  // 98.
  setSliderPosition(std::clamp(fineStartValue_ + moved, minimum(), maximum()));
  event->accept();
}

void FocusScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  if (!fine_) {
    QScrollBar::mouseReleaseEvent(event);
    return;
  }
  fine_ = false;
  // Reports the release, and without tracking this is also where the position becomes the value.
  setSliderDown(false);
  event->accept();
}

void ReadoutEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (cancelled) cancelled();
    // The event stays accepted, so Escape does not travel on to the parent widgets.
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void ReadoutEditor::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A click elsewhere or Tab leaves the value as it was, like Escape.
  if (isVisible() && cancelled) cancelled();
}

Readout::Readout(QWidget* parent) : QLabel(parent), editor_(new ReadoutEditor(this)) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setFocusPolicy(Qt::NoFocus);
  // Without this the child would be shown along with the readout, and editing() would be true from
  // the start.
  editor_->hide();
  editor_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  editor_->setFrame(false);
  editor_->cancelled = [this] { closeEditor(); };
  QObject::connect(editor_, &QLineEdit::returnPressed, this, [this] {
    if (entered) entered();
  });
}

void Readout::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  openEditor();
}

void Readout::openEditor() {
  // A second call would overwrite the typed text and record the editor itself as the widget to
  // return the focus to.
  if (editing()) return;
  returnFocusTo_ = window()->focusWidget();
  editor_->setGeometry(rect());
  editor_->setText(text());
  // A screen reader calls the editor what it calls the readout ("Attack value").
  editor_->setAccessibleName(accessibleName());
  editor_->selectAll();
  editor_->show();
  editor_->setFocus(Qt::MouseFocusReason);
}

void Readout::closeEditor() {
  if (!editing()) return;
  editor_->hide();
  // The pointer is null if that widget was deleted during the edit; the focus is then left where
  // it is.
  if (returnFocusTo_) returnFocusTo_->setFocus(Qt::OtherFocusReason);
  returnFocusTo_ = nullptr;
}

void Readout::refuseEdit() {
  if (!editing()) return;
  editor_->selectAll();
  editor_->setFocus(Qt::OtherFocusReason);
}

TextLine::TextLine(QWidget* parent) : QLabel(parent) {
  // By default QLabel guesses the format, and a message that looks like markup would be rendered
  // as rich text.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setFocusPolicy(Qt::NoFocus);
}

void TextLine::setMessage(const QString& message) {
  message_ = message;
  // The line may show the message cut short; assistive technology gets all of it.
  setAccessibleDescription(message_);
  fit();
}

void TextLine::fit() {
  // One line: a line feed in a message would push its second line out of the box.
  QString line = message_;
  line.replace(u'\n', u' ');
  const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
  setText(shown);
  // Compared with line, not message_: "a" and "b" split by a line feed differ from the message
  // once joined by a space, yet nothing is cut if they fit.
  cut_ = shown != line;
  setToolTip(cut_ ? message_ : QString());
  if (cut_)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

void TextLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void TextLine::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (!cut_ || event->button() != Qt::LeftButton) return;
  // Not modal: the window goes on while the box is read.
  if (!details_) {
    details_ = new QMessageBox(QMessageBox::NoIcon, window()->windowTitle(), message_,
                               QMessageBox::Ok, window());
    // Closing deletes the box and the QPointer turns null, so the next click builds a new one;
    // while it is open, a click reuses it.
    details_->setAttribute(Qt::WA_DeleteOnClose);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_->setWindowModality(Qt::NonModal);
  }
  details_->setText(message_);
  details_->show();
  details_->raise();
}

LockToggle::LockToggle(QWidget* parent) : QToolButton(parent) {
  setCheckable(true);
  setAutoRaise(true);
  setFocusPolicy(Qt::StrongFocus);
}

void LockToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colors = palette();
  const bool locked = isChecked();
  const QColor ink = locked ? colors.color(QPalette::Highlight) : colors.color(QPalette::Mid);
  // A padlock 8 wide and 11 high, centred; the shackle stands open, to one side, when unlocked.
  const QRectF box(0, 0, 8, 11);
  // In a 20 by 21 button the centre is (10, 10.5), so the padlock starts at (6, 5) and its body at
  // y = 10.
  const QPointF origin = QRectF(rect()).center() - box.center();
  const QRectF body(origin.x(), origin.y() + 5, 8, 6);
  QPainterPath shackle;
  const double lift = locked ? 0 : 2;
  shackle.moveTo(body.left() + 1.5, body.top());
  shackle.lineTo(body.left() + 1.5, origin.y() + 2.5 - lift);
  // From the left end clockwise over the top to the right end. The 5-wide arc ends 1.5 inside the
  // body's right edge, just above where the locked shackle comes down.
  shackle.arcTo(QRectF(body.left() + 1.5, origin.y() - lift, 5, 5), 180, -180);
  if (locked) shackle.lineTo(body.right() - 1.5, body.top());
  painter.setPen(QPen(ink, 1.3));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shackle);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  painter.drawRoundedRect(body, 1, 1);
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colors.color(QPalette::Highlight), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

namespace {

// A window slider as assistive technology sees it: a slider, not a scroll bar, whose value a
// screen reader can set. A set value moves the thumb as the user's step does, so the slider
// reports it and the sound follows, where Qt's own interface would only move the thumb.
class SliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // Cast before it becomes a void pointer: with two base classes, the value interface need not
    // share the object's address.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QVariant currentValue() const override { return value(slider()->value()); }
  void setCurrentValue(const QVariant& value) override {
    if (!slider()->isEnabled()) return;
    // With 10 positions per unit, a value of 2.5 becomes position 25, which currentValue reads
    // back as 2.5.
    const double position = value.toDouble() * slider()->positionsPerUnit();
    if (!std::isfinite(position)) return;
    // With tracking on, a new position is an action, applied as the user's steps are.
    const double bounded =
        std::clamp(position, double(slider()->minimum()), double(slider()->maximum()));
    // Already clamped to the range, so the rounded number fits an int.
    slider()->setSliderPosition(int(std::lround(bounded)));
  }
  QVariant maximumValue() const override { return value(slider()->maximum()); }
  QVariant minimumValue() const override { return value(slider()->minimum()); }
  QVariant minimumStepSize() const override { return value(slider()->singleStep()); }

 private:
  FocusScrollBar* slider() const { return static_cast<FocusScrollBar*>(widget()); }
  // A whole number where the positions are units, so that it reads as one.
  QVariant value(int position) const {
    const int perUnit = slider()->positionsPerUnit();
    if (perUnit == 1) return position;
    return double(position) / perUnit;
  }
};

QAccessibleInterface* accessibleWidget(const QString&, QObject* object) {
  // FocusScrollBar declares no Q_OBJECT, so the class name Qt passes cannot tell it from a
  // QScrollBar; the object's real type is asked instead. Null lets Qt try its other factories.
  if (auto* slider = dynamic_cast<FocusScrollBar*>(object)) return new SliderAccessible(slider);
  return nullptr;
}

}  // namespace

// Call this before a slider's interface is first asked for, since Qt caches the one it creates
// then.
void installAccessibleWidgets() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(&accessibleWidget); });
}

}  // namespace chirpel
