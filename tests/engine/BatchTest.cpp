// The export engine's batch: the workers stay a bounded distance behind the source, and each
// output is heard of only once its file is in place.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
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

// Hands out a list of paths, and runs handingOut (when set) before each job after the first:
// after the job before it was written, while its group still holds it.
class PathSource final : public JobSource {
 public:
  PathSource(std::vector<std::string> paths, std::function<void(std::size_t)> handingOut = nullptr)
      : paths_(std::move(paths)), handingOut_(std::move(handingOut)) {}

  std::optional<SoundJob> next(Reporter&) override {
    if (next_ == paths_.size()) return std::nullopt;
    if (next_ > 0 && handingOut_) handingOut_(next_);
    SoundJob job;
    job.position = next_;
    job.params = presetSound(*findPreset("blip"), random_);
    job.noiseSeed = uint32_t(next_);
    job.audioPath = paths_[next_];
    ++next_;
    return job;
  }

 private:
  std::vector<std::string> paths_;
  std::function<void(std::size_t)> handingOut_;
  PcgRandom random_{7};
  std::size_t next_ = 0;
};

std::optional<std::string> fileBytes(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempFolder {
  TempFolder() {
    char pattern[] = "/tmp/chirpel-batch-test-XXXXXX";
    if (::mkdtemp(pattern)) path = pattern;
  }
  ~TempFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

// The ways a batch groups its files: by path, and beneath a set's folder.
struct GroupCase {
  const char* name;
  bool beneath;
};
constexpr GroupCase kGroupCases[] = {{"FileGroup", false}, {"BeneathGroup", true}};

// A consumer of --json or --watch opens each file as its line comes: the line must wait for the
// file's group to put it in place, over more than one group of files.
TEST(RunBatch, HearsEachGroupedOutputOnlyOnceItsFileIsInPlace) {
  constexpr std::size_t kCount = 600;  // more than two groups
  for (const GroupCase& groupCase : kGroupCases) {
    SCOPED_TRACE(groupCase.name);
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kCount; ++i)
      paths.push_back(folder.path + "/" + std::to_string(i) + ".wav");
    FileResult failure;
    std::optional<BeneathFolder> beneath;
    if (groupCase.beneath) {
      beneath = BeneathFolder::open(folder.path, "the set's folder", failure);
      ASSERT_TRUE(beneath) << failure.error;
    }
    std::mutex mutex;
    std::vector<std::optional<std::string>> seen(kCount);  // each file as its record found it
    std::vector<int> heard(kCount, 0);
    BatchSettings settings{2, ExportFormat{}};
    settings.beneath = beneath ? &*beneath : nullptr;
    settings.onOutput = [&](const OutputRecord& record) {
      std::optional<std::string> bytes = fileBytes(record.job.audioPath);
      const std::lock_guard lock(mutex);
      EXPECT_EQ(record.state, OutputState::kWritten) << record.error;
      ++heard[record.job.position];
      seen[record.job.position] = std::move(bytes);
    };
    PathSource source(paths);
    Reporter reporter(ProgressSettings{}, std::nullopt, nullptr);
    runBatch(source, settings, reporter);
    EXPECT_EQ(reporter.failures(), 0u);
    std::size_t heardOnce = 0, notThere = 0, notWhole = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      heardOnce += heard[i] == 1;
      notThere += !seen[i];
      notWhole += seen[i] && seen[i] != fileBytes(paths[i]);
    }
    EXPECT_EQ(heardOnce, kCount);
    EXPECT_EQ(notThere, 0u) << "outputs heard before their file was there";
    EXPECT_EQ(notWhole, 0u) << "outputs heard before their file was whole";
  }
}

// A group's failure shows only at its commit: the output's record then says it failed, with the
// commit's error, never that it was written. A device is written into at once and heard at once.
TEST(RunBatch, AnOutputItsCommitRefusesIsHeardAsFailed) {
  for (const GroupCase& groupCase : kGroupCases) {
    SCOPED_TRACE(groupCase.name);
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string taken = folder.path + "/taken.wav";
    const std::string device = folder.path + "/device.wav";
    ASSERT_EQ(::symlink("/dev/null", device.c_str()), 0);
    const std::vector<std::string> paths = {
        taken, folder.path + "/fine.wav", groupCase.beneath ? folder.path + "/other.wav" : device};
    FileResult failure;
    std::optional<BeneathFolder> beneath;
    if (groupCase.beneath) {
      beneath = BeneathFolder::open(folder.path, "the set's folder", failure);
      ASSERT_TRUE(beneath) << failure.error;
    }
    std::vector<std::optional<OutputState>> states(paths.size());
    std::vector<std::string> errors(paths.size());
    std::vector<int> heard(paths.size(), 0);
    BatchSettings settings{1, ExportFormat{}};  // one worker: the source's hook runs in between
    settings.beneath = beneath ? &*beneath : nullptr;
    settings.onOutput = [&](const OutputRecord& record) {
      ++heard[record.job.position];
      states[record.job.position] = record.state;
      errors[record.job.position] = record.error;
    };
    // A folder takes the first output's name while its file waits for the commit.
    PathSource source(paths, [&](std::size_t next) {
      if (next == 1) {
        ASSERT_EQ(::mkdir(taken.c_str(), 0755), 0);
      }
    });
    Reporter reporter(ProgressSettings{}, std::nullopt, nullptr);
    runBatch(source, settings, reporter);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(heard[i], 1) << paths[i];
    EXPECT_EQ(states[0], OutputState::kFailed);
    EXPECT_NE(errors[0].find("cannot write '" + taken + "'"), std::string::npos) << errors[0];
    EXPECT_EQ(states[1], OutputState::kWritten) << errors[1];
    EXPECT_EQ(states[2], OutputState::kWritten) << errors[2];
    EXPECT_EQ(reporter.failures(), 1u);
    EXPECT_EQ(reporter.writtenCount(), 2u);
  }
}

}  // namespace
}  // namespace chirpel
