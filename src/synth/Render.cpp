#include "synth/Render.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "synth/Voice.h"

namespace chirpel {

namespace {

void putU16(WavImage& image, std::size_t offset, uint16_t value) {
  image[offset] = uint8_t(value);
  image[offset + 1] = uint8_t(value >> 8);
}

void putU32(WavImage& image, std::size_t offset, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) image[offset + i] = uint8_t(value >> (8 * i));
}

void putTag(WavImage& image, std::size_t offset, const char (&tag)[5]) {
  for (std::size_t i = 0; i < 4; ++i) image[offset + i] = uint8_t(tag[i]);
}

bool isQuiet(float sample) {
  return std::isnan(sample) || std::fabs(double(sample)) <= 0.001;
}

// nearbyint in the default rounding mode, without the library call: adding 1.5 * 2^52 leaves no
// bits below the units, so the sum rounds there (ties to even), and taking it away again is exact.
// Beyond 2^51 the result is off, but so far out of range that it is discarded either way.
double roundToInteger(double x) {
  constexpr double kShift = 6755399441055744.0;
  return (x + kShift) - kShift;
}

int16_t scaleSample(float sample, float peak) {
  const double scaled = roundToInteger(double(sample) / double(peak) * 32000.0);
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

WavImage buildWavImage(const std::vector<float>& samples) {
  float max = -999999.0f;
  float min = 999999.0f;
  for (const float s : samples) {
    if (s > max) max = s;
    if (s < min) min = s;
  }

  std::size_t kept = samples.size();
  while (kept > kMinKeptSamples && isQuiet(samples[kept - 1])) --kept;
  if (kept > kMaxKeptSamples) kept = kMaxKeptSamples;

  float peak = std::fabs(max);
  if (std::fabs(min) > peak) peak = std::fabs(min);

  const uint32_t dataSize = uint32_t(2 * kept);
  WavImage image(kWavHeaderSize + dataSize, 0);
  constexpr uint16_t kChannels = 1;
  constexpr uint16_t kBitsPerSample = 16;
  constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  putTag(image, 0, "RIFF");
  putU32(image, 4, dataSize + 38);
  putTag(image, 8, "WAVE");
  putTag(image, 12, "fmt ");
  putU32(image, 16, 18);
  putU16(image, 20, 1);
  putU16(image, 22, kChannels);
  putU32(image, 24, uint32_t(kSampleRate));
  putU32(image, 28, uint32_t(kSampleRate) * kBlockAlign);
  putU16(image, 32, kBlockAlign);
  putU16(image, 34, kBitsPerSample);
  putU16(image, 36, 0);
  putTag(image, 38, "data");
  putU32(image, 42, dataSize);
  for (std::size_t k = 0; k < kept; ++k)
    putU16(image, kWavHeaderSize + 2 * k, uint16_t(scaleSample(samples[k], peak)));
  return image;
}

WavImage renderWav(const SoundParams& params, RandomSource& random) {
  return buildWavImage(generateSamples(params, random));
}

}  // namespace chirpel
