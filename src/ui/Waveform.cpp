// Columns, peak and time axis of a rendered sound. The column loop is the only per-sample work and
// is kept to a plain min/max over a contiguous run, which the compiler turns into vector code.

#include "ui/Waveform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "synth/WavImage.h"

namespace chirpel {
namespace {

struct Extremes {
  int16_t min;
  int16_t max;
};

Extremes extremesOf(const int16_t* samples, std::size_t count) {
  int16_t low = INT16_MAX;
  int16_t high = INT16_MIN;
  for (std::size_t i = 0; i < count; ++i) {
    low = std::min(low, samples[i]);
    high = std::max(high, samples[i]);
  }
  return {low, high};
}

int loudness(int16_t sample) {
  return sample < 0 ? -int(sample) : int(sample);
}

std::size_t firstReaching(std::span<const int16_t> samples, int peak) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (loudness(samples[i]) == peak) return i;
  return 0;
}

void fillColumns(std::span<const int16_t> samples, Waveform& out) {
  const uint64_t n = samples.size();
  const uint64_t w = uint64_t(out.width);
  out.columns.resize(std::size_t(w));
  if (n >= w) {
    // Sample s lies in column floor(s w / n), so column c starts at ceil(c n / w).
    std::size_t first = 0;
    for (uint64_t c = 0; c < w; ++c) {
      const std::size_t end = std::size_t(((c + 1) * n + w - 1) / w);
      const Extremes e = extremesOf(samples.data() + first, end - first);
      out.columns[std::size_t(c)] = {first, end - first, e.min, e.max};
      first = end;
    }
  } else {
    for (uint64_t c = 0; c < w; ++c) {
      const std::size_t s = std::size_t(c * n / w);
      out.columns[std::size_t(c)] = {s, 1, samples[s], samples[s]};
    }
  }
}

// The peak from the columns' extremes, then its first sample from within the first column that
// reaches it: the samples are read once, by the column loop.
void findPeak(std::span<const int16_t> samples, Waveform& out) {
  if (out.columns.empty()) {
    const Extremes e = extremesOf(samples.data(), samples.size());
    out.peak = std::max(loudness(e.min), loudness(e.max));
    out.peakSample = firstReaching(samples, out.peak);
    return;
  }
  out.peak = -1;
  const WaveformColumn* loudest = nullptr;
  for (const WaveformColumn& column : out.columns) {
    const int level = std::max(loudness(column.min), loudness(column.max));
    if (level > out.peak) {
      out.peak = level;
      loudest = &column;
    }
  }
  out.peakSample =
      loudest->first + firstReaching(samples.subspan(loudest->first, loudest->count), out.peak);
}

void placeTicks(int minTickSpacing, Waveform& out) {
  constexpr uint64_t kRate = uint64_t(kSampleRate);
  const uint64_t n = out.sampleCount;
  const uint64_t w = uint64_t(out.width);
  // A step of s ms is s kRate w / (1000 n) pixels wide; tick t exists while kRate t < 1000 n.
  const uint64_t spacing = uint64_t(std::max(minTickSpacing, 1));
  for (uint64_t decade = 1;; decade *= 10) {
    for (const uint64_t factor : {1, 2, 5}) {
      const uint64_t step = factor * decade;
      const uint64_t count = (1000 * n + kRate * step - 1) / (kRate * step);
      if (step * kRate * w < spacing * 1000 * n || count > uint64_t(Waveform::kMaxTicks)) continue;
      out.tickStepMs = int(step);
      out.tickCount = int(count);
      for (uint64_t k = 0; k < count; ++k) {
        const uint64_t ms = k * step;
        out.ticks[std::size_t(k)] = {int(ms), *out.columnOf(std::size_t(ms * kRate / 1000))};
      }
      return;
    }
  }
}

}  // namespace

std::optional<int> Waveform::columnOf(std::size_t sample) const {
  if (sample >= sampleCount || columns.empty()) return std::nullopt;
  const uint64_t n = sampleCount;
  const uint64_t w = uint64_t(width);
  const uint64_t s = sample;
  return int(n >= w ? s * w / n : (s * w + n - 1) / n);
}

void computeWaveform(std::span<const int16_t> samples, int width, Waveform& out,
                     int minTickSpacing) {
  out.sampleCount = samples.size();
  out.lengthMs = double(samples.size()) * 1000.0 / kSampleRate;
  out.width = samples.empty() ? 0 : std::max(width, 0);
  out.peak = 0;
  out.peakSample = 0;
  out.tickStepMs = 0;
  out.tickCount = 0;
  fillColumns(samples, out);
  if (samples.empty()) return;
  findPeak(samples, out);
  if (out.width > 0) placeTicks(minTickSpacing, out);
}

Waveform computeWaveform(std::span<const int16_t> samples, int width, int minTickSpacing) {
  Waveform waveform;
  computeWaveform(samples, width, waveform, minTickSpacing);
  return waveform;
}

void wavImageSamples(std::span<const uint8_t> image, std::vector<int16_t>& out) {
  out.clear();
  const std::optional<WavData> wav = parseWavImage(image.data(), image.size());
  if (!wav) return;
  const WavFormat& format = wav->format;
  if (format.formatTag != kWavFormatPcm || format.channels != 1 ||
      format.sampleRate != uint32_t(kSampleRate) || format.bitsPerSample != 16) {
    return;
  }
  out.resize(wav->samples.size() / 2);
  if (out.empty()) return;  // memcpy wants real pointers even for no bytes
  const uint8_t* data = wav->samples.data();
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data(), data, out.size() * 2);
  } else {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = int16_t(uint16_t(data[2 * i] | (data[2 * i + 1] << 8)));
  }
}

std::vector<int16_t> wavImageSamples(std::span<const uint8_t> image) {
  std::vector<int16_t> samples;
  wavImageSamples(image, samples);
  return samples;
}

std::string waveformSummary(const Waveform& waveform, const Loudness* loudness) {
  const long ms = std::lround(waveform.lengthMs);
  std::string summary = std::to_string(ms) + " ms \u00b7 " + std::to_string(waveform.sampleCount) +
                        (waveform.sampleCount == 1 ? " sample" : " samples") + " \u00b7 peak " +
                        std::to_string(waveform.peak);
  if (loudness && loudness->error.empty()) summary += " \u00b7 " + lufsText(loudness->lufs);
  return summary;
}

}  // namespace chirpel
