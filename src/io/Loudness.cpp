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
  decltype(&::ebur128_set_max_window) setMaxWindow = nullptr;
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
         runtimeSymbol("ebur128_set_max_window", c.setMaxWindow),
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
  // The window is whole milliseconds: the smallest that holds every sample. What it takes in
  // beyond them are the zeros the state starts with, so their share is taken out of the mean.
  const unsigned long windowMs =
      (unsigned long)((count * 1000 + std::size_t(rate) - 1) / std::size_t(rate));
  const std::size_t windowFrames = std::size_t(rate) * windowMs / 1000;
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
  // Windows under 0.4 s are the one the state starts with, which it answers with NO_CHANGE.
  const int windowSet = eb->setMaxWindow(raw, windowMs);
  if ((windowSet != EBUR128_SUCCESS && windowSet != EBUR128_ERROR_NO_CHANGE) ||
      eb->addFramesFloat(raw, samples, count) != EBUR128_SUCCESS) {
    result.error = "libebur128 could not measure the sound";
    return result;
  }
  double windowLufs = kMinusInfinity;
  eb->loudnessWindow(raw, windowMs, &windowLufs);
  if (std::isfinite(windowLufs))
    result.lufs = windowLufs + 10.0 * std::log10(double(windowFrames) / double(count));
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
