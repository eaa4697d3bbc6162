// The export engine's batch: the workers stay a bounded distance behind the source.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "design/Designs.h"
#include "engine/Batch.h"
#include "synth/RandomSource.h"

namespace chirpel {
namespace {

// Hands out jobs and checks, each time, how far ahead of the finished ones it has got.
class CountingSource final : public JobSource {
 public:
  CountingSource(std::string folder, std::size_t count)
      : folder_(std::move(folder)), count_(count) {}

  std::optional<SoundJob> next(Reporter&) override {
    if (handedOut_ == count_) return std::nullopt;
    // A file counts once its bytes are on disk: in place, or still under its temporary name until
    // its group is synced and renamed (the group keeps names only, no sound).
    std::size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      written += entry.path().extension() == ".wav" || entry.path().extension() == ".tmp";
    largestLead_ = std::max(largestLead_, handedOut_ - written);
    SoundJob job;
    job.position = handedOut_;
    job.params = presetSound(*findPreset("blip"), random_);
    job.noiseSeed = uint32_t(handedOut_);
    job.audioPath = folder_ + "/" + std::to_string(handedOut_) + ".wav";
    ++handedOut_;
    return job;
  }

  std::size_t largestLead() const { return largestLead_; }

 private:
  std::string folder_;
  std::size_t count_;
  PcgRandom random_{5};
  std::size_t handedOut_ = 0;
  std::size_t largestLead_ = 0;
};

TEST(RunBatch, KeepsTheSourceAShortQueueAheadOfTheWorkers) {
  char pattern[] = "/tmp/chirpel-batch-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  constexpr unsigned kJobs = 2;
  constexpr std::size_t kCount = 300;
  CountingSource source(folder, kCount);
  Reporter reporter(ProgressSettings{}, kCount);
  // The files a group holds are counted by their temporary names, which only named ones have.
  savesWithoutUnnamedFiles = true;
  runBatch(source, {kJobs, ExportFormat{}}, reporter);
  savesWithoutUnnamedFiles = false;
  EXPECT_EQ(reporter.failures(), 0u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, kCount);
  // Four queued per worker, one in each worker's hands, and the one being handed out.
  EXPECT_LE(source.largestLead(), 4 * kJobs + kJobs + 1);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace chirpel
