#pragma once
// The window's own widgets on top of Qt's: a style that shows the keyboard focus from the start
// and keeps scroll bar thumbs small, a scroll bar that marks its focus and drags finely with
// Shift, a readout that turns into an editor on a double-click, a lock toggle, and a line of text
// that shows a long message whole on demand.

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QToolButton>
#include <functional>

namespace chirpel {

// Focus frames are drawn whenever a control has the focus, not only after the first Tab, and a
// scroll bar's thumb is as narrow as it can be drawn, so that a drag moves by few steps per pixel.
class WindowStyle final : public QProxyStyle {
 public:
  static constexpr int kThumbWidth = 6;

  WindowStyle();
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

// Gives assistive technology the window's own view of its widgets: the sliders as sliders whose
// value it can set. Once per process; later calls do nothing.
void installAccessibleWidgets();

// A scroll bar that draws a focus frame, and whose thumb, dragged with Shift held, moves one
// position per pixel, whatever the bar's length.
class FocusScrollBar final : public QScrollBar {
 public:
  explicit FocusScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

  // Assistive technology reads the position divided by this, the value the window shows.
  void setPositionsPerUnit(int positions) { positionsPerUnit_ = positions > 0 ? positions : 1; }
  int positionsPerUnit() const { return positionsPerUnit_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int positionsPerUnit_ = 1;
  bool fine_ = false;
  int fineStartX_ = 0;
  int fineStartValue_ = 0;
};

// The editor a readout opens: Escape or leaving it closes it without a word.
class ReadoutEditor final : public QLineEdit {
 public:
  explicit ReadoutEditor(QWidget* parent) : QLineEdit(parent) {}
  std::function<void()> cancelled;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

// One line of text that never hides part of a message: one longer than the line ends in "…",
// and then its tool tip holds the whole message and a click shows it in a box, where it can be
// selected and copied.
class TextLine final : public QLabel {
 public:
  explicit TextLine(QWidget* parent);

  void setMessage(const QString& message);
  const QString& message() const { return message_; }
  // Whether the line shows less than the whole message.
  bool cut() const { return cut_; }
  // The box a click opened, while it is open.
  QMessageBox* details() const { return details_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void fit();

  QString message_;
  bool cut_ = false;
  QPointer<QMessageBox> details_;
};

// A value shown as text; a double-click opens an editor over it with the text selected, and
// Enter hands the typed text on while the editor stays open until closeEditor.
class Readout final : public QLabel {
 public:
  explicit Readout(QWidget* parent);
  std::function<void()> entered;

  ReadoutEditor* editor() const { return editor_; }
  bool editing() const { return editor_->isVisible(); }
  // What a double-click does: the editor opens over the text, all of it selected, with the focus.
  void openEditor();
  void closeEditor();
  // The editor stays open, its text selected for the user to type again.
  void refuseEdit();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  ReadoutEditor* editor_;
  QPointer<QWidget> returnFocusTo_;  // had the focus before the editor opened
};

// A small checkable button drawn as a padlock, closed when on.
class LockToggle final : public QToolButton {
 public:
  explicit LockToggle(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace chirpel
