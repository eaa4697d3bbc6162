// Export time of the longest sound the controls allow (300002 samples) to each container, at
// 44.1 kHz and, resampling included, at 48 kHz; the render itself is left out. Reported as time
// per exported second of sound.

#include <benchmark/benchmark.h>

#include <string>

#include "io/AudioExport.h"
#include "synth/Render.h"

namespace {

using namespace chirpel;

const std::vector<float>& longestSamples() {
  static const std::vector<float> samples = [] {
    SoundParams params;
    resetParams(params);
    params.waveType = 1;  // saw: a bright sound gives the encoders the most to do
    params.attack = 1.0f;
    params.sustain = 1.0f;
    params.decay = 1.0f;
    PcgRandom random(1);
    return generateSamples(params, random);
  }();
  return samples;
}

void exportLongest(benchmark::State& state) {
  ExportFormat format;
  format.container = Container(state.range(0));
  // Ogg Vorbis stores no sample format.
  if (format.container != Container::kOgg) format.sampleFormat = SampleFormat::kS24;
  format.rate = int(state.range(1));
  format.fadeMs = 50;
  const std::vector<float>& samples = longestSamples();
  std::size_t frames = 0;
  for (auto _ : state) {
    ExportedSound sound = exportSound(samples, format);
    frames = sound.frames;
    benchmark::DoNotOptimize(sound.bytes.data());
  }
  state.counters["per_second"] = benchmark::Counter(
      double(frames) / format.rate,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  std::string label(extensionOf(format.container).substr(1));
  label += " ";
  label += std::to_string(format.rate);
  state.SetLabel(label);
}

BENCHMARK(exportLongest)
    ->ArgsProduct({{int(Container::kWav), int(Container::kFlac), int(Container::kOgg)},
                   {kSampleRate, 48000}})
    ->ArgNames({"container", "rate"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
