#pragma once
// The picture of a rendered sound, apart from any toolkit: per pixel column the lowest and highest
// sample that falls in it, the length, the loudest sample, and a time axis at a round step. The
// window's waveform view paints it after every render, so it is worked out in one pass over the
// samples and allocates nothing once the column vector has its size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/Loudness.h"

namespace chirpel {

// Ticks closer than this would crowd their labels ("8000 ms") at the window's default font.
inline constexpr int kMinTickSpacing = 72;

struct WaveformColumn {
  // The samples drawn in the column: first .. first + count - 1. With at least as many samples as
  // columns every sample is in exactly one column; with fewer, each column shows one sample and a
  // sample spans one or more neighbouring columns.
  std::size_t first = 0;
  std::size_t count = 0;
  int16_t min = 0;
  int16_t max = 0;
};

struct WaveformTick {
  int ms = 0;
  int x = 0;  // the column of the sample at that time
};

struct Waveform {
  static constexpr int kMaxTicks = 32;

  int width = 0;  // the columns' count: as asked, or 0 without samples or for a width below 1
  std::size_t sampleCount = 0;
  double lengthMs = 0.0;
  int peak = 0;                // the largest |sample|, 0..32768
  std::size_t peakSample = 0;  // the first sample that reaches it
  std::vector<WaveformColumn> columns;
  // Ticks at every multiple of tickStepMs (1, 2 or 5 times a power of ten) before the end of the
  // sound, from 0 ms at x 0, at least the minimum spacing apart.
  int tickStepMs = 0;
  int tickCount = 0;
  std::array<WaveformTick, kMaxTicks> ticks{};

  // The first column that shows the sample; nothing past the end of the sound.
  std::optional<int> columnOf(std::size_t sample) const;
  std::optional<int> peakColumn() const { return columnOf(peakSample); }
};

// Fills out for the samples at the given width, reusing its column vector. A width below 1 gives
// no columns and no ticks; the length and the peak are still set.
void computeWaveform(std::span<const int16_t> samples, int width, Waveform& out,
                     int minTickSpacing = kMinTickSpacing);
Waveform computeWaveform(std::span<const int16_t> samples, int width,
                         int minTickSpacing = kMinTickSpacing);

// The samples of a 16-bit mono PCM image at kSampleRate, as the renderer writes it, read by
// parseWavImage (synth/WavImage.h) as the sound slots read it. Any other image, or one that
// parseWavImage refuses, gives no samples. The out form reuses out.
void wavImageSamples(std::span<const uint8_t> image, std::vector<int16_t>& out);
std::vector<int16_t> wavImageSamples(std::span<const uint8_t> image);

// One line for the view: "412 ms · 18169 samples · peak 32000" (UTF-8), the length rounded to
// the millisecond, and with the sound's loudness " · -14.2 LUFS" (" · silent"); a loudness that
// could not be measured is left out.
std::string waveformSummary(const Waveform& waveform, const Loudness* loudness = nullptr);

}  // namespace chirpel
