// A batch as a build pipeline runs it: 1000 preset sounds (fixed seed, the seven presets in turn)
// rendered to WAV files in a temporary folder, on one worker and on every available CPU. Reports
// sounds per second (items_per_second) and, for every core, the speed-up over one worker. The same
// sounds rendered into memory only, on threads of their own, show the ceiling without the file
// writes (each file is fsynced, so that it is whole after a crash). The names of a long code list,
// checked for two inputs of one file, report the bytes they hold per line.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/Batch.h"
#include "cli/RenderJobs.h"
#include "design/Designs.h"
#include "io/AudioExport.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"

namespace {

using namespace chirpel;

constexpr std::size_t kSounds = 1000;
constexpr uint32_t kSeed = 7;

std::vector<SoundParams> mixedPresets() {
  PcgRandom random(kSeed);
  std::vector<SoundParams> sounds(kSounds);
  for (std::size_t i = 0; i < kSounds; ++i)
    sounds[i] = presetSound(kPresets[i % kPresets.size()], random);
  return sounds;
}

class PresetJobs final : public JobSource {
 public:
  PresetJobs(const std::vector<SoundParams>& sounds, std::string folder)
      : sounds_(sounds), folder_(std::move(folder)) {}

  std::optional<SoundJob> next(Reporter&) override {
    if (at_ == sounds_.size()) return std::nullopt;
    SoundJob job;
    job.position = at_;
    job.params = sounds_[at_];
    job.noiseSeed = kSeed;  // as chirpel-cli gives every sound of a batch
    job.audioPath = folder_ + "/" + std::to_string(at_) + ".wav";
    ++at_;
    return job;
  }

 private:
  const std::vector<SoundParams>& sounds_;
  std::string folder_;
  std::size_t at_ = 0;
};

unsigned workersOf(const benchmark::State& state) {
  return state.range(0) == 0 ? availableCpus() : unsigned(state.range(0));
}

// Sounds per second of each benchmark at one worker, for the speed-up of the runs after it.
std::map<std::string, double>& oneWorkerRates() {
  static std::map<std::string, double> rates;
  return rates;
}

void report(benchmark::State& state, const std::string& kind, double seconds) {
  const unsigned workers = workersOf(state);
  const double rate = double(state.iterations() * kSounds) / seconds;
  state.SetItemsProcessed(int64_t(state.iterations() * kSounds));
  state.counters["workers"] = workers;
  if (workers == 1) oneWorkerRates()[kind] = rate;
  const auto one = oneWorkerRates().find(kind);
  if (one != oneWorkerRates().end()) state.counters["speedup"] = rate / one->second;
}

void batchToWavFiles(benchmark::State& state) {
  const std::vector<SoundParams> sounds = mixedPresets();
  char folder[] = "/tmp/chirpel-batch-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  const BatchSettings settings{workersOf(state), ExportFormat{}};
  double seconds = 0;
  for (auto _ : state) {
    PresetJobs source(sounds, folder);
    Reporter reporter(ProgressSettings{}, kSounds);
    const auto start = std::chrono::steady_clock::now();
    runBatch(source, settings, reporter);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reporter.failures() != 0) {
      state.SkipWithError("a file could not be written");
      break;
    }
  }
  std::filesystem::remove_all(folder);
  report(state, "files", seconds);
}

void batchInMemory(benchmark::State& state) {
  const std::vector<SoundParams> sounds = mixedPresets();
  const unsigned workers = workersOf(state);
  double seconds = 0;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (std::size_t i; (i = next++) < kSounds;) {
          PcgRandom random(kSeed);
          const ExportedSound sound = exportSound(generateSamples(sounds[i], random), {});
          benchmark::DoNotOptimize(sound.bytes.data());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, "memory", seconds);
}

// A million lines of a code list, named as a build names its assets (or numbered), into the set
// that finds two inputs of one file: lines per second, and bytes held per line at the end.
void codeListNames(benchmark::State& state) {
  constexpr std::size_t kLines = 1000000;
  const bool named = state.range(0) == 1;
  std::vector<std::string> names;
  if (named)
    for (std::size_t i = 0; i < kLines; ++i) names.push_back("sound_effect_" + std::to_string(i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    OutputNames set(7);
    for (std::size_t i = 0; i < kLines; ++i) {
      const bool clash =
          named ? bool(set.addName(names[i], i + 1)) : bool(set.addNumber(i + 1, i + 1));
      if (clash) {
        state.SkipWithError("two distinct names were taken for one");
        return;
      }
    }
    bytes = set.bytes();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kLines));
  state.counters["bytes_per_line"] = double(bytes) / double(kLines);
}

// 0 stands for every available CPU.
BENCHMARK(batchToWavFiles)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(codeListNames)->ArgName("named")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(batchInMemory)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
