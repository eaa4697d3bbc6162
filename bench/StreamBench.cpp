// The streaming voice in an audio callback's terms: every 512-sample block of a long sound timed
// on its own, through libchirpel's C interface. A block plays for 512 / 44100 s = 11.6 ms, and the
// goal is under 1 % of that, 116 us, for the worst block. This machine is shared, so a block's
// cost is taken as the least of its times over the repetitions (what the block itself costs, not
// what a preemption added), and the worst block is the largest of those; the raw worst and the
// mean are reported beside it.
//
// Two sounds: the longest the controls allow, with every effect on and 17 sub-steps per sample;
// and the costliest a record can hold, 128 sub-steps per sample with envelope stages so long that
// it runs to the cap of 768000 samples. Then the finished samples at 48 kHz and export in memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "chirpel/chirpel.h"

namespace {

constexpr std::size_t kBlock = 512;
constexpr double kBlockSeconds = double(kBlock) / CHIRPEL_SAMPLE_RATE;

chirpel_sound longestOfTheControls(int32_t waveType) {
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  chirpel_default_sound(&sound);
  sound.wave_type = waveType;
  sound.attack = 1.0f;
  sound.sustain = 1.0f;
  sound.decay = 1.0f;
  sound.super_sample = 16;
  sound.lpf_freq = 0.6f;
  sound.lpf_resonance = 0.5f;
  sound.lpf_ramp = 0.1f;
  sound.hpf_freq = 0.2f;
  sound.hpf_ramp = 0.05f;
  sound.phase_offset = 0.3f;
  sound.phase_ramp = 0.2f;
  sound.vibrato_strength = 0.5f;
  sound.vibrato_speed = 0.4f;
  return sound;
}

chirpel_sound costliestRecord(int32_t waveType) {
  chirpel_sound sound = longestOfTheControls(waveType);
  sound.attack = 3.0f;
  sound.sustain = 3.0f;
  sound.decay = 3.0f;
  sound.super_sample = 127;
  return sound;
}

void streamBlocks(benchmark::State& state, const chirpel_sound& sound) {
  std::vector<unsigned char> memory(chirpel_voice_size() + chirpel_voice_alignment());
  const std::size_t alignment = chirpel_voice_alignment();
  void* place = memory.data() + (alignment - std::uintptr_t(memory.data()) % alignment) % alignment;
  std::vector<float> block(kBlock);
  std::vector<double> least;  // per block, the least time over the repetitions
  double rawWorst = 0;
  double total = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    chirpel_voice* voice = nullptr;
    chirpel_voice_start_in(&sound, 1, place, chirpel_voice_size(), &voice);
    double seconds = 0;
    for (std::size_t index = 0;; ++index) {
      std::size_t written = 0;
      const auto start = std::chrono::steady_clock::now();
      chirpel_voice_next(voice, block.data(), kBlock, &written);
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(block.data());
      if (written < kBlock) break;  // the last, shorter block is not a whole block's work
      if (index >= least.size()) least.push_back(std::numeric_limits<double>::infinity());
      least[index] = std::min(least[index], took);
      rawWorst = std::max(rawWorst, took);
      seconds += took;
      ++blocks;
    }
    chirpel_voice_free(voice);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  const double worst = least.empty() ? 0 : *std::max_element(least.begin(), least.end());
  state.counters["blocks"] = double(least.size());
  state.counters["worst_us"] = worst * 1e6;
  state.counters["worst_pct"] = worst / kBlockSeconds * 100;
  state.counters["raw_worst_us"] = rawWorst * 1e6;
  state.counters["mean_us"] = blocks ? total / double(blocks) * 1e6 : 0;
}

void BM_StreamControlsLongest(benchmark::State& state) {
  streamBlocks(state, longestOfTheControls(int32_t(state.range(0))));
}
BENCHMARK(BM_StreamControlsLongest)
    ->ArgName("wave")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_StreamCostliestRecord(benchmark::State& state) {
  streamBlocks(state, costliestRecord(int32_t(state.range(0))));
}
BENCHMARK(BM_StreamCostliestRecord)
    ->ArgName("wave")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

chirpel_sound explosion() {
  chirpel_sound sound = CHIRPEL_SOUND_INIT;
  chirpel_preset("explosion", 3, &sound, 1);
  return sound;
}

void BM_RenderSamples48k(benchmark::State& state) {
  const chirpel_sound sound = explosion();
  std::vector<float> out(CHIRPEL_MAX_RATE * 20);
  for (auto _ : state) {
    std::size_t needed = 0;
    chirpel_render_samples(&sound, 1, 48000, int(state.range(0)), out.data(), out.size() / 2,
                           &needed);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RenderSamples48k)->ArgName("float")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExportInMemory(benchmark::State& state) {
  const chirpel_sound sound = explosion();
  chirpel_export_options options = CHIRPEL_EXPORT_OPTIONS_INIT;
  options.container = int32_t(state.range(0));
  for (auto _ : state) {
    uint8_t* bytes = nullptr;
    std::size_t size = 0;
    chirpel_export_alloc(&sound, 1, &options, &bytes, &size);
    chirpel_free(bytes);
  }
}
BENCHMARK(BM_ExportInMemory)->ArgName("container")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
