// Render time of the longest sound the controls allow (300002 samples of 17 sub-steps), per wave
// type, with the filters, phaser and vibrato off and on. Reported as time per sub-step, beside the
// plain transcription of the voice (the tests' oracle) rendering the same sound: this machine's
// timings drift, and the ratio between the two, taken in the same iterations, drifts far less.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "synth/ReferenceVoice.h"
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

// renderWav with the plain transcription in place of the voice.
WavImage renderPlain(const SoundParams& params, RandomSource& random) {
  std::vector<float> samples;
  samples.reserve(kMaxGeneratedSamples);
  reference::ReferenceVoice voice(params, random);
  voice.state().playing = 1;
  voice.setupVoice(false);
  while (samples.size() < kMaxGeneratedSamples) {
    const std::optional<float> sample = voice.generateSample();
    if (!sample) break;
    samples.push_back(*sample);
  }
  return buildWavImage(samples);
}

template <typename Render>
double secondsOf(Render&& render) {
  const auto start = std::chrono::steady_clock::now();
  render();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void renderLongest(benchmark::State& state) {
  const SoundParams params = longestSound(int(state.range(0)), state.range(1) != 0);
  PcgRandom random(1);
  PcgRandom plainRandom(1);
  const double subSteps = 300002.0 * (params.superSample + 1);
  double tuned = 0;
  double plain = 0;
  for (auto _ : state) {
    tuned += secondsOf([&] {
      WavImage image = renderWav(params, random);
      benchmark::DoNotOptimize(image.data());
    });
    // Each tuned render is followed by a plain one, outside the timed part, so that both see the
    // same state of the machine.
    state.PauseTiming();
    plain += secondsOf([&] {
      WavImage image = renderPlain(params, plainRandom);
      benchmark::DoNotOptimize(image.data());
    });
    state.ResumeTiming();
  }
  const double renders = double(state.iterations());
  state.counters["per_substep"] = benchmark::Counter(
      subSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["plain_ns"] = plain / renders / subSteps * 1e9;
  state.counters["ratio"] = tuned / plain;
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
