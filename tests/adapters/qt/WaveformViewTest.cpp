// The waveform view as painted, offscreen at the window's size: the columns across the width at
// the right heights, the peak mark, the playhead, and the partial repaint when the playhead moves.

#include <gtest/gtest.h>

#include <QImage>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "adapters/qt/WaveformView.h"

namespace chirpel {
namespace {

constexpr int kWidth = 716;
constexpr int kHeight = 252;
constexpr std::size_t kLength = 18169;  // 412 ms
constexpr std::size_t kLoudUntil = 9000;
// The wave, and its loudest column, which is drawn in the peak's colour.
constexpr std::initializer_list<QRgb> kDrawn = {WaveformView::kWaveColor, WaveformView::kPeakColor};

// Alternately +-20000 up to kLoudUntil, silent after.
std::vector<int16_t> halfLoud() {
  std::vector<int16_t> samples(kLength, 0);
  for (std::size_t i = 0; i < kLoudUntil; ++i) samples[i] = i % 2 ? -20000 : 20000;
  return samples;
}

class WaveformViewTest : public testing::Test {
 protected:
  void SetUp() override { view_.resize(kWidth, kHeight); }

  QImage paint() {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    view_.render(&image);
    return image;
  }
  // The rows of the plot in column x that have one of the colours, as [top, bottom]; {-1, -1}
  // for none.
  std::pair<int, int> run(const QImage& image, int x, std::initializer_list<QRgb> colours) const {
    const QRect plot = view_.plotRect();
    int top = -1;
    int bottom = -1;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
      if (std::find(colours.begin(), colours.end(), image.pixel(x, y)) == colours.end()) continue;
      if (top < 0) top = y;
      bottom = y;
    }
    return {top, bottom};
  }
  // The columns that have the colour anywhere in the plot.
  std::vector<int> columnsWith(const QImage& image, QRgb colour) const {
    std::vector<int> found;
    for (int x = 0; x < kWidth; ++x)
      if (run(image, x, {colour}).first >= 0) found.push_back(x);
    return found;
  }
  int centre() const { return view_.plotRect().top() + (view_.plotRect().height() - 1) / 2; }
  // The row of a level, from the plot's own rows: full scale reaches its top and bottom row.
  int rowOf(int level) const {
    const int half = (view_.plotRect().height() - 1) / 2;
    return centre() - level * half / 32768;
  }

  WaveformView view_;
};

TEST_F(WaveformViewTest, ColumnsSpanTheSoundAcrossTheWholeWidthAtTheirLevels) {
  view_.setSound(halfLoud());
  const QImage image = paint();
  const QRect plot = view_.plotRect();
  ASSERT_EQ(plot.left(), 0);
  ASSERT_EQ(plot.width(), kWidth);
  ASSERT_GT(plot.height(), 150) << "the plot takes most of the height";
  // Column x holds samples from x * n / w on: loud up to column 354, which also holds silence.
  const int lastLoud = int(kLoudUntil * kWidth / kLength);
  for (int x = 0; x < kWidth; ++x) {
    SCOPED_TRACE(x);
    const std::pair<int, int> drawn = run(image, x, kDrawn);
    if (x <= lastLoud) {
      EXPECT_EQ(drawn.first, rowOf(20000));
      EXPECT_EQ(drawn.second, rowOf(-20000));
    } else {
      EXPECT_EQ(drawn, std::make_pair(centre(), centre())) << "silence is a dot on the centre";
    }
  }
  EXPECT_EQ(image.pixel(kWidth / 2, plot.top()), view_.palette().color(QPalette::Base).rgb())
      << "the background is painted";
  // A screen reader gets in words what the view writes above the plot, the loudness last.
  EXPECT_EQ(view_.accessibleDescription().toStdString(),
            "412 ms \u00b7 18169 samples \u00b7 peak 20000 \u00b7 " +
                lufsText(measureLoudness(halfLoud(), 44100).lufs));
}

TEST_F(WaveformViewTest, AShortSoundStretchesOverTheWidth) {
  // 10 samples: each holds 71 or 72 columns, at its own level.
  std::vector<int16_t> samples(10);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(3000 * int(i) - 15000);
  view_.setSound(samples);
  const QImage image = paint();
  for (int x = 0; x < kWidth; ++x) {
    const int level = samples[std::size_t(x) * samples.size() / kWidth];
    EXPECT_EQ(run(image, x, kDrawn), std::make_pair(rowOf(level), rowOf(level))) << x;
  }
}

TEST_F(WaveformViewTest, PeakMarkIsAtTheLoudestSamplesColumn) {
  const struct {
    std::size_t at;
    int16_t level;
  } peaks[] = {{12345, -32000}, {101, 32767}, {kLength - 1, -25000}};
  for (const auto& peak : peaks) {
    SCOPED_TRACE(peak.at);
    std::vector<int16_t> samples = halfLoud();
    samples[peak.at] = peak.level;
    view_.setSound(samples);
    const QImage image = paint();
    const int x = int(peak.at * kWidth / kLength);
    // The column itself in the mark's colour, reaching the peak's row, with a cap there 7 wide.
    const std::pair<int, int> column = run(image, x, {WaveformView::kPeakColor});
    EXPECT_EQ(peak.level < 0 ? column.second : column.first, rowOf(peak.level));
    EXPECT_GT(column.second - column.first, 10);
    std::vector<int> marked;
    for (int k = std::max(x - 3, 0); k <= std::min(x + 3, kWidth - 1); ++k) marked.push_back(k);
    EXPECT_EQ(columnsWith(image, WaveformView::kPeakColor), marked);
    for (int k : marked) EXPECT_EQ(image.pixel(k, rowOf(peak.level)), WaveformView::kPeakColor);
  }
}

TEST_F(WaveformViewTest, PlayheadIsALineAtItsSamplesColumnUntilCleared) {
  view_.setSound(halfLoud());
  const QRect plot = view_.plotRect();
  const struct {
    std::size_t sample;
    int x;
  } cases[] = {{0, 0}, {kLoudUntil, int(kLoudUntil * kWidth / kLength)}, {kLength - 1, kWidth - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    view_.setPlayhead(c.sample);
    const QImage image = paint();
    EXPECT_EQ(columnsWith(image, WaveformView::kPlayheadColor), std::vector<int>{c.x});
    EXPECT_EQ(run(image, c.x, {WaveformView::kPlayheadColor}),
              std::make_pair(plot.top(), plot.bottom()));
  }
  view_.setPlayhead(std::nullopt);
  EXPECT_TRUE(columnsWith(paint(), WaveformView::kPlayheadColor).empty()) << "cleared";
  view_.setPlayhead(kLength);
  EXPECT_TRUE(columnsWith(paint(), WaveformView::kPlayheadColor).empty()) << "past the end";
  view_.setPlayhead(100);
  view_.setSound(halfLoud());
  EXPECT_TRUE(columnsWith(paint(), WaveformView::kPlayheadColor).empty()) << "a new sound";
}

TEST_F(WaveformViewTest, APlayheadMoveLeavesNoTraceOnScreen) {
  // Through the window's own repaints, which paint only what setPlayhead marks as changed.
  view_.setSound(halfLoud());
  view_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
  auto screen = [&] {
    QTest::qWait(20);
    return view_.screen()
        ->grabWindow(view_.winId())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  ASSERT_EQ(screen().size(), QSize(kWidth, kHeight));
  for (std::size_t sample : {std::size_t(100), std::size_t(12000), std::size_t(12030)}) {
    SCOPED_TRACE(sample);
    view_.setPlayhead(sample);
    EXPECT_EQ(columnsWith(screen(), WaveformView::kPlayheadColor),
              std::vector<int>{int(sample * kWidth / kLength)});
  }
  view_.setPlayhead(std::nullopt);
  const QImage cleared = screen();
  EXPECT_TRUE(columnsWith(cleared, WaveformView::kPlayheadColor).empty());
  const int x = int(12030 * kWidth / kLength);
  EXPECT_EQ(run(cleared, x, kDrawn), std::make_pair(centre(), centre()))
      << "the column under the playhead is drawn again";
}

}  // namespace
}  // namespace chirpel
