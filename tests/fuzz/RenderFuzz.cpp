// The render of arbitrary 98-byte records: every out-of-domain value a decoded code can carry
// (NaN, infinities, huge floats, any superSample and waveType). The render must stay within the
// store and image capacities, give a well-formed image that the sound output accepts, and agree
// with the plain transcription of the voice over the start of the sound.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/sdl/WavImageReader.h"
#include "synth/ReferenceVoice.h"
#include "synth/Render.h"
#include "synth/Voice.h"
#include "FuzzCheck.h"

namespace {

using namespace chirpel;

// How many samples are compared with the transcription: enough to pass repeats, arpeggio and
// filter sweeps, short enough that the render itself dominates the run.
constexpr int kComparedSamples = 4096;

using fuzz::require;

uint32_t u32At(const WavImage& image, std::size_t offset) {
  return uint32_t(image[offset]) | uint32_t(image[offset + 1]) << 8 |
         uint32_t(image[offset + 2]) << 16 | uint32_t(image[offset + 3]) << 24;
}

bool sameSample(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

void compareWithTranscription(const SoundParams& params) {
  PcgRandom fastRandom(7);
  PcgRandom plainRandom(7);
  Voice fast(params, fastRandom);
  reference::ReferenceVoice plain(params, plainRandom);
  fast.state().playing = plain.state().playing = 1;
  fast.setupVoice(false);
  plain.setupVoice(false);
  for (int n = 0; n < kComparedSamples; ++n) {
    const std::optional<float> a = fast.generateSample();
    const std::optional<float> b = plain.generateSample();
    require(a.has_value() == b.has_value(), "the voice ends where the transcription ends");
    if (!a) break;
    require(sameSample(*a, *b), "the voice matches the transcription bit for bit");
  }
  require(fastRandom.drawCount() == plainRandom.drawCount(), "the voice draws as often");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParamsImage bytes{};
  std::memcpy(bytes.data(), data, size < bytes.size() ? size : bytes.size());
  const SoundParams params = fromImage(bytes);

  PcgRandom random(1);
  const std::vector<float> samples = generateSamples(params, random);
  require(samples.size() <= kMaxGeneratedSamples, "generation stops when the store is full");
  const WavImage image = buildWavImage(samples);

  require(image.size() >= kWavHeaderSize && image.size() <= kWavBufferSize,
          "image within its buffer");
  const uint32_t dataSize = u32At(image, 42);
  require(image.size() == kWavHeaderSize + dataSize && dataSize % 2 == 0,
          "data size matches image");
  require(u32At(image, 4) == dataSize + 38, "RIFF size is the image length minus 8");
  const std::size_t kept = dataSize / 2;
  require(kept <= samples.size() && kept >= std::min(samples.size(), kMinKeptSamples),
          "the trim keeps at least 1024 samples and never adds any");
  for (std::size_t k = 0; k < kept; ++k) {
    const int16_t value =
        int16_t(image[kWavHeaderSize + 2 * k] | image[kWavHeaderSize + 2 * k + 1] << 8);
    require(value >= -32000 && value <= 32000, "samples within -32000..32000");
  }

  const std::optional<WavData> parsed = parseWavImage(image.data(), image.size());
  require(parsed && parsed->samples.size() == dataSize, "the sound output takes the image whole");

  compareWithTranscription(params);
  return 0;
}
