// The waveform model: which samples each pixel column draws and their extremes, the loudest
// sample, the time axis, and the samples read back out of a rendered image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "design/Presets.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"
#include "ui/Waveform.h"

namespace chirpel {
namespace {

constexpr std::size_t kLongest = kMaxKeptSamples;  // 383977
// At this width the longest sound puts 536 or 537 samples in a column (383977 / 716 = 536.3).
constexpr int kViewWidth = 716;

// A quiet wobble of -3..3, so that no column is flat.
std::vector<int16_t> wobble(std::size_t count) {
  std::vector<int16_t> samples(count);
  // Runs -3, -2 .. 3 and starts over, so sample 0 is -3 and sample 6 the first 3; the peak test
  // counts on that order.
  for (std::size_t i = 0; i < count; ++i) samples[i] = int16_t(int(i % 7) - 3);
  return samples;
}

struct Size {
  std::size_t samples;
  int width;
};

// Walks the columns from left to right, with next holding the sample the coming column must start
// on. 1000 samples in 7 columns make six columns of 143 and one of 142, and 1431 in 716 make 715
// columns of two and one of one, so the counts may differ by one at most.
TEST(Waveform, EverySampleFallsInExactlyOneColumnSpreadEvenly) {
  const Size sizes[] = {
      {kLongest, kViewWidth}, {716, 716}, {717, 716}, {1024, 716}, {1431, 716}, {1000, 7}, {5, 1}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.samples << " samples at " << size.width);
    const Waveform waveform = computeWaveform(wobble(size.samples), size.width);
    ASSERT_EQ(waveform.width, size.width);
    ASSERT_EQ(waveform.columns.size(), std::size_t(size.width));
    EXPECT_EQ(waveform.sampleCount, size.samples);
    // 44.1 samples make a millisecond at 44100 Hz.
    EXPECT_DOUBLE_EQ(waveform.lengthMs, double(size.samples) / 44.1);
    std::size_t next = 0;
    std::size_t fewest = SIZE_MAX;
    std::size_t most = 0;
    for (std::size_t c = 0; c < waveform.columns.size(); ++c) {
      const WaveformColumn& column = waveform.columns[c];
      // Stops the test at the first gap, since each later column would be off as well.
      ASSERT_EQ(column.first, next) << "column " << c << " leaves a gap or overlaps";
      fewest = std::min(fewest, column.count);
      most = std::max(most, column.count);
      for (std::size_t s = column.first; s < column.first + column.count; ++s)
        ASSERT_EQ(waveform.columnOf(s), int(c)) << "sample " << s;
      next += column.count;
    }
    EXPECT_EQ(next, size.samples) << "the last column ends on the last sample";
    EXPECT_GE(fewest, 1u);
    EXPECT_LE(most - fewest, 1u) << "the samples are spread evenly";
    // The index just past the last sample belongs to no column.
    EXPECT_EQ(waveform.columnOf(size.samples), std::nullopt);
  }
}

// With fewer samples than columns, neighbouring columns repeat a sample instead of staying empty.
// Three samples over 716 columns take 238 or 239 columns each, and two over three columns take one
// and two.
TEST(Waveform, FewerSamplesThanColumnsStretchWithoutGaps) {
  const Size sizes[] = {{1, 716}, {3, 716}, {715, 716}, {2, 3}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.samples << " samples at " << size.width);
    std::vector<int16_t> samples(size.samples);
    // Each sample's value is its own index, so a column's extremes tell which sample it read.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i);
    const Waveform waveform = computeWaveform(samples, size.width);
    ASSERT_EQ(waveform.columns.size(), std::size_t(size.width));
    const std::size_t fewest = std::size_t(size.width) / size.samples;
    std::vector<std::size_t> spans(size.samples, 0);
    for (std::size_t c = 0; c < waveform.columns.size(); ++c) {
      const WaveformColumn& column = waveform.columns[c];
      // Guards the indexing of samples and spans below.
      ASSERT_LT(column.first, size.samples);
      EXPECT_EQ(column.count, 1u);
      EXPECT_EQ(column.min, samples[column.first]);
      EXPECT_EQ(column.max, samples[column.first]);
      if (c > 0) {
        // The subtraction is unsigned: a column that went back to an earlier sample would wrap to
        // a huge number and fail here too.
        ASSERT_LE(column.first - waveform.columns[c - 1].first, 1u) << "column " << c;
        if (column.first != waveform.columns[c - 1].first) {
          // Of the columns that share a sample, columnOf names the leftmost.
          EXPECT_EQ(waveform.columnOf(column.first), int(c)) << "where the sample starts";
        }
      }
      ++spans[column.first];
    }
    EXPECT_EQ(waveform.columns.front().first, 0u);
    EXPECT_EQ(waveform.columns.back().first, size.samples - 1);
    for (std::size_t span : spans) EXPECT_TRUE(span == fewest || span == fewest + 1) << span;
  }
}

TEST(Waveform, EachColumnHoldsTheExtremesOfItsOwnSamples) {
  // Each column's first sample is its highest and its last its lowest, marked with the column's
  // number: a column that drops an end sample, or takes its neighbour's, shows the wrong number.
  const Size sizes[] = {{kLongest, kViewWidth}, {1000, 7}, {1433, 716}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.samples << " samples at " << size.width);
    std::vector<int16_t> samples = wobble(size.samples);
    // This first pass only tells where the columns begin and end. The second pass, over the marked
    // samples, must split them the same way, as the length and the width are unchanged.
    const Waveform layout = computeWaveform(samples, size.width);
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
      const WaveformColumn& column = layout.columns[c];
      // In a column of one sample the low mark would overwrite the high one. 1433 samples at 716
      // come close to that, with two in each column but one, which has three.
      ASSERT_GE(column.count, 2u);
      samples[column.first] = int16_t(20000 + c);
      samples[column.first + column.count - 1] = int16_t(-20000 - int(c));
    }
    const Waveform waveform = computeWaveform(samples, size.width);
    for (std::size_t c = 0; c < waveform.columns.size(); ++c) {
      EXPECT_EQ(waveform.columns[c].max, int(20000 + c)) << "column " << c;
      EXPECT_EQ(waveform.columns[c].min, -20000 - int(c)) << "column " << c;
    }
  }
}

TEST(Waveform, PeakIsTheFirstOfTheLoudestSamples) {
  struct Case {
    const char* name;
    std::size_t length;
    std::vector<std::pair<std::size_t, int16_t>> marks;
    // Wider than a sample, because the magnitude of -32768 is 32768, one more than int16_t holds.
    int peak;
    std::size_t at;
  };
  const Case cases[] = {
      {"one loud sample", kLongest, {{200000, 32000}}, 32000, 200000},
      {"the most negative beats the most positive",
       20000,
       {{100, 32767}, {9000, -32768}},
       32768,
       9000},
      {"ties go to the first, whatever the sign", 20000, {{700, 20000}, {300, -20000}}, 20000, 300},
      {"in the last sample", 20000, {{19999, -12345}}, 12345, 19999},
      {"only the wobble", 20000, {}, 3, 0},  // its -3 at sample 0 comes before its first +3
      {"fewer samples than columns", 3, {{1, -50}, {2, 50}}, 50, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> samples = wobble(c.length);
    for (const auto& [at, value] : c.marks) samples[at] = value;
    // The peak and its sample do not depend on the columns: they must come out the same with all
    // samples in one column, and even with no column at all.
    for (int width : {kViewWidth, 1, 0}) {
      SCOPED_TRACE(testing::Message() << "width " << width);
      const Waveform waveform = computeWaveform(samples, width);
      EXPECT_EQ(waveform.peak, c.peak);
      EXPECT_EQ(waveform.peakSample, c.at);
      if (width == 0) {
        EXPECT_EQ(waveform.peakColumn(), std::nullopt);
        continue;
      }
      // The peak's column is the first one whose extremes reach it.
      const std::optional<int> column = waveform.peakColumn();
      ASSERT_TRUE(column);
      for (int k = 0; k <= *column; ++k) {
        const WaveformColumn& shown = waveform.columns[std::size_t(k)];
        // The peak is a magnitude, so a column reaches it from either side. In the tie, 300 holds
        // -20000 and 700 holds 20000, and only the column of 300 may be named.
        const bool reaches = shown.max == c.peak || shown.min == -c.peak;
        EXPECT_EQ(reaches, k == *column) << "column " << k;
      }
    }
  }
}

// Strips the factors of ten and looks at what is left: 200 leaves 2 and passes, 250 leaves 25 and
// fails. The step must not be 0, which would never leave the loop.
bool isNiceStep(int step) {
  while (step % 10 == 0) step /= 10;
  return step == 1 || step == 2 || step == 5;
}

// The nice step just below: 1 -> 0, 2 -> 1, 5 -> 2, 10 -> 5.
int niceStepBelow(int step) {
  // Finds the largest power of ten that divides the step: 10 for 50, 100 for 200, 1000 for 1000. A
  // step of 0 would keep this loop going, so callers check for it first.
  int decade = 1;
  while (step % (decade * 10) == 0) decade *= 10;
  const int factor = step / decade;
  // 50 is 5 tens and gives 20, 200 is 2 hundreds and gives 100, 1000 gives 500. For 1 the integer
  // division gives 0, which means that no smaller step exists.
  return factor == 1 ? decade / 2 : factor == 2 ? decade : 2 * decade;
}

// Some cases pin the step and the count; all of them are then checked for what any good axis keeps
// to: a round step, ticks from 0 to just before the end, room between them, and no smaller step
// that would have done.
TEST(Waveform, TicksFallAtTheSmallestRoundStepThatLeavesRoomForTheirLabels) {
  struct Case {
    std::size_t samples;
    int width;
    int step;  // 0: not pinned down here, only checked for its properties
    int count;
  };
  const Case cases[] = {
      {kLongest, kViewWidth, 1000, 9},  // 8707 ms: 0 .. 8000
      {18169, kViewWidth, 50, 9},       // 412 ms: 0 .. 400
      {1024, kViewWidth, 5, 5},         // 23.2 ms: 0 .. 20
      {44100, kViewWidth, 200, 5},      // exactly 1000 ms: the end itself is no tick
      {100, kViewWidth, 1, 3},          // 2.3 ms, fewer samples than columns
      {44100, 100000, 50, 20},          // so wide that 1 ms would be 1000 ticks
      {kLongest, 100, 0, 0},
      {4410, 50, 0, 0},  // narrower than the spacing: the one tick at 0
      {1, kViewWidth, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples at " << c.width);
    const Waveform waveform = computeWaveform(wobble(c.samples), c.width);
    if (c.step != 0) {
      EXPECT_EQ(waveform.tickStepMs, c.step);
      EXPECT_EQ(waveform.tickCount, c.count);
    }
    const int step = waveform.tickStepMs;
    ASSERT_GT(step, 0);
    EXPECT_TRUE(isNiceStep(step)) << step;
    ASSERT_GE(waveform.tickCount, 1);
    ASSERT_LE(waveform.tickCount, Waveform::kMaxTicks);
    // The last tick lies before the end and the next would lie on or past it. For 1000 ms at a
    // step of 200, the fifth tick is at 800 and a sixth would be at 1000, so the count is 5.
    EXPECT_LT(double(waveform.tickCount - 1) * step, waveform.lengthMs);
    EXPECT_GE(double(waveform.tickCount) * step, waveform.lengthMs) << "a tick is missing";
    EXPECT_EQ(waveform.ticks[0].x, 0);
    for (int k = 0; k < waveform.tickCount; ++k) {
      const WaveformTick& tick = waveform.ticks[std::size_t(k)];
      EXPECT_EQ(tick.ms, k * step);
      EXPECT_LT(tick.x, c.width);
      // The sample at a tick's time, rounded down: 5 ms is 2205 / 10 = 220. The tick must stand in
      // that sample's column.
      EXPECT_EQ(waveform.columnOf(std::size_t(tick.ms) * 441 / 10), tick.x) << tick.ms << " ms";
      if (k > 0) {
        // Ticks stand on whole columns, so rounding may take a pixel off a gap.
        EXPECT_GE(tick.x - waveform.ticks[std::size_t(k - 1)].x, kMinTickSpacing - 1) << k;
      }
    }
    // The step just below would crowd the axis or need too many ticks.
    const int below = niceStepBelow(step);
    if (below > 0) {
      // Pixels between ticks at the smaller step: its samples times the pixels per sample. For
      // 44100 samples at 100000 wide, 20 ms would leave 2000 pixels but need 50 ticks, so there
      // the limit on ticks is what rules it out.
      const double spacing = below * 44.1 * c.width / double(c.samples);
      const double ticks = std::ceil(waveform.lengthMs / below);
      EXPECT_TRUE(spacing < kMinTickSpacing || ticks > Waveform::kMaxTicks) << below;
    }
  }
}

TEST(Waveform, NoSamplesOrNoWidthGiveNoColumnsAndNoTicks) {
  // Filled first and then handed back in, so columns, ticks or a peak left from the earlier sound
  // would show.
  Waveform waveform = computeWaveform(wobble(5000), kViewWidth);
  computeWaveform({}, kViewWidth, waveform);
  EXPECT_EQ(waveform.width, 0);
  EXPECT_TRUE(waveform.columns.empty());
  EXPECT_EQ(waveform.tickCount, 0);
  EXPECT_EQ(waveform.sampleCount, 0u);
  EXPECT_EQ(waveform.lengthMs, 0.0);
  EXPECT_EQ(waveform.peak, 0);
  EXPECT_EQ(waveform.columnOf(0), std::nullopt);
  for (int width : {0, -5}) {
    computeWaveform(wobble(5000), width, waveform);
    EXPECT_EQ(waveform.width, 0);
    EXPECT_TRUE(waveform.columns.empty());
    EXPECT_EQ(waveform.tickCount, 0);
    // Without a width the sound still has its length; only what is drawn goes away. A negative
    // width is reported as 0.
    EXPECT_EQ(waveform.sampleCount, 5000u);
    EXPECT_EQ(waveform.columnOf(0), std::nullopt);
  }
}

TEST(Waveform, ReadsTheSamplesOfARenderedImage) {
  std::vector<float> sound(2000, 0.5f);
  sound[0] = 1.0f;
  sound[1] = -0.5f;
  sound[1999] = -0.25f;
  const WavImage image = buildWavImage(sound);
  const std::vector<int16_t> samples = wavImageSamples(image);
  ASSERT_EQ(samples.size(), 2000u);
  EXPECT_EQ(samples[0], 32000);
  EXPECT_EQ(samples[1], -16000);
  EXPECT_EQ(samples[2], 16000);
  EXPECT_EQ(samples[1999], -8000);

  // A real render: the renderer scales its loudest sample to 32000.
  SoundParams params;
  // A fixed seed gives the same explosion on each run. The render goes on with the generator where
  // the preset left it.
  PcgRandom random(3);
  presetExplosion(params, random);
  const WavImage rendered = renderWav(params, random);
  const Waveform waveform = computeWaveform(wavImageSamples(rendered), kViewWidth);
  EXPECT_EQ(waveform.sampleCount, (rendered.size() - kWavHeaderSize) / 2);
  EXPECT_EQ(waveform.peak, 32000);
}

TEST(Waveform, ImagesOfAnyOtherShapeGiveNoSamples) {
  const WavImage good = buildWavImage(std::vector<float>(1500, 0.3f));
  // Spoils a single byte of a good image, so each rejection has one cause. At 24, for example, the
  // low byte of the rate turns 44100 (0xAC44) into 44066 (0xAC22).
  auto changed = [&](std::size_t at, uint8_t value) {
    WavImage image = good;
    image[at] = value;
    return image;
  };
  WavImage overlong = good;
  // The size is stored low byte first: 3000 is 0x0BB8, so adding 2 to this byte alone makes 3002
  // without a carry.
  overlong[42] += 2;  // the data size claims a sample more than there is
  const struct {
    const char* name;
    WavImage image;
  } cases[] = {
      {"empty", {}},
      {"shorter than the header", WavImage(good.begin(), good.begin() + kWavHeaderSize - 1)},
      {"no RIFF", changed(0, 'X')},
      {"no WAVE", changed(8, 'X')},
      {"no fmt", changed(12, 'X')},
      {"not PCM", changed(20, 3)},
      {"stereo", changed(22, 2)},
      {"another rate", changed(24, 0x22)},
      {"8-bit", changed(34, 8)},
      {"no data tag", changed(38, 'X')},
      {"data past the end", overlong},
      {"truncated data", WavImage(good.begin(), good.end() - 2)},
  };
  // Starts filled, so the first rejected image shows that the vector is emptied and not just left
  // as it was.
  std::vector<int16_t> out(10, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wavImageSamples(c.image, out);
    EXPECT_TRUE(out.empty());
  }
  WavImage odd = good;
  odd[42] -= 1;  // 2999 bytes: the half sample at the end is dropped
  EXPECT_EQ(wavImageSamples(odd).size(), 1499u);
  EXPECT_TRUE(wavImageSamples(buildWavImage({})).empty()) << "a sound of no samples";
}

// The length is rounded to the nearest millisecond: 18169 samples are 411.995 ms and read 412, 66
// are 1.497 ms and read 1. The peak is shown without its sign, and a single sample is not given a
// plural.
TEST(Waveform, SummaryGivesLengthSamplesAndPeak) {
  std::vector<int16_t> samples(18169, 100);
  samples[5] = -32000;
  EXPECT_EQ(waveformSummary(computeWaveform(samples, kViewWidth)),
            "412 ms \u00b7 18169 samples \u00b7 peak 32000");
  EXPECT_EQ(waveformSummary(computeWaveform(std::vector<int16_t>{-7}, kViewWidth)),
            "0 ms \u00b7 1 sample \u00b7 peak 7");
  EXPECT_EQ(waveformSummary(computeWaveform(std::vector<int16_t>(66), kViewWidth)),
            "1 ms \u00b7 66 samples \u00b7 peak 0");
  // With the sound's loudness beside them; one that could not be measured is left out.
  const Waveform shown = computeWaveform(samples, kViewWidth);
  const Loudness measured = measureLoudness(samples, 44100);
  // A failed measurement would be left out of the summary, and the next check would then fail for
  // a reason that is not in its text.
  ASSERT_EQ(measured.error, "");
  EXPECT_EQ(waveformSummary(shown, &measured),
            "412 ms \u00b7 18169 samples \u00b7 peak 32000 \u00b7 " + lufsText(measured.lufs));
  const Loudness silence = measureLoudness(std::vector<int16_t>(66), 44100);
  EXPECT_EQ(waveformSummary(computeWaveform(std::vector<int16_t>(66), kViewWidth), &silence),
            "1 ms \u00b7 66 samples \u00b7 peak 0 \u00b7 silent");
  // A measurement with an error must give the same text as none at all, so its zeros are never
  // shown as a loudness.
  const Loudness unknown{0, 0, "cannot load libebur128.so.1"};
  EXPECT_EQ(waveformSummary(shown, &unknown), waveformSummary(shown));
}

}  // namespace
}  // namespace chirpel
