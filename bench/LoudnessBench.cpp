// Loudness over a set of 1000 preset sounds (fixed seed, the seven presets in turn), in one run:
// - loudnessMeasureSet: the loudness and true peak of every sound, from samples rendered
//   beforehand (what the Sounds tab's columns and measure cost beyond the render);
// - loudnessPlainExport: render and export every sound as the set's export does, peak level;
// - loudnessMatchedExport: the same, each matched to -18 LUFS under -1 dBTP (measured before
//   and after it is scaled), with its time as a share of the plain export's (matched_ratio).
// One thread, so that the ratio is the work's and not the scheduler's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "design/Designs.h"
#include "io/AudioExport.h"
#include "io/Loudness.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"

namespace {

using namespace chirpel;

constexpr std::size_t kSounds = 1000;
constexpr uint32_t kSeed = 7;

const std::vector<SoundParams>& presetSet() {
  static const std::vector<SoundParams> sounds = [] {
    PcgRandom random(kSeed);
    std::vector<SoundParams> made;
    for (std::size_t i = 0; i < kSounds; ++i)
      made.push_back(presetSound(kPresets[i % kPresets.size()], random));
    return made;
  }();
  return sounds;
}

std::vector<float> rendered(const SoundParams& params) {
  PcgRandom noise(1);
  return generateSamples(params, noise);
}

void loudnessMeasureSet(benchmark::State& state) {
  std::vector<std::vector<float>> samples;
  for (const SoundParams& params : presetSet()) samples.push_back(rendered(params));
  for (auto _ : state) {
    double sum = 0;
    for (const std::vector<float>& sound : samples) {
      const Loudness measured = measureLoudness(sound, kSampleRate);
      if (!measured.error.empty()) {
        state.SkipWithError(measured.error.c_str());
        return;
      }
      sum += measured.truePeakDbtp;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kSounds));
}

double plainSeconds = 0;

// Seconds per pass over the set, exported with the request.
double exportSet(benchmark::State& state, const LoudnessRequest& request) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    for (const SoundParams& params : presetSet())
      bytes += exportSound(rendered(params), ExportFormat{}, {}, request).bytes.size();
    benchmark::DoNotOptimize(bytes);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kSounds));
  return total / double(state.iterations());
}

void loudnessPlainExport(benchmark::State& state) {
  plainSeconds = exportSet(state, {});
}

void loudnessMatchedExport(benchmark::State& state) {
  const double matched = exportSet(state, {LoudnessMatch{-18.0, -1.0, 0.0}, false});
  if (plainSeconds > 0) state.counters["matched_ratio"] = matched / plainSeconds;
}

BENCHMARK(loudnessMeasureSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(loudnessPlainExport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(loudnessMatchedExport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
