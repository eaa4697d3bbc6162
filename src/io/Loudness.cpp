#include "io/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "io/RuntimeLibrary.h"

namespace chirpel {

namespace {

struct Ebur128Calls {
  decltype(&::ebur128_init) init = nullptr;
  decltype(&::ebur128_destroy) destroy = nullptr;
  decltype(&::ebur128_add_frames_float) addFramesFloat = nullptr;
  decltype(&::ebur128_loudness_window) loudnessWindow = nullptr;
  decltype(&::ebur128_true_peak) truePeak = nullptr;
};

const Ebur128Calls* ebur128Calls(std::string& error) {
  static const RuntimeLibrary<Ebur128Calls> loaded = [] {
    Ebur128Calls c;
    return loadRuntimeLibrary(
        "libebur128.so.1", c,
        {runtimeSymbol("ebur128_init", c.init), runtimeSymbol("ebur128_destroy", c.destroy),
         runtimeSymbol("ebur128_add_frames_float", c.addFramesFloat),
         runtimeSymbol("ebur128_loudness_window", c.loudnessWindow),
         runtimeSymbol("ebur128_true_peak", c.truePeak)});
  }();
  return loaded.use(error);
}

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// The oversampling filter delays its output by a few input samples; zeros after the sound bring
// the last of them out. A dozen would do at 4x; more costs nothing.
constexpr std::size_t kTruePeakFlush = 64;

// The window a state starts with, and BS.1770's -0.691 between a mean square and its loudness
// (libebur128's energy-to-loudness).
constexpr unsigned long kWindowMs = 400;
constexpr double kLoudnessOffset = -0.691;

double toDb(double linear) {
  return linear > 0 ? 20.0 * std::log10(linear) : kMinusInfinity;
}

}  // namespace

bool Loudness::silent() const {
  return !std::isfinite(lufs);
}

Loudness measureLoudness(const float* samples, std::size_t count, int rate) {
  return measureLoudness(samples, count, rate, 1);
}

Loudness measureLoudness(const float* samples, std::size_t count, int rate, int channels) {
  Loudness result;
  const Ebur128Calls* eb = ebur128Calls(result.error);
  if (!eb) return result;
  result.lufs = kMinusInfinity;
  result.truePeakDbtp = kMinusInfinity;
  if (count == 0 || rate <= 0 || channels <= 0) return result;
  struct State {
    const Ebur128Calls* eb;
    ebur128_state* raw;
    ~State() {
      if (raw) eb->destroy(&raw);
    }
  } state{eb, eb->init(unsigned(channels), (unsigned long)rate,
                       EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK)};
  ebur128_state* raw = state.raw;
  if (!raw) {
    result.error = "libebur128 could not start a measurement";
    return result;
  }
  // The mean square over the whole sound, from windows no longer than the 0.4 s the state keeps:
  // widening it (ebur128_set_max_window) costs about 0.1 s a call. The sound is fed as a first
  // piece shorter than a window, then whole windows, and each window's mean square is read as it
  // fills. The first piece's window is whole milliseconds, the smallest that holds it; what it
  // takes in beyond the piece are the zeros the state starts with, which add nothing to the sum.
  const std::size_t stride = std::size_t(channels);
  const std::size_t windowFrames = std::size_t(rate) * kWindowMs / 1000;
  const std::size_t first = count % windowFrames;
  double energy = 0;  // the sum of the K-weighted squares, channels weighed
  const auto add = [&](const float* from, std::size_t frames, unsigned long ms,
                       std::size_t covered) {
    if (eb->addFramesFloat(raw, from, frames) != EBUR128_SUCCESS) return false;
    double lufs = kMinusInfinity;
    if (eb->loudnessWindow(raw, ms, &lufs) != EBUR128_SUCCESS) return false;
    if (std::isfinite(lufs)) energy += std::pow(10.0, (lufs - kLoudnessOffset) / 10.0) * covered;
    return true;
  };
  bool fed = true;
  if (first > 0) {
    const unsigned long ms =
        (unsigned long)((first * 1000 + std::size_t(rate) - 1) / std::size_t(rate));
    fed = add(samples, first, ms, std::size_t(rate) * ms / 1000);
  }
  for (std::size_t at = first; fed && at < count; at += windowFrames)
    fed = add(samples + at * stride, windowFrames, kWindowMs, windowFrames);
  if (!fed) {
    result.error = "libebur128 could not measure the sound";
    return result;
  }
  if (energy > 0) result.lufs = kLoudnessOffset + 10.0 * std::log10(energy / double(count));
  const std::vector<float> zeros(kTruePeakFlush * std::size_t(channels), 0.0f);
  if (eb->addFramesFloat(raw, zeros.data(), kTruePeakFlush) != EBUR128_SUCCESS) return result;
  double highest = 0;
  for (int channel = 0; channel < channels; ++channel) {
    double peak = 0;
    if (eb->truePeak(raw, unsigned(channel), &peak) == EBUR128_SUCCESS)
      highest = std::max(highest, peak);
  }
  result.truePeakDbtp = toDb(highest);
  return result;
}

Loudness measureLoudness(const std::vector<float>& samples, int rate) {
  return measureLoudness(samples.data(), samples.size(), rate);
}

Loudness measureLoudness(const std::vector<int16_t>& samples, int rate) {
  std::vector<float> fractions(samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) fractions[k] = float(samples[k]) / 32768.0f;
  return measureLoudness(fractions, rate);
}

double MatchGain::linear() const {
  return std::pow(10.0, gainDb / 20.0);
}

MatchGain matchGain(const Loudness& measured, const LoudnessMatch& match) {
  MatchGain gain;
  if (measured.silent() || !std::isfinite(measured.truePeakDbtp)) {
    gain.silent = true;
    return gain;
  }
  gain.gainDb = match.wantedLufs() - measured.lufs;
  if (measured.truePeakDbtp + gain.gainDb > match.ceilingDbtp) {
    gain.gainDb = match.ceilingDbtp - measured.truePeakDbtp;
    gain.heldByPeak = true;
    gain.shortLu = match.wantedLufs() - (measured.lufs + gain.gainDb);
  }
  return gain;
}

}  // namespace chirpel
