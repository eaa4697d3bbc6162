// The Sounds tab of SoundSetBench.cpp on the Qt controls (the offscreen platform unless one is
// set): a set of 30 000 sounds opened and listed, the window's loop while every length fills in,
// its longest pass included, and Insert in the middle of such a set. Its own executable, since it
// needs a QApplication.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>

#include "SetWindow.h"
#include "adapters/qt/QtToolkit.h"

namespace {

using namespace chirpel;
using namespace chirpel::bench;

void qtAllLengthsOfSounds(benchmark::State& state) {
  const SetFile file{int(state.range(0))};
  double longestPass = 0, listed = 0;
  for (auto _ : state) {
    SetWindow<QtToolkit> window;
    window.panel.showSounds();
    const FillTimes times = openAndFill(window, file.path());
    state.SetIterationTime(times.allMs / 1000);
    longestPass = std::max(longestPass, times.longestPassMs);
    listed = std::max(listed, times.listedMs);
  }
  state.counters["listed_ms"] = listed;
  state.counters["longest_pass_ms"] = longestPass;
}

// Insert in the middle of a set whose every name comes from one base, as soon as it is listed.
void qtInsertIntoSounds(benchmark::State& state) {
  const SetFile file{int(state.range(0)), "sound"};
  SetWindow<QtToolkit> window;
  window.panel.showSounds();
  window.panel.openFile(file.path());
  window.panel.pass();
  for (auto _ : state) state.SetIterationTime(insertInTheMiddle(window) / 1000);
}

}  // namespace

BENCHMARK(qtInsertIntoSounds)
    ->Arg(1000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(qtAllLengthsOfSounds)
    ->Arg(1000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
