// Paints the waveform model. The bands from top to bottom: the summary line, the plot, the axis
// line with its ticks and labels. Painting is clipped to what Qt asks for, so a playhead move
// redraws two one-pixel strips.

#include "adapters/qt/WaveformView.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "synth/Render.h"

namespace chirpel {
namespace {

constexpr int kTickLength = 4;
constexpr int kLabelGap = 3;  // between a tick and its label
constexpr int kPeakCapHalf = 3;

}  // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  recompute();
}

void WaveformView::setSound(std::span<const int16_t> samples) {
  samples_.assign(samples.begin(), samples.end());
  loudness_ = measureLoudness(samples_, kSampleRate);
  playhead_.reset();
  recompute();
  update();
}

void WaveformView::setWavImage(std::span<const uint8_t> image) {
  wavImageSamples(image, samples_);
  loudness_ = measureLoudness(samples_, kSampleRate);
  playhead_.reset();
  recompute();
  update();
}

void WaveformView::setPlayhead(std::optional<std::size_t> sample) {
  const std::optional<int> before = playheadX();
  playhead_ = sample;
  const std::optional<int> after = playheadX();
  if (before == after) return;
  if (before) update(columnStrip(*before));
  if (after) update(columnStrip(*after));
}

QRect WaveformView::plotRect() const {
  const int text = fontMetrics().height();
  const int top = text + 4;
  const int axis = 1 + kTickLength + text + 1;
  return QRect(0, top, width(), std::max(height() - top - axis, 1));
}

std::optional<int> WaveformView::playheadX() const {
  if (!playhead_) return std::nullopt;
  return waveform_.columnOf(*playhead_);
}

QRect WaveformView::columnStrip(int x) const {
  const QRect plot = plotRect();
  return QRect(plot.left() + x, plot.top(), 1, plot.height());
}

int WaveformView::yOf(int sample, const QRect& plot) const {
  const int half = (plot.height() - 1) / 2;
  return plot.top() + half - sample * half / 32768;
}

void WaveformView::recompute() {
  const int spacing =
      std::max(kMinTickSpacing, fontMetrics().horizontalAdvance(QStringLiteral("8888 ms")) + 16);
  computeWaveform(samples_, plotRect().width(), waveform_, spacing);
  summary_ = samples_.empty() ? QStringLiteral("No sound")
                              : QString::fromStdString(waveformSummary(waveform_, &loudness_));
  // What the view shows in words, for a screen reader.
  setAccessibleDescription(summary_);
  for (int k = 0; k < waveform_.tickCount; ++k) {
    tickLabels_[std::size_t(k)] = QStringLiteral("%1 ms").arg(waveform_.ticks[std::size_t(k)].ms);
  }
}

void WaveformView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (plotRect().width() != waveform_.width && !samples_.empty()) recompute();
}

void WaveformView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    recompute();
    update();
  }
}

void WaveformView::paintEvent(QPaintEvent* event) {
  // A widget that was never shown gets its size without a resize event when it is rendered.
  if (!samples_.empty() && plotRect().width() != waveform_.width) recompute();
  const QRect area = event->rect();
  const QRect plot = plotRect();
  QPainter painter(this);
  painter.fillRect(area, palette().color(QPalette::Base));

  const QFontMetrics metrics = fontMetrics();
  if (area.top() < plot.top()) {
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(4, 0, width() - 8, plot.top()), Qt::AlignLeft | Qt::AlignVCenter,
                     summary_);
  }

  const int centre = yOf(0, plot);
  painter.setPen(QColor(kCentreColor));
  painter.drawLine(area.left(), centre, area.right(), centre);

  // Only the columns inside the area: a playhead move asks for one column. Filled rectangles,
  // since the raster engine fills them in well under half the time it takes to draw lines.
  const int first = std::max(area.left() - plot.left(), 0);
  const int last = std::min(area.right() - plot.left(), waveform_.width - 1);
  const std::optional<int> peak = waveform_.peakColumn();
  const QBrush wave{QColor(kWaveColor)};
  for (int c = first; c <= last; ++c) {
    if (c == peak) continue;
    const WaveformColumn& column = waveform_.columns[std::size_t(c)];
    const int top = yOf(column.max, plot);
    painter.fillRect(plot.left() + c, top, 1, yOf(column.min, plot) - top + 1, wave);
  }

  if (peak) {
    // The loudest column in its own colour, capped where its loudest sample is.
    const WaveformColumn& column = waveform_.columns[std::size_t(*peak)];
    const int x = plot.left() + *peak;
    const int top = yOf(column.max, plot);
    const int capY = yOf(samples_[waveform_.peakSample], plot);
    const QColor mark(kPeakColor);
    painter.fillRect(x, top, 1, yOf(column.min, plot) - top + 1, mark);
    painter.fillRect(x - kPeakCapHalf, capY, 2 * kPeakCapHalf + 1, 1, mark);
  }

  const int axisY = plot.bottom() + 1;
  if (area.bottom() >= axisY) {
    painter.setPen(QColor(kAxisColor));
    painter.drawLine(0, axisY, width() - 1, axisY);
    for (int k = 0; k < waveform_.tickCount; ++k) {
      const int x = plot.left() + waveform_.ticks[std::size_t(k)].x;
      painter.drawLine(x, axisY + 1, x, axisY + kTickLength);
    }
    painter.setPen(palette().color(QPalette::Text));
    for (int k = 0; k < waveform_.tickCount; ++k) {
      const int x = plot.left() + waveform_.ticks[std::size_t(k)].x + kLabelGap;
      const QString& label = tickLabels_[std::size_t(k)];
      // A label that would run off the right edge is left out rather than cut.
      if (x + metrics.horizontalAdvance(label) > width()) break;
      painter.drawText(QPoint(x, axisY + kTickLength + metrics.ascent()), label);
    }
  }

  if (const std::optional<int> x = playheadX()) {
    painter.setPen(QColor(kPlayheadColor));
    const int at = plot.left() + *x;
    painter.drawLine(at, plot.top(), at, plot.bottom());
  }
}

}  // namespace chirpel

namespace chirpel {

void WaveformView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
  QWidget::mousePressEvent(event);
}

void WaveformView::mouseMoveEvent(QMouseEvent* event) {
  if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - *pressedAt_).manhattanLength() >=
          QApplication::startDragDistance()) {
    pressedAt_.reset();
    if (dragStarted) dragStarted();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

}  // namespace chirpel
