// Loudness and true peak against signals whose values BS.1770 fixes: a full-scale 997 Hz sine on
// one channel is -3.01 LUFS, and a sine at a quarter of the rate sampled at 45 degrees has samples
// 3 dB under its peak.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "io/Loudness.h"

namespace chirpel {
namespace {

const double kPi = std::acos(-1.0);

std::vector<float> sine(double amplitude, double hz, double seconds, int rate, double phase = 0) {
  std::vector<float> out(std::size_t(seconds * rate));
  for (std::size_t k = 0; k < out.size(); ++k)
    out[k] = float(amplitude * std::sin(2 * kPi * hz * double(k) / rate + phase));
  return out;
}

TEST(Loudness, SineIsItsLevelLessThreeDbAtAnyLengthAndRate) {
  struct Case {
    double amplitudeDb;
    double hz;
    double seconds;
    int rate;
  };
  // Shorter than BS.1770's 0.4 s gate block, longer, and at other rates. At 22050 Hz a sine cut
  // off mid-swing rings past its peak, so that one ends on whole cycles.
  for (const Case c :
       {Case{0, 997, 1.0, 44100}, Case{-20, 997, 0.1, 44100}, Case{-20, 1000, 0.05, 22050},
        Case{-10, 997, 0.3, 48000}, Case{-30, 997, 2.5, 96000}}) {
    SCOPED_TRACE(testing::Message() << c.amplitudeDb << " dB, " << c.seconds << " s at " << c.rate);
    const Loudness measured =
        measureLoudness(sine(std::pow(10.0, c.amplitudeDb / 20), c.hz, c.seconds, c.rate), c.rate);
    ASSERT_EQ(measured.error, "");
    EXPECT_NEAR(measured.lufs, c.amplitudeDb - 3.01, 0.05);
    EXPECT_NEAR(measured.truePeakDbtp, c.amplitudeDb, 0.05);
  }
}

TEST(Loudness, IsTakenOverTheSoundAloneUngated) {
  // A tenth of a second of sound then a second of silence: gated, the silence would be the
  // whole of the measure; ungated over the sound, it halves the mean square of twice the length.
  std::vector<float> burst = sine(0.5, 997, 0.1, 44100);
  std::vector<float> padded = burst;
  padded.resize(padded.size() * 2, 0.0f);
  const Loudness alone = measureLoudness(burst, 44100);
  const Loudness withSilence = measureLoudness(padded, 44100);
  EXPECT_TRUE(std::isfinite(alone.lufs));
  EXPECT_NEAR(withSilence.lufs, alone.lufs - 10 * std::log10(2.0), 0.05);
  // A length that is not whole milliseconds measures the same as one that is.
  std::vector<float> odd = sine(0.5, 997, 0.1, 44100);
  odd.resize(4423);
  EXPECT_NEAR(measureLoudness(odd, 44100).lufs, alone.lufs, 0.05);
}

TEST(Loudness, IsTheMeanOverEverySampleOfALongSoundThatChanges) {
  // 0.73 s at -6 dB then 0.91 s at -26 dB: longer than the measure's windows, in odd lengths, and
  // the mean square weighs each part by its share of the whole.
  const int rate = 44100;
  std::vector<float> sound = sine(0.5, 997, 0.73, rate);
  const std::vector<float> quiet = sine(0.05, 997, 0.91, rate);
  sound.insert(sound.end(), quiet.begin(), quiet.end());
  const auto energy = [](double amplitude) {
    return std::pow(10.0, (20 * std::log10(amplitude) - 3.01 + 0.691) / 10);
  };
  const double mean = (0.73 * energy(0.5) + 0.91 * energy(0.05)) / (0.73 + 0.91);
  EXPECT_NEAR(measureLoudness(sound, rate).lufs, 10 * std::log10(mean) - 0.691, 0.05);
}

TEST(Loudness, TruePeakIsBetweenTheSamples) {
  const std::vector<float> quarter = sine(0.5, 11025, 0.2, 44100, kPi / 4);
  double samplePeak = 0;
  for (const float s : quarter) samplePeak = std::max(samplePeak, std::fabs(double(s)));
  EXPECT_NEAR(20 * std::log10(samplePeak), -9.03, 0.01);
  EXPECT_NEAR(measureLoudness(quarter, 44100).truePeakDbtp, -6.02, 0.3);
  // A single full-scale click at the very end still counts.
  std::vector<float> click(2000, 0.0f);
  click.back() = 1.0f;
  EXPECT_GE(measureLoudness(click, 44100).truePeakDbtp, -0.01);
}

TEST(Loudness, SixteenBitCodesAreFractionsOfFullScale) {
  std::vector<int16_t> codes;
  for (const float s : sine(0.25, 997, 0.5, 44100)) codes.push_back(int16_t(std::lrint(s * 32768)));
  EXPECT_NEAR(measureLoudness(codes, 44100).lufs, 20 * std::log10(0.25) - 3.01, 0.05);
}

TEST(Loudness, SilenceIsSilentAndNeverScaled) {
  for (const std::vector<float>& quiet : {std::vector<float>(), std::vector<float>(30000, 0.0f)}) {
    const Loudness measured = measureLoudness(quiet, 44100);
    EXPECT_EQ(measured.error, "");
    EXPECT_TRUE(measured.silent());
    EXPECT_EQ(measured.truePeakDbtp, -INFINITY);
    const MatchGain gain = matchGain(measured, LoudnessMatch{});
    EXPECT_TRUE(gain.silent);
    EXPECT_EQ(gain.gainDb, 0);
    EXPECT_EQ(gain.linear(), 1);
    EXPECT_EQ(lufsText(measured.lufs), "silent");
  }
}

TEST(Loudness, MatchReachesTheTargetUnlessThePeakHoldsIt) {
  struct Case {
    double lufs, truePeak, target, ceiling, offset;
    double gainDb;
    bool held;
    double shortLu;
  };
  for (const Case c : {
           Case{-24, -10, -18, -1, 0, 6, false, 0},   // room under the ceiling
           Case{-12, -2, -18, -1, 0, -6, false, 0},   // turned down
           Case{-24, -4, -18, -1, 0, 3, true, 3},     // held: 3 dB of room, 6 wanted
           Case{-24, -10, -18, -1, -4, 2, false, 0},  // the entry's offset
           Case{-24, -10, -18, -1, 8, 9, true, 5},    // an offset the peak holds
           Case{-20, -1, -20, -1, 0, 0, false, 0},    // exactly at both
       }) {
    SCOPED_TRACE(testing::Message() << c.lufs << " LUFS " << c.truePeak << " dBTP to " << c.target
                                    << " offset " << c.offset);
    const MatchGain gain =
        matchGain(Loudness{c.lufs, c.truePeak, {}}, {c.target, c.ceiling, c.offset});
    EXPECT_FALSE(gain.silent);
    EXPECT_NEAR(gain.gainDb, c.gainDb, 1e-9);
    EXPECT_EQ(gain.heldByPeak, c.held);
    EXPECT_NEAR(gain.shortLu, c.shortLu, 1e-9);
  }
}

TEST(Loudness, TextHasOneDecimal) {
  EXPECT_EQ(lufsText(-18.04), "-18.0 LUFS");
  EXPECT_EQ(lufsText(-0.04), "0.0 LUFS");
  EXPECT_EQ(dbtpText(-1.25), "-1.2 dBTP");
  EXPECT_EQ(dbtpText(-INFINITY), "silent");
}

}  // namespace
}  // namespace chirpel
