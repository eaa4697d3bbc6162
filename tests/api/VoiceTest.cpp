// The streaming voice and the render's scale, through the shared library: blocks of any sizes,
// one after another, are the whole raw render bit for bit, for presets, random draws, the golden
// codes and records no control gives; the cap holds; a voice placed in the caller's memory is the
// same voice; voices on many threads at once are independent; and the scale and trimmed length
// are the WAV image's.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <latch>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chirpel/chirpel.h"

namespace {

std::vector<float> renderInto(const chirpel_sound& sound, uint32_t seed) {
  std::vector<float> samples(CHIRPEL_MAX_SAMPLES);
  std::size_t count = 0;
  EXPECT_EQ(chirpel_render_into(&sound, seed, samples.data(), samples.size(), &count), CHIRPEL_OK);
  samples.resize(count);
  return samples;
}

// The voice's samples, pulled in blocks of the sizes given, the last size repeated.
std::vector<float> streamed(chirpel_voice* voice, const std::vector<std::size_t>& sizes) {
  std::vector<float> samples;
  std::vector<float> block;
  for (std::size_t i = 0;; ++i) {
    const std::size_t n = sizes[std::min(i, sizes.size() - 1)];
    block.assign(n, -7.0f);
    std::size_t written = n + 1;
    EXPECT_EQ(chirpel_voice_next(voice, block.data(), n, &written), CHIRPEL_OK);
    EXPECT_LE(written, n);
    samples.insert(samples.end(), block.begin(), block.begin() + std::ptrdiff_t(written));
    int done = -1;
    EXPECT_EQ(chirpel_voice_done(voice, &done), CHIRPEL_OK);
    // Short only at the end, and done as soon as the last sample is out.
    if (written < n) {
      EXPECT_EQ(done, 1);
    }
    if (done) break;
    if (n > 0 && written == 0) {
      ADD_FAILURE() << "a voice that is not done wrote nothing";
      break;
    }
  }
  // An ended voice gives nothing more.
  float spare[4];
  std::size_t written = 1;
  EXPECT_EQ(chirpel_voice_next(voice, spare, 4, &written), CHIRPEL_OK);
  EXPECT_EQ(written, 0u);
  return samples;
}

std::vector<uint32_t> bitsOf(const std::vector<float>& samples) {
  std::vector<uint32_t> bits;
  for (const float s : samples) bits.push_back(std::bit_cast<uint32_t>(s));
  return bits;
}

chirpel_sound preset(const char* name, uint32_t seed) {
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_preset(name, seed, &sound, 1), CHIRPEL_OK);
  return sound;
}

struct Sound {
  std::string what;
  chirpel_sound sound;
};

// Every preset family, random draws, every golden code and records outside the controls' ranges.
std::vector<Sound> sounds() {
  std::vector<Sound> all;
  for (std::size_t i = 0; i < CHIRPEL_PRESET_COUNT; ++i) {
    const char* name = nullptr;
    EXPECT_EQ(chirpel_preset_name(i, &name), CHIRPEL_OK);
    all.push_back({name, preset(name, uint32_t(40 + i))});
  }
  chirpel_sound random[4];
  for (chirpel_sound& sound : random) sound = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_random(5, random, 4), CHIRPEL_OK);
  for (const chirpel_sound& sound : random) all.push_back({"random", sound});

  std::ifstream golden(CHIRPEL_GOLDEN_CODES);
  EXPECT_TRUE(golden) << CHIRPEL_GOLDEN_CODES;
  std::string line;
  while (std::getline(golden, line)) {
    const std::string code = line.substr(0, line.find('\t'));
    chirpel_sound sound = CHIRPEL_SOUND_INIT;
    EXPECT_EQ(chirpel_decode_strict(code.data(), code.size(), &sound), CHIRPEL_OK) << code;
    all.push_back({"golden " + code, sound});
  }

  chirpel_sound nan = preset("laser", 2);
  nan.lpf_freq = std::numeric_limits<float>::quiet_NaN();
  nan.vibrato_strength = std::numeric_limits<float>::quiet_NaN();
  all.push_back({"NaN fields", nan});
  chirpel_sound huge = preset("explosion", 2);
  huge.super_sample = 127;
  all.push_back({"most sub-steps", huge});
  chirpel_sound negative = preset("coin", 2);
  negative.super_sample = -128;
  all.push_back({"fewest sub-steps", negative});
  chirpel_sound beyond = CHIRPEL_SOUND_INIT;
  EXPECT_EQ(chirpel_default_sound(&beyond), CHIRPEL_OK);
  beyond.attack = 3.0f;  // longer than any render may be
  beyond.sustain = 3.0f;
  beyond.super_sample = 0;
  all.push_back({"beyond the cap", beyond});
  chirpel_sound silent = preset("blip", 2);
  silent.wave_type = 9;
  all.push_back({"unknown wave", silent});
  return all;
}

TEST(ApiVoice, BlocksOfAnySizesAreTheWholeRenderBitForBit) {
  std::mt19937 sizes(3);
  std::vector<std::size_t> randomSizes;
  for (int i = 0; i < 4000; ++i) randomSizes.push_back(std::size_t(sizes() % 1500));
  const std::vector<std::vector<std::size_t>> plans = {{1}, {7}, {512}, randomSizes};
  for (const Sound& s : sounds()) {
    SCOPED_TRACE(s.what);
    for (const uint32_t seed : {1u, 99u}) {
      const std::vector<uint32_t> whole = bitsOf(renderInto(s.sound, seed));
      ASSERT_LE(whole.size(), std::size_t(CHIRPEL_MAX_SAMPLES));
      // One sample at a time for the longest only once: it is the slowest plan.
      for (const std::vector<std::size_t>& plan : plans) {
        if (plan.size() == 1 && plan[0] == 1 && seed != 1) continue;
        chirpel_voice* voice = nullptr;
        ASSERT_EQ(chirpel_voice_start(&s.sound, seed, &voice), CHIRPEL_OK);
        EXPECT_TRUE(bitsOf(streamed(voice, plan)) == whole)
            << "blocks of " << plan[0] << (plan.size() > 1 ? " and on" : "");
        chirpel_voice_free(voice);
      }
    }
  }
}

TEST(ApiVoice, TheCapEndsTheVoiceAsItEndsTheRender) {
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  ASSERT_EQ(chirpel_default_sound(&sound), CHIRPEL_OK);
  sound.attack = 3.0f;
  sound.sustain = 3.0f;
  sound.super_sample = 0;
  chirpel_voice* voice = nullptr;
  ASSERT_EQ(chirpel_voice_start(&sound, 1, &voice), CHIRPEL_OK);
  std::vector<float> out(CHIRPEL_MAX_SAMPLES + 10);
  std::size_t written = 0;
  ASSERT_EQ(chirpel_voice_next(voice, out.data(), CHIRPEL_MAX_SAMPLES - 1, &written), CHIRPEL_OK);
  EXPECT_EQ(written, std::size_t(CHIRPEL_MAX_SAMPLES - 1));
  int done = 1;
  ASSERT_EQ(chirpel_voice_done(voice, &done), CHIRPEL_OK);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(chirpel_voice_next(voice, out.data(), 10, &written), CHIRPEL_OK);
  EXPECT_EQ(written, 1u);
  ASSERT_EQ(chirpel_voice_done(voice, &done), CHIRPEL_OK);
  EXPECT_EQ(done, 1);
  chirpel_voice_free(voice);
}

TEST(ApiVoice, APlacedVoiceIsTheSameVoiceAndItsRecordACopy) {
  chirpel_sound sound = preset("explosion", 8);
  const std::vector<uint32_t> whole = bitsOf(renderInto(sound, 4));
  const std::size_t size = chirpel_voice_size();
  const std::size_t alignment = chirpel_voice_alignment();
  ASSERT_GT(size, 0u);
  ASSERT_EQ(alignment & (alignment - 1), 0u);
  // Room for a voice at an aligned address and at one byte past it.
  auto memory = std::make_unique<unsigned char[]>(size + 2 * alignment);
  void* aligned = memory.get() + (alignment - std::uintptr_t(memory.get()) % alignment);
  chirpel_voice* voice = nullptr;
  if (alignment > 1) {
    EXPECT_EQ(
        chirpel_voice_start_in(&sound, 4, static_cast<unsigned char*>(aligned) + 1, size, &voice),
        CHIRPEL_ERROR_BAD_OPTION);
  }
  EXPECT_EQ(chirpel_voice_start_in(&sound, 4, aligned, size - 1, &voice), CHIRPEL_ERROR_BAD_OPTION);
  EXPECT_EQ(voice, nullptr);
  ASSERT_EQ(chirpel_voice_start_in(&sound, 4, aligned, size, &voice), CHIRPEL_OK);
  EXPECT_EQ(static_cast<void*>(voice), aligned);
  sound.base_freq = 0.9f;  // after the start: the voice has its own copy
  sound.size = 0;
  EXPECT_TRUE(bitsOf(streamed(voice, {333})) == whole);
  chirpel_voice_free(voice);  // ends it; the memory stays ours, and a second start may use it
  sound = preset("explosion", 8);
  ASSERT_EQ(chirpel_voice_start_in(&sound, 4, aligned, size, &voice), CHIRPEL_OK);
  EXPECT_TRUE(bitsOf(streamed(voice, {64})) == whole);
  chirpel_voice_free(voice);
  chirpel_voice_free(nullptr);
}

TEST(ApiVoice, ArgumentsAreCheckedAsEverywhere) {
  chirpel_sound sound = preset("coin", 1);
  chirpel_voice* voice = nullptr;
  unsigned char memory[16];
  float out[4];
  std::size_t written = 0;
  int done = 0;
  EXPECT_EQ(chirpel_voice_start(nullptr, 1, &voice), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_voice_start(&sound, 1, nullptr), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_voice_start_in(&sound, 1, nullptr, 1 << 20, &voice),
            CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_voice_next(nullptr, out, 4, &written), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_voice_done(nullptr, &done), CHIRPEL_ERROR_NULL_ARGUMENT);
  sound.super_sample = 200;
  EXPECT_EQ(chirpel_voice_start(&sound, 1, &voice), CHIRPEL_ERROR_OUT_OF_DOMAIN);
  sound.super_sample = 0;
  sound.size = 8;
  EXPECT_EQ(chirpel_voice_start(&sound, 1, &voice), CHIRPEL_ERROR_BAD_SIZE);
  EXPECT_EQ(chirpel_voice_start_in(&sound, 1, memory, sizeof memory, &voice),
            CHIRPEL_ERROR_BAD_SIZE);
  EXPECT_EQ(voice, nullptr);

  sound = preset("coin", 1);
  ASSERT_EQ(chirpel_voice_start(&sound, 1, &voice), CHIRPEL_OK);
  EXPECT_EQ(chirpel_voice_next(voice, nullptr, 4, &written), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_voice_next(voice, out, 4, nullptr), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_voice_done(voice, nullptr), CHIRPEL_ERROR_NULL_ARGUMENT);
  // Nothing asked for: a NULL block, nothing written, and the sound still all there.
  written = 9;
  EXPECT_EQ(chirpel_voice_next(voice, nullptr, 0, &written), CHIRPEL_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(bitsOf(streamed(voice, {100})) == bitsOf(renderInto(sound, 1)));
  chirpel_voice_free(voice);
}

TEST(ApiVoice, VoicesOnEightThreadsAtOnceAreEachTheirOwnSound) {
  constexpr int kThreads = 8;
  std::vector<chirpel_sound> records;
  std::vector<std::vector<uint32_t>> alone;
  for (int t = 0; t < kThreads; ++t) {
    records.push_back(preset(t % 2 ? "explosion" : "laser", uint32_t(t)));
    alone.push_back(bitsOf(renderInto(records[t], uint32_t(t))));
  }
  std::vector<std::vector<uint32_t>> together(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      chirpel_voice* voice = nullptr;
      if (chirpel_voice_start(&records[t], uint32_t(t), &voice) != CHIRPEL_OK) return;
      start.arrive_and_wait();
      // Small blocks, so that the threads' calls interleave.
      std::vector<float> samples;
      float block[37];
      std::size_t written = 0;
      do {
        chirpel_voice_next(voice, block, std::size(block), &written);
        samples.insert(samples.end(), block, block + written);
      } while (written == std::size(block));
      chirpel_voice_free(voice);
      together[t] = bitsOf(samples);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(together[t] == alone[t]) << "thread " << t;
}

// The image's 16-bit samples, from its data chunk after the 46-byte header.
std::vector<int16_t> imageSamples(const chirpel_sound& sound, uint32_t seed) {
  uint8_t* image = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(chirpel_render_wav_alloc(&sound, seed, &image, &size), CHIRPEL_OK);
  std::vector<int16_t> samples((size - 46) / 2);
  if (!samples.empty()) std::memcpy(samples.data(), image + 46, samples.size() * 2);
  chirpel_free(image);
  return samples;
}

TEST(ApiScale, ScaleAndTrimmedLengthAreTheImages) {
  std::size_t compared = 0;
  std::size_t offByOne = 0;
  for (const Sound& s : sounds()) {
    SCOPED_TRACE(s.what);
    const std::vector<float> raw = renderInto(s.sound, 6);
    const std::vector<int16_t> image = imageSamples(s.sound, 6);
    float scale = -1;
    std::size_t trimmed = 0;
    ASSERT_EQ(chirpel_render_scale(&s.sound, 6, &scale, &trimmed), CHIRPEL_OK);
    ASSERT_EQ(trimmed, image.size());
    bool anyLoud = false;
    for (std::size_t k = 0; k < trimmed; ++k) anyLoud |= image[k] != 0;
    if (!anyLoud) continue;  // a silent image says nothing of the scale
    ASSERT_GT(scale, 0.0f);
    for (std::size_t k = 0; k < trimmed; ++k) {
      const double code = std::nearbyint(double(raw[k]) * double(scale) * 32768.0);
      const double expected = std::isnan(raw[k]) ? 0.0 : double(image[k]);
      ASSERT_LE(std::fabs((std::isnan(code) ? 0.0 : code) - expected), 1.0) << "sample " << k;
      offByOne += code != expected;
      ++compared;
    }
  }
  // One step off only where the product lands on a half: rare.
  EXPECT_GT(compared, 1000000u);
  EXPECT_LT(double(offByOne), 0.001 * double(compared)) << offByOne << " of " << compared;
}

TEST(ApiScale, SilenceHasNoScaleAndArgumentsAreChecked) {
  chirpel_sound silent = preset("coin", 1);
  silent.wave_type = 9;  // no oscillator: every sample 0
  float scale = -1;
  std::size_t trimmed = 0;
  ASSERT_EQ(chirpel_render_scale(&silent, 1, &scale, &trimmed), CHIRPEL_OK);
  EXPECT_EQ(scale, 0.0f);
  EXPECT_EQ(trimmed, imageSamples(silent, 1).size());
  EXPECT_EQ(chirpel_render_scale(nullptr, 1, &scale, &trimmed), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_render_scale(&silent, 1, nullptr, &trimmed), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_render_scale(&silent, 1, &scale, nullptr), CHIRPEL_ERROR_NULL_ARGUMENT);
  silent.pad_byte = 256;
  EXPECT_EQ(chirpel_render_scale(&silent, 1, &scale, &trimmed), CHIRPEL_ERROR_OUT_OF_DOMAIN);
}

}  // namespace
