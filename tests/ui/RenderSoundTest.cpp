// From a record to the slot, the waveform's samples and the file: the render that the window and
// Save Wav share.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "synth/Render.h"
#include "ui/RenderSound.h"
#include "ui/Waveform.h"

namespace chirpel {
namespace {

// Keeps every slot number it was given, but only the last image. The bytes are copied out of the
// pointer, so a test can compare them after the render has returned.
class RecordingOutput final : public SoundOutput {
 public:
  void loadSoundSlot(int slot, const uint8_t* image, std::size_t length) override {
    slots.push_back(slot);
    loaded.assign(image, image + length);
  }
  void setSlotVolume(int, int) override {}
  void stopSlot(int) override {}
  void playSlotOnce(int) override {}
  bool hasDevice() const override { return true; }
  std::optional<std::size_t> playPosition(int) const override { return std::nullopt; }

  std::vector<int> slots;
  WavImage loaded;
};

class RenderSound : public testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep runs at the same time, and tests within one run,
    // out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("chirpel-render-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    resetParams(params_);
    params_.waveType = 3;  // noise: the shared random source matters
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file that cannot be opened reads as an empty image, which would differ from any real render.
  static WavImage readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return WavImage(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  SoundParams params_;
};

// The slot, the file and the waveform get what one render made: its image, and the samples that
// image holds without reading it back.
TEST_F(RenderSound, LoadsTheSlotWritesTheFileAndHandsOverItsSamples) {
  PcgRandom random(4);
  RecordingOutput output;
  const auto path = dir_ / "out.wav";
  const RenderedSound sound = renderSound(params_, 0, path.string(), random, output);
  ASSERT_TRUE(sound.written);

  EXPECT_EQ(output.slots, std::vector<int>{0});
  // A second generator with the same seed repeats the draws, so rendering directly gives the image
  // that renderSound should have made.
  PcgRandom same(4);
  const WavImage expected = renderWav(params_, same);
  EXPECT_EQ(sound.image, expected);
  EXPECT_EQ(output.loaded, expected);
  EXPECT_EQ(readFile(path), expected);
  EXPECT_EQ(sound.samples, wavImageSamples(expected));
  EXPECT_FALSE(sound.samples.empty());
}

// The record is the same both times, so only the generator's state can make the two noise sounds
// differ: the second render goes on from where the first stopped.
TEST_F(RenderSound, ContinuesTheSharedRandomSequence) {
  PcgRandom random(4);
  RecordingOutput first, second;
  renderSound(params_, 0, "", random, first);
  renderSound(params_, 0, "", random, second);
  EXPECT_NE(first.loaded, second.loaded);
}

TEST_F(RenderSound, UnwritablePathStillLoadsTheSlotAndKeepsTheOldFile) {
  PcgRandom random(4);
  RecordingOutput output;
  // The parent folder is never created, so opening the file for writing must fail. The slot is
  // still loaded once, and the error names the full path.
  const auto missing = dir_ / "no-such-folder" / "out.wav";
  const RenderedSound sound = renderSound(params_, 0, missing.string(), random, output);
  EXPECT_FALSE(sound.written);
  EXPECT_NE(sound.written.error.find(missing.string()), std::string::npos);
  EXPECT_EQ(output.slots.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace chirpel
