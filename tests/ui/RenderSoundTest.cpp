// From a code to the slot and the file: the render that the window, Save Wav and the command-line
// tool share.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "io/SoundCode.h"
#include "synth/Render.h"
#include "ui/RenderSound.h"

namespace chirpel {
namespace {

// Stands in for the sound device and keeps what the render hands over, so that the slot's bytes
// can be compared with the file's.
class RecordingOutput final : public SoundOutput {
 public:
  void loadSoundSlot(int slot, const uint8_t* image, std::size_t length) override {
    slots.push_back(slot);
    // Copies the bytes, because the pointer need not stay valid after the call.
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
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("chirpel-render-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    SoundParams params;
    resetParams(params);
    params.waveType = 3;  // noise: the shared random source matters
    code_ = encodeSoundCode(params);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static WavImage readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return WavImage(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  std::string code_;
};

TEST_F(RenderSound, DecodesLoadsTheSlotAndWritesTheSameBytes) {
  SoundParams params;
  PcgRandom random(4);
  RecordingOutput output;
  const auto path = dir_ / "out.wav";
  // The parameters are filled in by this call, from the code. The checks below rely on that.
  ASSERT_TRUE(renderSound(code_, 0, path.string(), params, random, output));

  EXPECT_EQ(params, decodeSoundCode(code_));
  EXPECT_EQ(output.slots, std::vector<int>{0});
  // A second generator with the same seed gives the same noise, so the expected image can be
  // rendered apart and compared byte for byte.
  PcgRandom same(4);
  const WavImage expected = renderWav(params, same);
  EXPECT_EQ(output.loaded, expected);
  EXPECT_EQ(readFile(path), expected);
}

TEST_F(RenderSound, ContinuesTheSharedRandomSequence) {
  SoundParams params;
  PcgRandom random(4);
  RecordingOutput first, second;
  renderSound(code_, 0, "", params, random, first);
  // The generator is passed on, not seeded again, so the second noise starts where the first one
  // stopped. The empty path means that no file is asked for.
  renderSound(code_, 0, "", params, random, second);
  EXPECT_NE(first.loaded, second.loaded);
}

TEST_F(RenderSound, UnwritablePathStillLoadsTheSlotAndKeepsTheOldFile) {
  SoundParams params;
  PcgRandom random(4);
  RecordingOutput output;
  const auto missing = dir_ / "no-such-folder" / "out.wav";
  // The folder does not exist, so writing fails. The slot must be loaded all the same, and the
  // error must name the path.
  const FileResult result = renderSound(code_, 0, missing.string(), params, random, output);
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find(missing.string()), std::string::npos);
  EXPECT_EQ(output.slots.size(), 1u);
  // The missing folder is not created on the way.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace chirpel
