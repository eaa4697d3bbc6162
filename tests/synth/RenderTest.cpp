/*
 * Checks how float samples become a 16-bit mono WAV image: the header fields, the trimming of a
 * quiet end, the scaling of the peak to 32000, the rounding, and the treatment of NaN and
 * infinity. The WavImage and Trim tests pass hand-made samples to buildWavImage, so each rule is
 * seen alone. The Render tests run the generator with a seeded random source and check its sample
 * count, its trim and its capacity limit. Small readers take values back out of the image bytes,
 * and expectHeader is shared by tests of all three groups.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "io/SoundCode.h"
#include "synth/Render.h"

namespace chirpel {
namespace {

// No float equals 0.001: the nearest one lies above it and is audible, the one below it is quiet.
const float kLoudestQuiet = std::nextafter(0.001f, 0.0f);

// Builds the value from single bytes, lowest first, so the result does not depend on the host's
// byte order. The bytes 44 AC 00 00 give 44100.
uint32_t u32At(const WavImage& image, std::size_t at) {
  return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
         uint32_t(image[at + 3]) << 24;
}
uint16_t u16At(const WavImage& image, std::size_t at) {
  return uint16_t(image[at] | image[at + 1] << 8);
}
// k counts from 0. The conversion to a signed type brings back negative samples: 0x8300 is read as
// -32000.
int16_t sampleAt(const WavImage& image, std::size_t k) {
  return int16_t(u16At(image, kWavHeaderSize + 2 * k));
}
std::size_t keptSamples(const WavImage& image) {
  return (image.size() - kWavHeaderSize) / 2;
}
std::string tagAt(const WavImage& image, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(&image[at]), 4);
}

// A failed ASSERT here leaves only this helper, so the calling test carries on. The size check
// comes first because the reads below index into the header without checks.
void expectHeader(const WavImage& image) {
  ASSERT_GE(image.size(), kWavHeaderSize);
  const uint32_t d = uint32_t(image.size() - kWavHeaderSize);
  EXPECT_EQ(tagAt(image, 0), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: the 46-byte header minus 8 is 38, plus the
  // sample data.
  EXPECT_EQ(u32At(image, 4), d + 38);
  EXPECT_EQ(tagAt(image, 8), "WAVE");
  EXPECT_EQ(tagAt(image, 12), "fmt ");
  // The format chunk is 18 bytes long because it ends with a 2-byte extension size, expected to be
  // 0 at offset 36.
  EXPECT_EQ(u32At(image, 16), 18u);
  EXPECT_EQ(u16At(image, 20), 1);
  EXPECT_EQ(u16At(image, 22), 1);
  EXPECT_EQ(u32At(image, 24), 44100u);
  EXPECT_EQ(u32At(image, 28), 88200u);
  EXPECT_EQ(u16At(image, 32), 2);
  EXPECT_EQ(u16At(image, 34), 16);
  EXPECT_EQ(u16At(image, 36), 0);
  EXPECT_EQ(tagAt(image, 38), "data");
  EXPECT_EQ(u32At(image, 42), d);
}

TEST(WavImage, EmptySoundIsAHeaderOnly) {
  const WavImage image = buildWavImage({});
  EXPECT_EQ(image.size(), 46u);
  expectHeader(image);
}

// How many samples survive the trim.
struct TrimCase {
  const char* what;
  std::size_t total;
  std::size_t loudAt;  // 1-based number of the last sample above 0.001; 0 for none
  float quietLevel;
  std::size_t kept;
};

// GoogleTest finds this overload by the argument's type and prints the case name in place of raw
// bytes.
void PrintTo(const TrimCase& c, std::ostream* os) {
  *os << c.what;
}

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, KeepsUpToTheLastAudibleSample) {
  const TrimCase& c = GetParam();
  // Every sample has the quiet level except one at 0.5, so kept shows whether the trim looked at
  // the last loud sample, the minimum or the capacity.
  std::vector<float> samples(c.total, c.quietLevel);
  if (c.loudAt > 0) samples[c.loudAt - 1] = 0.5f;
  const WavImage image = buildWavImage(samples);
  expectHeader(image);
  EXPECT_EQ(keptSamples(image), c.kept);
}

// Sounds longer than 1024 samples keep at least 1024, while one of 700 stays whole. The levels on
// both sides of 0.001 fix the threshold, and a NaN tail must count as quiet.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    testing::Values(TrimCase{"shortSoundIsNeverTrimmed", 700, 0, 0.0f, 700},
                    TrimCase{"quietSoundKeepsTheMinimum", 5000, 0, kLoudestQuiet, 1024},
                    TrimCase{"cutAfterTheLastLoudSample", 5000, 3000, -kLoudestQuiet, 3000},
                    TrimCase{"nearestFloatToAThousandthIsAudible", 5000, 0, 0.001f, 5000},
                    TrimCase{"loudEarlyStillKeepsTheMinimum", 5000, 10, 0.0f, 1024},
                    TrimCase{"nothingQuietAtTheEnd", 5000, 5000, 0.0f, 5000},
                    TrimCase{"NaNIsQuiet", 5000, 2000, std::numeric_limits<float>::quiet_NaN(),
                             2000},
                    TrimCase{"imageCapacityCapsTheKeep", 400000, 400000, 0.3f, kMaxKeptSamples}),
    [](const testing::TestParamInfo<TrimCase>& info) { return info.param.what; });

// Scaling applies even when no sample reaches the trim threshold. The peak is a negative sample
// just under 0.001 in size, so 0.0005 becomes half of full level.
TEST(WavImage, QuietSoundIsScaledToFullLevel) {
  std::vector<float> samples(3000, 0.0005f);
  samples[10] = -kLoudestQuiet;
  const WavImage image = buildWavImage(samples);
  EXPECT_EQ(sampleAt(image, 10), -32000);
  EXPECT_EQ(sampleAt(image, 0), 16000);
}

// The peak of 0.5 maps to 32000, a factor of 64000, so -0.25 becomes -16000 and 0.125 becomes
// 8000.
TEST(WavImage, PeakComesFromTheLargerMagnitude) {
  const WavImage image = buildWavImage({0.5f, -0.25f, 0.0f, 0.125f});
  EXPECT_EQ(sampleAt(image, 0), 32000);
  EXPECT_EQ(sampleAt(image, 1), -16000);
  EXPECT_EQ(sampleAt(image, 2), 0);
  EXPECT_EQ(sampleAt(image, 3), 8000);
}

TEST(WavImage, TrimmedTailStillSetsThePeak) {
  std::vector<float> samples(2000, 0.0005f);
  // This sample lies beyond the 1024 that are kept. If the peak were taken after the trim, sample
  // 0 would come out as 32000 and not 16000.
  samples[1499] = -kLoudestQuiet;
  const WavImage image = buildWavImage(samples);
  ASSERT_EQ(keptSamples(image), 1024u);
  EXPECT_EQ(sampleAt(image, 0), 16000);
}

TEST(WavImage, HalvesRoundToEven) {
  // A peak of 32000 makes each written value the sample itself.
  const WavImage image = buildWavImage({32000.0f, 2.5f, 3.5f, -2.5f, -3.5f, 0.5f, 1.5f});
  // Rounding halves away from zero would give 3 for 2.5 and 1 for 0.5, so these values tell the
  // two rules apart.
  const int16_t expected[] = {32000, 2, 4, -2, -4, 0, 2};
  for (std::size_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(sampleAt(image, k), expected[k]);
}

TEST(WavImage, SilenceAndNotANumberAreWrittenAsZero) {
  const WavImage silent = buildWavImage(std::vector<float>(100, 0.0f));
  for (std::size_t k = 0; k < 100; ++k) ASSERT_EQ(sampleAt(silent, k), 0);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN samples must not disturb the peak: 0.25 comes out as 16000 only if the peak is 0.5.
  const WavImage mixed = buildWavImage({0.25f, nan, -0.5f, nan});
  EXPECT_EQ(sampleAt(mixed, 0), 16000);
  EXPECT_EQ(sampleAt(mixed, 1), 0);
  EXPECT_EQ(sampleAt(mixed, 2), -32000);
  EXPECT_EQ(sampleAt(mixed, 3), 0);
}

// Infinity divided by an infinite peak is NaN, so only the range of the results is checked, not
// exact values.
TEST(WavImage, InfiniteSamplesStayInRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const WavImage image = buildWavImage({inf, 0.5f, -inf});
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_GE(sampleAt(image, k), -32000);
    EXPECT_LE(sampleAt(image, k), 32000);
  }
}

TEST(Render, DefaultSoundTrimsItsSilentEnd) {
  SoundParams params;
  resetParams(params);
  PcgRandom random(1);
  const std::vector<float> samples = generateSamples(params, random);
  // The default attack of 0, sustain of 0.3 and decay of 0.4 give 9001 + 16001 samples, as each of
  // the last two stages also plays its time 0.
  ASSERT_EQ(samples.size(), 25002u);
  const WavImage image = buildWavImage(samples);
  expectHeader(image);
  // Finds the 1-based number of the last audible sample independently of the builder, which is
  // also the count that must be kept.
  std::size_t lastLoud = 0;
  for (std::size_t k = 0; k < samples.size(); ++k)
    if (std::fabs(double(samples[k])) > 0.001) lastLoud = k + 1;
  EXPECT_EQ(keptSamples(image), lastLoud);
  EXPECT_LT(keptSamples(image), 25002u);
  int loudest = 0;
  for (std::size_t k = 0; k < keptSamples(image); ++k)
    loudest = std::max(loudest, std::abs(int(sampleAt(image, k))));
  EXPECT_EQ(loudest, 32000);
}

TEST(Render, RecordsBeyondTheControlsStopAtTheStoreCapacity) {
  SoundParams params;
  resetParams(params);
  params.attack = 3.0f;  // 900000 samples of attack alone
  params.superSample = 0;
  PcgRandom random(1);
  // The random source moves on between the two renders. That does not matter here, as only sizes
  // and the header are compared.
  EXPECT_EQ(generateSamples(params, random).size(), kMaxGeneratedSamples);
  const WavImage image = renderWav(params, random);
  EXPECT_EQ(image.size(), kWavBufferSize);
  expectHeader(image);
}

}  // namespace
}  // namespace chirpel
