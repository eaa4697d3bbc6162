#include "synth/Render.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "synth/Voice.h"

namespace chirpel {

namespace {

// nearbyint in the default rounding mode, without the library call: adding 1.5 * 2^52 leaves no
// bits below the units, so the sum rounds there (ties to even), and taking it away again is exact.
// Beyond 2^51 the result is off, but so far out of range that it is discarded either way.
double roundToInteger(double x) {
  constexpr double kShift = 6755399441055744.0;
  return (x + kShift) - kShift;
}

int16_t scaleSample(float sample, float peak) {
  const double scaled = roundToInteger(double(sample) / double(peak) * kImagePeakCode);
  // NaN (a NaN sample, or 0 / 0 for an all-zero sound) is written as silence.
  if (!(scaled >= -32768.0 && scaled <= 32767.0)) return 0;
  return int16_t(scaled);
}

}  // namespace

std::vector<float> generateSamples(const SoundParams& params, RandomSource& random) {
  std::vector<float> samples;
  samples.reserve(kMaxGeneratedSamples);
  Voice voice(params, random);
  voice.start();
  // A record that never went through the controls may describe a sound far longer than any
  // control setting allows; generation stops when the store is full.
  float block[256];
  while (samples.size() < kMaxGeneratedSamples) {
    const std::size_t wanted = std::min(std::size(block), kMaxGeneratedSamples - samples.size());
    const std::size_t made = voice.renderBlock(block, wanted);
    samples.insert(samples.end(), block, block + made);
    if (made < wanted) break;
  }
  return samples;
}

namespace {

// The codes of the first kept samples as the image holds them, handed to put(k, code) in order.
template <typename Put>
void scaleSamples(const std::vector<float>& samples, std::size_t kept, Put put) {
  float max = -999999.0f;
  float min = 999999.0f;
  for (const float s : samples) {
    if (s > max) max = s;
    if (s < min) min = s;
  }

  float peak = std::fabs(max);
  if (std::fabs(min) > peak) peak = std::fabs(min);

  for (std::size_t k = 0; k < kept; ++k) put(k, scaleSample(samples[k], peak));
}

}  // namespace

WavImage buildWavImage(const std::vector<float>& samples) {
  const std::size_t kept = keptLength(samples);
  WavImage image = silentWavImage(kept);
  scaleSamples(samples, kept, [&](std::size_t k, int16_t code) { putSample16(image, k, code); });
  return image;
}

WavImage renderWav(const SoundParams& params, RandomSource& random) {
  return buildWavImage(generateSamples(params, random));
}

RenderedWav renderWavWithSamples(const SoundParams& params, RandomSource& random) {
  const std::vector<float> samples = generateSamples(params, random);
  const std::size_t kept = keptLength(samples);
  RenderedWav rendered{silentWavImage(kept), std::vector<int16_t>(kept)};
  scaleSamples(samples, kept, [&](std::size_t k, int16_t code) {
    putSample16(rendered.image, k, code);
    rendered.samples[k] = code;
  });
  return rendered;
}

}  // namespace chirpel
