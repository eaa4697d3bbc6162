// The waveform view's work after every render, for the longest sound an image holds (383977
// samples) at the window's 716 x 252: the model alone, painting alone, both from the rendered
// image as the window does them, and the repaint of one playhead move. Its own executable, since
// it needs a QApplication (on the offscreen platform unless one is set).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QRegion>
#include <cmath>

#include "adapters/qt/WaveformView.h"
#include "synth/Render.h"

namespace {

using namespace chirpel;

constexpr int kWidth = 716;
constexpr int kHeight = 252;

// A falling sweep under a decaying envelope, through the renderer's own trimming and scaling.
const WavImage& longestImage() {
  static const WavImage image = [] {
    std::vector<float> samples(kMaxKeptSamples);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double t = double(i) / double(samples.size());
      phase += 0.002 + 0.05 * (1.0 - t);
      samples[i] = float(std::sin(phase) * (1.0 - 0.9 * t));
    }
    return buildWavImage(samples);
  }();
  return image;
}

void waveformModel(benchmark::State& state) {
  const std::vector<int16_t> samples = wavImageSamples(longestImage());
  Waveform waveform;
  for (auto _ : state) {
    computeWaveform(samples, kWidth, waveform);
    benchmark::DoNotOptimize(waveform.columns.data());
  }
  state.counters["samples"] = double(samples.size());
}

void waveformPaint(benchmark::State& state) {
  WaveformView view;
  view.resize(kWidth, kHeight);
  view.setWavImage(longestImage());
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

// What the window does after a render: the samples out of the image, the model, a full paint.
void waveformImageToPixels(benchmark::State& state) {
  WaveformView view;
  view.resize(kWidth, kHeight);
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.setWavImage(longestImage());
    view.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

// A playhead step while the sound plays: the two columns it leaves and enters.
void waveformPlayheadStep(benchmark::State& state) {
  WaveformView view;
  view.resize(kWidth, kHeight);
  view.setWavImage(longestImage());
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  const QRect plot = view.plotRect();
  std::size_t sample = 0;
  int x = 0;
  for (auto _ : state) {
    sample = (sample + 1024) % kMaxKeptSamples;
    view.setPlayhead(sample);
    const int next = *view.waveform().columnOf(sample);
    QRegion strips(QRect(x, plot.top(), 1, plot.height()));
    strips += QRect(next, plot.top(), 1, plot.height());
    view.render(&image, QPoint(), strips);
    x = next;
    benchmark::DoNotOptimize(image.constBits());
  }
}

BENCHMARK(waveformModel)->Unit(benchmark::kMicrosecond);
BENCHMARK(waveformPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(waveformImageToPixels)->Unit(benchmark::kMicrosecond);
BENCHMARK(waveformPlayheadStep)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
