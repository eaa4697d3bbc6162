// The batch machinery below chirpel-cli: the streams of designed sounds give exactly the sounds of
// the window's list-making functions, and the workers stay a bounded distance behind the source.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/DesignStream.h"
#include "io/SoundCode.h"
#include "ui/Windowless.h"

namespace chirpel {
namespace {

constexpr int kSounds = 60;

std::vector<SoundParams> take(DesignStream stream, int count) {
  std::vector<SoundParams> sounds;
  for (int i = 0; i < count; ++i) sounds.push_back(stream.next());
  return sounds;
}

// A record the controls cannot show as it is, so that the round trip of base and input matters.
SoundParams offGrid() {
  SoundParams params = defaultRecord();
  params.waveType = 3;
  params.attack = 0.125f;
  params.sustain = 0.333f;
  params.lpfFreq = 1.5f;
  params.superSample = 2;
  params.padByte = 9;
  return params;
}

FieldLocks locksOn(const char* list) {
  return *parseFieldLocks(list).locks;
}

TEST(DesignStream, GivesTheSoundsOfTheListFunctionsForTheSameSeed) {
  const SoundParams base = offGrid();
  for (const uint32_t seed : {0u, 7u, 4294967295u}) {
    SCOPED_TRACE(seed);
    for (const char* lock : {"", "attack,waveType,superSample"}) {
      SCOPED_TRACE(lock);
      const FieldLocks locks = *lock ? locksOn(lock) : FieldLocks{};
      PcgRandom random(seed);
      EXPECT_EQ(take(DesignStream::randomSounds(seed, locks, base), kSounds),
                randomSounds(random, kSounds, locks, base));
      random.seed(seed);
      EXPECT_EQ(take(DesignStream::mutations(base, seed, locks), kSounds),
                mutatedSounds(base, random, kSounds, locks));
    }
    for (const Preset& preset : kPresets) {
      SCOPED_TRACE(preset.name);
      PcgRandom random(seed);
      EXPECT_EQ(take(DesignStream::presetSounds(preset, seed), kSounds),
                presetSounds(preset, random, kSounds));
    }
  }
}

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
    job.params = stream_.next();
    job.noiseSeed = uint32_t(handedOut_);
    job.audioPath = folder_ + "/" + std::to_string(handedOut_) + ".wav";
    ++handedOut_;
    return job;
  }

  std::size_t largestLead() const { return largestLead_; }

 private:
  std::string folder_;
  std::size_t count_;
  DesignStream stream_ = DesignStream::presetSounds(*findPreset("blip"), 5);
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
  runBatch(source, {kJobs, ExportFormat{}}, reporter);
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
