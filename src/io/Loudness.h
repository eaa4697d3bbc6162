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

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace chirpel {

// The ceiling a match holds the true peak under when none is given.
inline constexpr double kDefaultTruePeakCeilingDbtp = -1.0;
// The targets and ceilings a match takes: below -70 LUFS is BS.1770's absolute silence, and a
// ceiling above full scale would clip.
inline constexpr double kMinTargetLufs = -70.0;
inline constexpr double kMaxTargetLufs = 0.0;
inline constexpr double kMinCeilingDbtp = -60.0;
inline constexpr double kMaxCeilingDbtp = 0.0;

// What is wrong with a target or a ceiling, in words ("loudness -80 is outside -70 to 0"); empty
// when nothing is. Header-only, so that what reads a set file needs no measuring library.
inline std::string loudnessSettingProblem(std::optional<double> targetLufs,
                                          std::optional<double> ceilingDbtp) {
  const auto outside = [](const char* what, double value, double low, double high) {
    if (value >= low && value <= high) return std::string();
    char text[96];
    std::snprintf(text, sizeof text, "%s %g is outside %g to %g", what, value, low, high);
    return std::string(text);
  };
  if (targetLufs) {
    std::string problem = outside("loudness", *targetLufs, kMinTargetLufs, kMaxTargetLufs);
    if (!problem.empty()) return problem;
  }
  if (ceilingDbtp) return outside("true peak", *ceilingDbtp, kMinCeilingDbtp, kMaxCeilingDbtp);
  return {};
}

struct Loudness {
  double lufs = 0;          // -inf for silence
  double truePeakDbtp = 0;  // -inf for silence
  std::string error;        // why it could not be measured (the library would not load); else empty

  bool silent() const;
  bool operator==(const Loudness&) const = default;
};

// The samples at rate Hz (mono), floats in fractions of full scale or 16-bit codes.
Loudness measureLoudness(const float* samples, std::size_t count, int rate);
// Frames of interleaved channels, weighted as BS.1770 weighs them in the usual order (left, right,
// centre, LFE left out, left and right surround); the true peak is the highest channel's.
Loudness measureLoudness(const float* interleaved, std::size_t frames, int rate, int channels);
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
  bool operator==(const MatchGain&) const = default;
};
MatchGain matchGain(const Loudness& measured, const LoudnessMatch& match);

// "-18.0 LUFS", "-1.2 dBTP", "silent" for -inf: one decimal, as the summaries and columns show.
// Header-only, like the settings' check, so that what shows them needs no measuring library.
inline std::string decibelText(double value, const char* unit) {
  if (!std::isfinite(value)) return "silent";
  char text[48];
  // -0.04 shows as -0.0; 0.0 reads better.
  const double shown = std::fabs(value) < 0.05 ? 0.0 : value;
  std::snprintf(text, sizeof text, "%.1f %s", shown, unit);
  return text;
}
inline std::string lufsText(double lufs) {
  return decibelText(lufs, "LUFS");
}
inline std::string dbtpText(double dbtp) {
  return decibelText(dbtp, "dBTP");
}

}  // namespace chirpel
