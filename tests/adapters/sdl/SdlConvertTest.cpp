/*
 * Feeds WAV images built in memory through the parser and the float converter, then checks the
 * samples that come out. The cases cover the scaling of each sample format, a change of rate and
 * channel count, and a sound with no samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "adapters/sdl/SdlSoundOutput.h"
#include "synth/WavBuilder.h"

namespace chirpel {
namespace {

using test::WavBuilder;

// Uses EXPECT because ASSERT cannot return from a function with a result. A failure yields an
// empty vector but is already recorded, so it cannot pass for an empty sound.
std::vector<float> convert(const std::vector<uint8_t>& image, int rate, int channels) {
  const std::optional<WavData> wav = parseWavImage(image.data(), image.size());
  EXPECT_TRUE(wav);
  if (!wav) return {};
  std::optional<std::vector<float>> samples = convertToFloatSamples(*wav, rate, channels);
  EXPECT_TRUE(samples);
  return samples.value_or(std::vector<float>{});
}

TEST(SdlConvert, EachSampleFormatBecomesTheSameFloats) {
  WavBuilder pcm16 = WavBuilder::pcm16({0, 16384, -32768, 32767});
  WavBuilder u8;
  u8.bitsPerSample = 8;
  u8.samples = {128, 192, 0, 255};
  WavBuilder s32;
  s32.bitsPerSample = 32;
  for (int32_t v : {0, 1 << 30, INT32_MIN, INT32_MAX}) {
    // WAV samples are little-endian, so the lowest byte goes first: 1 << 30 becomes 00 00 00 40.
    for (int i = 0; i < 4; ++i) s32.samples.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  }
  WavBuilder f32;
  // Format tag 3 marks IEEE float samples in a WAV header.
  f32.formatTag = 3;
  f32.bitsPerSample = 32;
  for (float v : {0.0f, 0.5f, -1.0f, 0.25f}) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) f32.samples.push_back(uint8_t(bits >> (8 * i)));
  }
  // Eight-bit samples are unsigned around 128, so 192 becomes 64 / 128 = 0.5.
  const struct {
    const char* name;
    const WavBuilder& builder;
    std::vector<float> expected;
  } cases[] = {
      {"16-bit", pcm16, {0.0f, 0.5f, -1.0f, 32767 / 32768.0f}},
      {"8-bit", u8, {0.0f, 0.5f, -1.0f, 127 / 128.0f}},
      {"32-bit", s32, {0.0f, 0.5f, -1.0f, 1.0f}},
      {"float", f32, {0.0f, 0.5f, -1.0f, 0.25f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> out = convert(c.builder.build(), 44100, 1);
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6) << i;
  }
}

TEST(SdlConvert, ResamplesAndSpreadsMonoOverTheDevicesChannels) {
  // 6 s of a steady quarter level: long enough that a resampler drifting by a fraction of a
  // percent ends the sound early by a noticeable number of frames.
  std::vector<int16_t> values(6 * 44100, 8192);
  const std::vector<float> out = convert(WavBuilder::pcm16(values).build(), 48000, 2);
  const std::size_t frames = out.size() / 2;
  EXPECT_EQ(out.size() % 2, 0u);
  EXPECT_NEAR(double(frames), 6 * 48000.0, 1.0);
  // Skips 100 frames at each end, where resampling may disturb the level. Adding to f avoids
  // unsigned wraparound for short output.
  for (std::size_t f = 100; f + 100 < frames; ++f) {
    ASSERT_EQ(out[2 * f], out[2 * f + 1]) << f;
    ASSERT_NEAR(out[2 * f], 0.25f, 0.01f) << f;
  }
}

TEST(SdlConvert, AnEmptySoundStaysEmpty) {
  EXPECT_TRUE(convert(WavBuilder::pcm16({}).build(), 48000, 2).empty());
}

}  // namespace
}  // namespace chirpel
