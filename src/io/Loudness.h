#pragma once
// A sound's loudness as ITU-R BS.1770 weighs it (K-weighted, in LUFS) and its true peak (between
// the samples, oversampled, in dBTP), measured with libebur128, and the gain that brings a sound
// to a loudness without passing a true-peak ceiling.
//
// The loudness is taken ungated over the whole sound: BS.1770's integrated loudness gates in
// blocks of 0.4 s, so it is -inf for most of these sounds, and silence added before or after would
// change it. Here the mean square is over the sound's own samples, nothing more.
//
// libebur128 is loaded by soname the first time a sound is measured (io/RuntimeLibrary.h), so that
// what never measures never loads it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chirpel {

// The ceiling a match holds the true peak under when none is given.
inline constexpr double kDefaultTruePeakCeilingDbtp = -1.0;

struct Loudness {
  double lufs = 0;          // -inf for silence
  double truePeakDbtp = 0;  // -inf for silence
  std::string error;        // why it could not be measured (the library would not load); else empty

  bool silent() const;
};

// The samples at rate Hz (mono), floats in fractions of full scale or 16-bit codes.
Loudness measureLoudness(const float* samples, std::size_t count, int rate);
Loudness measureLoudness(const std::vector<float>& samples, int rate);
Loudness measureLoudness(const std::vector<int16_t>& samples, int rate);

// What a sound is matched to: a loudness, a true peak it is never scaled past, and its own
// offset from the set's target (a quieter footstep, a louder explosion).
struct LoudnessMatch {
  double targetLufs = -18.0;
  double ceilingDbtp = kDefaultTruePeakCeilingDbtp;
  double offsetLu = 0;

  double wantedLufs() const { return targetLufs + offsetLu; }
};

// The gain for a measured sound. A silent sound is never scaled (gain 0 dB). One whose true peak
// would pass the ceiling is held at it, and falls short of what it wanted by shortLu.
struct MatchGain {
  double gainDb = 0;
  bool silent = false;
  bool heldByPeak = false;
  double shortLu = 0;

  double linear() const;
};
MatchGain matchGain(const Loudness& measured, const LoudnessMatch& match);

// "-18.0 LUFS", "-1.2 dBTP", "silent" for -inf: one decimal, as the summaries and columns show.
std::string lufsText(double lufs);
std::string dbtpText(double dbtp);

}  // namespace chirpel
