/*
 * Checks that parseWavImage finds the format and samples in usable WAVE images and returns nothing
 * for the rest. WavBuilder, or renderWav in the first test, supplies the bytes, GuardedImage
 * copies them up against a protected page, and the parser reads that copy. The samples are
 * compared by address as well as size, so they must be a view into the guarded memory, and a
 * GuardedImage has to outlive the WavData it yields.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "synth/RandomSource.h"
#include "synth/Render.h"
#include "synth/WavBuilder.h"
#include "synth/WavImage.h"

namespace chirpel {
namespace {

using test::WavBuilder;

// Holds an image so that it ends exactly at an inaccessible page: reading one byte past its
// length crashes the test instead of going unnoticed.
class GuardedImage {
 public:
  explicit GuardedImage(const std::vector<uint8_t>& image) {
    page_ = std::size_t(sysconf(_SC_PAGESIZE));
    // Whole pages plus two leave at least one writable page before the guard page, even for an
    // empty image. With 4096-byte pages, 54 bytes map 8192 and 4096 bytes map 12288.
    mapped_ = (image.size() / page_ + 2) * page_;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + mapped_ - page_, page_, PROT_NONE);
    // Counting back from the guard page leaves the slack in front, so reads before the image are
    // not caught. An empty image gets a non-null pointer to the guard page itself.
    data_ = base_ + mapped_ - page_ - image.size();
    // An empty vector's data pointer may be null, which memcpy does not accept even for zero
    // bytes.
    if (!image.empty()) std::memcpy(data_, image.data(), image.size());
    size_ = image.size();
  }
  ~GuardedImage() { munmap(base_, mapped_); }
  // A copy would unmap the same range a second time.
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  std::optional<WavData> parse() const { return parseWavImage(data_, size_); }
  const uint8_t* data() const { return data_; }

 private:
  std::size_t page_ = 0, mapped_ = 0, size_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

TEST(WavImageReader, ReadsTheRenderedImage) {
  SoundParams params;
  resetParams(params);
  PcgRandom random(7);
  const WavImage image = renderWav(params, random);
  GuardedImage guarded(image);
  const std::optional<WavData> wav = guarded.parse();
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format.formatTag, 1);
  EXPECT_EQ(wav->format.channels, 1);
  EXPECT_EQ(wav->format.sampleRate, 44100u);
  EXPECT_EQ(wav->format.bitsPerSample, 16);
  EXPECT_EQ(wav->samples.data(), guarded.data() + kWavHeaderSize);
  EXPECT_EQ(wav->samples.size(), image.size() - kWavHeaderSize);
}

// The offset counts 12 bytes of RIFF header, 8 of chunk header, the format body and 8 more for the
// data chunk's header, so the default 18-byte body gives 46.
struct Accepted {
  const char* name;
  std::function<void(WavBuilder&)> change;
  std::size_t dataOffset;
  std::size_t sampleBytes;
};

TEST(WavImageReader, FindsTheSamplesInEveryUsableLayout) {
  const Accepted cases[] = {
      {"plain 16-byte format chunk", [](WavBuilder& b) { b.formatChunkSize = 16; }, 44, 8},
      {"odd chunk skipped with its pad byte",
       [](WavBuilder& b) {
         // The chunk takes 8 + 3 + 1 pad = 12 bytes, moving the samples from 46 to 58.
         b.chunksBeforeData = {{"LIST", {1, 2, 3}}};
       },
       58, 8},
      {"two chunks skipped",
       [](WavBuilder& b) {
         b.chunksBeforeData = {{"fact", {0, 0, 0, 0}}, {"JUNK", {}}};
       },
       66, 8},
      {"odd format chunk padded", [](WavBuilder& b) { b.formatChunkSize = 19; }, 48, 8},
      {"trailing half frame dropped", [](WavBuilder& b) { b.samples.push_back(9); }, 46, 8},
      {"no samples at all", [](WavBuilder& b) { b.samples.clear(); }, 46, 0},
      {"a single sample", [](WavBuilder& b) { b.samples.resize(2); }, 46, 2},
      {"stereo float",
       [](WavBuilder& b) {
         // The 8 bytes of the four 16-bit values now count as one frame of two 32-bit floats.
         b.formatTag = 3;
         b.channels = 2;
         b.bitsPerSample = 32;
       },
       46, 8},
      {"unsigned 8-bit", [](WavBuilder& b) { b.bitsPerSample = 8; }, 46, 8},
      {"low rate", [](WavBuilder& b) { b.sampleRate = 8000; }, 46, 8},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    WavBuilder builder = WavBuilder::pcm16({1, -1, 300, -300});
    c.change(builder);
    GuardedImage guarded(builder.build());
    const std::optional<WavData> wav = guarded.parse();
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->format.formatTag, builder.formatTag);
    EXPECT_EQ(wav->format.channels, builder.channels);
    EXPECT_EQ(wav->format.sampleRate, builder.sampleRate);
    EXPECT_EQ(wav->format.bitsPerSample, builder.bitsPerSample);
    EXPECT_EQ(wav->samples.data(), guarded.data() + c.dataOffset);
    EXPECT_EQ(wav->samples.size(), c.sampleBytes);
  }
}

TEST(WavImageReader, RefusesEveryTruncationWithoutReadingPastTheEnd) {
  WavBuilder builder = WavBuilder::pcm16({5, 6, 7});
  builder.chunksBeforeData = {{"LIST", {1, 2, 3}}};
  const std::vector<uint8_t> image = builder.build();
  // The whole image is 64 bytes, with LIST ending at 50 and the samples starting at 58. Cuts
  // therefore fall in headers, in the skipped chunk and in the samples, where the data size still
  // claims 6 bytes.
  for (std::size_t length = 0; length < image.size(); ++length) {
    SCOPED_TRACE(length);
    GuardedImage guarded(std::vector<uint8_t>(image.begin(), image.begin() + length));
    EXPECT_FALSE(guarded.parse());
  }
  EXPECT_FALSE(parseWavImage(nullptr, image.size()));
}

// The first function bends fields before build(), which writes chunk sizes to match; the second
// edits the finished bytes, so a size can contradict what follows it.
struct Refused {
  const char* name;
  std::function<void(WavBuilder&)> change;
  std::function<void(std::vector<uint8_t>&)> corrupt;
};

TEST(WavImageReader, RefusesWhatItCannotUse) {
  const auto none = [](WavBuilder&) {};
  const auto intact = [](std::vector<uint8_t>&) {};
  // After the default format chunk, the next chunk's id is at 38 and its size at 42. A data size
  // of 0xffffffff added to 46 in 32 bits gives 45, which would seem to lie inside the image.
  const Refused cases[] = {
      {"no RIFF id", none, [](auto& i) { i[3] = 'X'; }},
      {"a RIFF form other than WAVE", none, [](auto& i) { std::memcpy(&i[8], "AVI ", 4); }},
      {"format chunk not at 12", none, [](auto& i) { std::memcpy(&i[12], "JUNK", 4); }},
      {"format chunk too small", [](WavBuilder& b) { b.formatChunkSize = 14; }, intact},
      {"format chunk past the end", none, [](auto& i) { test::patchU32(i, 16, 0xfffffff0); }},
      {"data one byte past the end", none, [](auto& i) { test::patchU32(i, 42, 9); }},
      {"data size that wraps", none, [](auto& i) { test::patchU32(i, 42, 0xffffffff); }},
      {"skipped chunk size that wraps",
       [](WavBuilder& b) {
         b.chunksBeforeData = {{"JUNK", {0, 0}}};
       },
       [](auto& i) { test::patchU32(i, 42, 0xfffffffe); }},
      {"no data chunk", none, [](auto& i) { std::memcpy(&i[38], "date", 4); }},
      {"compressed format", [](WavBuilder& b) { b.formatTag = 2; }, intact},
      {"extensible format", [](WavBuilder& b) { b.formatTag = 0xfffe; }, intact},
      {"24-bit samples", [](WavBuilder& b) { b.bitsPerSample = 24; }, intact},
      {"16-bit float", [](WavBuilder& b) { b.formatTag = 3; }, intact},
      {"no channels", [](WavBuilder& b) { b.channels = 0; }, intact},
      {"nine channels", [](WavBuilder& b) { b.channels = 9; }, intact},
      {"rate 0", [](WavBuilder& b) { b.sampleRate = 0; }, intact},
      {"rate too low", [](WavBuilder& b) { b.sampleRate = 999; }, intact},
      {"rate too high", [](WavBuilder& b) { b.sampleRate = 384001; }, intact},
      {"longer than a minute",
       [](WavBuilder& b) {
         b.sampleRate = 1000;
         b.bitsPerSample = 8;
         // One byte per frame at 1000 Hz makes this 60.001 seconds, a single frame over the
         // minute.
         b.samples.assign(60001, 128);
       },
       intact},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    WavBuilder builder = WavBuilder::pcm16({1, 2, 3, 4});
    c.change(builder);
    std::vector<uint8_t> image = builder.build();
    c.corrupt(image);
    GuardedImage guarded(image);
    EXPECT_FALSE(guarded.parse());
  }
}

}  // namespace
}  // namespace chirpel
