// Where a batch meets the file system: 10 000 preset sounds rendered to WAV files by every
// available CPU, into a new folder each time, on tmpfs (/dev/shm) and on disk (under /tmp), by
// the plain -o paths (FileGroup) and into a set's folder (BeneathGroup). Each run is measured
// beside its reference, in the same iteration: on tmpfs the same sounds rendered into memory only
// (the synthesis limit), on disk a plain C writer of the same bytes with the same promise
// (temporaries, one syncfs per 256 files, renames, the folder synced). ratio is files per second
// over the reference's. On disk the synthesis limit is measured too (memory_per_s), since the plain
// writer renders nothing: where other programs take the processors, the batch is bound by its
// renders, which the writer's rate does not show.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PlainWriter.h"
#include "design/Designs.h"
#include "engine/Batch.h"
#include "io/AudioExport.h"
#include "io/BeneathFolder.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"

namespace {

using namespace chirpel;

constexpr std::size_t kSounds = 10000;
constexpr uint32_t kSeed = 7;
constexpr std::size_t kFilesPerSync = 256;  // as a batch groups them

const std::vector<SoundParams>& presetSounds() {
  static const std::vector<SoundParams> sounds = [] {
    PcgRandom random(kSeed);
    std::vector<SoundParams> made(kSounds);
    for (std::size_t i = 0; i < kSounds; ++i)
      made[i] = presetSound(kPresets[i % kPresets.size()], random);
    return made;
  }();
  return sounds;
}

class PresetJobs final : public JobSource {
 public:
  explicit PresetJobs(std::string folder) : folder_(std::move(folder)) {}

  std::optional<SoundJob> next(Reporter&) override {
    if (at_ == kSounds) return std::nullopt;
    SoundJob job;
    job.position = at_;
    job.params = presetSounds()[at_];
    job.noiseSeed = kSeed;
    job.audioPath = folder_ + "/" + std::to_string(at_) + ".wav";
    ++at_;
    return job;
  }

 private:
  std::string folder_;
  std::size_t at_ = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double renderIntoMemory(unsigned workers) {
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < kSounds;) {
        PcgRandom random(kSeed);
        const ExportedSound sound = exportSound(generateSamples(presetSounds()[i], random), {});
        benchmark::DoNotOptimize(sound.bytes.data());
      }
    });
  for (std::thread& thread : threads) thread.join();
  return secondsSince(start);
}

// The bytes the batch writes, for the plain writer.
const std::vector<std::vector<uint8_t>>& renderedFiles() {
  static const std::vector<std::vector<uint8_t>> files = [] {
    std::vector<std::vector<uint8_t>> made;
    for (const SoundParams& sound : presetSounds()) {
      PcgRandom random(kSeed);
      made.push_back(exportSound(generateSamples(sound, random), {}).bytes);
    }
    return made;
  }();
  return files;
}

double plainWrite(const std::string& folder, unsigned workers) {
  const auto& files = renderedFiles();
  std::vector<const uint8_t*> data;
  std::vector<std::size_t> sizes;
  for (const auto& file : files) {
    data.push_back(file.data());
    sizes.push_back(file.size());
  }
  const auto start = std::chrono::steady_clock::now();
  if (plainWriteFiles(folder.c_str(), data.data(), sizes.data(), files.size(), workers,
                      kFilesPerSync) != 0)
    return -1;
  return secondsSince(start);
}

// Seconds, or -1 when a file could not be written.
double batchIntoFolder(const std::string& folder, unsigned workers, bool beneath) {
  FileResult failure;
  std::optional<BeneathFolder> setFolder;
  if (beneath && !(setFolder = BeneathFolder::open(folder, "the set's folder", failure))) return -1;
  BatchSettings settings{workers, ExportFormat{}};
  settings.beneath = setFolder ? &*setFolder : nullptr;
  PresetJobs source(folder);
  Reporter reporter(ProgressSettings{}, kSounds);
  const auto start = std::chrono::steady_clock::now();
  runBatch(source, settings, reporter);
  const double seconds = secondsSince(start);
  return reporter.failures() == 0 ? seconds : -1;
}

std::string newFolder(const char* under) {
  std::string pattern = std::string(under) + "/chirpel-folder-bench-XXXXXX";
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// range(0): 0 tmpfs, 1 disk; range(1): 1 into a set's folder (BeneathGroup).
void batchAtFolderLimit(benchmark::State& state) {
  const bool disk = state.range(0) == 1;
  const bool beneath = state.range(1) == 1;
  const unsigned workers = availableCpus();
  const char* under = disk ? "/tmp" : "/dev/shm";
  renderedFiles();
  double batchSeconds = 0;
  double referenceSeconds = 0;
  double memorySeconds = 0;
  for (auto _ : state) {
    const std::string reference = newFolder(under);
    const std::string folder = newFolder(under);
    if (reference.empty() || folder.empty()) {
      state.SkipWithError("cannot make a folder to write into");
      return;
    }
    const double referenceTime = disk ? plainWrite(reference, workers) : renderIntoMemory(workers);
    const double batchTime = batchIntoFolder(folder, workers, beneath);
    if (disk) memorySeconds += renderIntoMemory(workers);
    std::filesystem::remove_all(reference);
    std::filesystem::remove_all(folder);
    if (referenceTime < 0 || batchTime < 0) {
      state.SkipWithError("a file could not be written");
      return;
    }
    state.SetIterationTime(batchTime);
    batchSeconds += batchTime;
    referenceSeconds += referenceTime;
  }
  const double files = double(state.iterations() * kSounds);
  state.SetItemsProcessed(int64_t(files));
  state.counters["workers"] = workers;
  state.counters["files_per_s"] = files / batchSeconds;
  state.counters[disk ? "plain_c_per_s" : "memory_per_s"] = files / referenceSeconds;
  state.counters["ratio"] = referenceSeconds / batchSeconds;
  if (disk) state.counters["memory_per_s"] = files / memorySeconds;
}

BENCHMARK(batchAtFolderLimit)
    ->ArgNames({"disk", "beneath"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
