// The Sounds tab with a set of 1000 and of 30 000 sounds (4 MB), on in-memory controls: opening
// and listing it (the goal is under 100 ms), the time until every length has been rendered on the
// length threads, and the longest pass of the window's loop meanwhile, which is how long the
// window can be unresponsive while the lengths come in. The same on the Qt controls is in
// SoundsTabQtBench.cpp. Opening is also timed for 450 000 sounds (60 MB), near the 64 MiB a set
// file may have.

#include <benchmark/benchmark.h>

#include <memory>

#include "SetWindow.h"
#include "adapters/headless/MemoryToolkit.h"

namespace {

using namespace chirpel;
using namespace chirpel::bench;

using Window = SetWindow<MemoryToolkit>;

void openAndListSounds(benchmark::State& state) {
  const SetFile file(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<Window>();
    state.ResumeTiming();
    window->panel.openFile(file.path());
    window->panel.pass();
    benchmark::DoNotOptimize(window->toolkit.tableRows(kSetList).size());
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
}

// The loop of the window while the lengths come in: a pass every 50 ms as its timed wake, timed.
void allLengthsOfSounds(benchmark::State& state) {
  const std::size_t size = std::size_t(state.range(0));
  const SetFile file{int(size)};
  double longestPass = 0, listed = 0;
  for (auto _ : state) {
    Window window;
    const FillTimes times = openAndFill(window, file.path());
    state.SetIterationTime(times.allMs / 1000);
    longestPass = std::max(longestPass, times.longestPassMs);
    listed = std::max(listed, times.listedMs);
    const std::vector<TableRow> rows = window.toolkit.tableRows(kSetList);
    if (rows.size() != size || rows.back().cells[1] == "...")
      state.SkipWithError("a length is missing");
  }
  state.counters["listed_ms"] = listed;
  state.counters["longest_pass_ms"] = longestPass;
}

// Insert on a set whose every name is taken from one base ("sound", "sound 2"...), as soon as
// it is listed, the lengths coming in meanwhile.
void insertIntoSounds(benchmark::State& state) {
  const SetFile file{int(state.range(0)), "sound"};
  Window window;
  window.panel.openFile(file.path());
  window.panel.pass();
  for (auto _ : state) state.SetIterationTime(insertInTheMiddle(window) / 1000);
}

}  // namespace

BENCHMARK(openAndListSounds)->Arg(1000)->Arg(30000)->Arg(450000)->Unit(benchmark::kMillisecond);
BENCHMARK(insertIntoSounds)
    ->Arg(1000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(allLengthsOfSounds)
    ->Arg(1000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
