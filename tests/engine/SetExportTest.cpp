// The set's export the window runs in the background: latest wins, and nothing asked for is lost.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "design/Designs.h"
#include "engine/SetExport.h"
#include "io/SoundCode.h"
#include "synth/RandomSource.h"

namespace chirpel {
namespace {

class BackgroundExportTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("chirpel-engine-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The ledger goes into the test's own cache folder.
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // count sounds into the folder name, with the summary starting with intro.
  SetExportRequest request(const std::string& name, std::size_t count) {
    PcgRandom random{uint32_t(count)};
    std::vector<SetEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
      entries.push_back({name + std::to_string(i),
                         encodeSoundCode(presetSound(*findPreset("explosion"), random))});
    const std::string folder = (dir_ / name).string();
    std::filesystem::create_directories(folder);
    FileResult failure;
    std::optional<BeneathFolder> into = BeneathFolder::open(folder, "the export folder", failure);
    EXPECT_TRUE(into) << failure.reason;
    SetExportRequest made =
        SetExportRequest::make(std::move(entries), folder, std::move(*into), ExportFormat{}, {});
    made.intro = name + ": ";
    return made;
  }

  std::size_t filesIn(const std::string& name) const {
    const std::filesystem::path folder = dir_ / name;
    if (!std::filesystem::exists(folder)) return 0;
    return std::size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  std::filesystem::path dir_;
};

TEST_F(BackgroundExportTest, TheLastAskedForFollowsTheRunningOneInPlaceOfThoseWaiting) {
  std::vector<SetExportResult> results;
  {
    SetExportRequest first = request("first", 40), second = request("second", 3),
                     third = request("third", 3);
    BackgroundExport exports;
    exports.start(std::move(first));
    exports.start(std::move(second));
    exports.start(std::move(third));
    while (exports.busy())
      for (SetExportResult& result : exports.take()) results.push_back(std::move(result));
  }
  ASSERT_FALSE(results.empty());
  EXPECT_LE(results.size(), 2u)
      << "the second waited while the first ran, and the third took its place";
  EXPECT_EQ(results.back().summary(), "third: 3 sounds: 3 written, 0 unchanged");
  EXPECT_EQ(filesIn("third"), 3u);
  EXPECT_EQ(filesIn("second"), 0u);
}

TEST_F(BackgroundExportTest, AnExportAskedForIsFinishedBeforeTheRunnerGoes) {
  {
    BackgroundExport exports;
    exports.start(request("last", 5));
  }
  EXPECT_EQ(filesIn("last"), 5u);
}

}  // namespace
}  // namespace chirpel
