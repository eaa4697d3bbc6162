#pragma once
// The waveform of the last rendered sound in the window: per pixel column a vertical line from the
// column's lowest to its highest sample around a centre line, a time axis in milliseconds below, a
// line with the length and the peak above, a mark at the loudest sample and a playhead. Set from
// the GUI thread; a playhead move repaints only the two columns it leaves and enters.

#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ui/Waveform.h"

namespace chirpel {

class WaveformView final : public QWidget {
 public:
  // Fixed, so that they read the same on a light or a dark palette; the background and the text
  // follow the palette's base and text.
  static constexpr QRgb kWaveColor = qRgb(0x2b, 0x6c, 0xb0);
  static constexpr QRgb kPeakColor = qRgb(0xd9, 0x48, 0x0f);
  static constexpr QRgb kPlayheadColor = qRgb(0x2f, 0x9e, 0x44);
  static constexpr QRgb kCentreColor = qRgb(0xc8, 0xcc, 0xd2);
  static constexpr QRgb kAxisColor = qRgb(0x8a, 0x90, 0x99);

  explicit WaveformView(QWidget* parent = nullptr);

  // Shows the sound (copied) at the view's width and clears the playhead. No samples: an empty
  // view.
  void setSound(std::span<const int16_t> samples);
  // The same for a 16-bit mono image at the render's rate (see wavImageSamples); any other shows
  // nothing.
  void setWavImage(std::span<const uint8_t> image);
  // A vertical line at the column of that sample of the shown sound; nothing for none, or for a
  // sample past its end.
  void setPlayhead(std::optional<std::size_t> sample);

  const Waveform& waveform() const { return waveform_; }
  // Where the columns are drawn: column c at x = plotRect().left() + c, the centre line in the
  // middle, full scale at the top and bottom rows.
  QRect plotRect() const;
  QSize sizeHint() const override { return {716, 252}; }

  // Called when the user drags from the view, once the pointer has moved far enough.
  std::function<void()> dragStarted;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void recompute();
  std::optional<int> playheadX() const;
  QRect columnStrip(int x) const;
  int yOf(int sample, const QRect& plot) const;

  std::vector<int16_t> samples_;
  Waveform waveform_;
  QString summary_;
  Loudness loudness_;  // of samples_, measured once per sound rather than at every resize
  std::array<QString, Waveform::kMaxTicks> tickLabels_;
  std::optional<std::size_t> playhead_;
  std::optional<QPoint> pressedAt_;  // where a drag may begin
};

}  // namespace chirpel
