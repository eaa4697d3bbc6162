// Render time of the longest sound the controls allow (300002 samples of 17 sub-steps), per wave
// type, with the filters, phaser and vibrato off and on. Reported as time per sub-step.

#include <benchmark/benchmark.h>

#include "synth/Render.h"

namespace {

using namespace chirpel;

SoundParams longestSound(int waveType, bool effects) {
  SoundParams params;
  resetParams(params);
  params.waveType = waveType;
  params.attack = 1.0f;
  params.sustain = 1.0f;
  params.decay = 1.0f;
  params.superSample = 16;
  if (effects) {
    params.lpfFreq = 0.6f;
    params.lpfResonance = 0.5f;
    params.lpfRamp = 0.1f;
    params.hpfFreq = 0.2f;
    params.hpfRamp = 0.05f;
    params.phaseOffset = 0.3f;
    params.phaseRamp = 0.2f;
    params.vibratoStrength = 0.5f;
    params.vibratoSpeed = 0.4f;
  }
  return params;
}

void renderLongest(benchmark::State& state) {
  const SoundParams params = longestSound(int(state.range(0)), state.range(1) != 0);
  PcgRandom random(1);
  const double subSteps = 300002.0 * (params.superSample + 1);
  for (auto _ : state) {
    WavImage image = renderWav(params, random);
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["per_substep"] = benchmark::Counter(
      subSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  static const char* const kNames[] = {"square", "saw", "sine", "noise"};
  state.SetLabel(std::string(kNames[state.range(0)]) +
                 (state.range(1) ? " effects on" : " effects off"));
}

BENCHMARK(renderLongest)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"wave", "effects"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
