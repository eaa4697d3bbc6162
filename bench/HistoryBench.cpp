// The edit history at its full size, 1000 steps: recording one more, building the panel's rows,
// formatting the file, writing it whole as every change does (format, then replaceFile with its
// fsync), and reading it back at start-up.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "design/Randomize.h"
#include "io/Files.h"
#include "io/HistoryFile.h"
#include "synth/RandomSource.h"
#include "ui/History.h"

namespace {

using namespace chirpel;

constexpr int kFullHistory = 1000;

// Random sounds, each made from the one before, labelled like slider edits ("Attack 0.42").
std::vector<HistoryStep> fullHistory() {
  PcgRandom random(7);
  std::vector<HistoryStep> steps(kFullHistory);
  for (int i = 0; i < kFullHistory; ++i) {
    HistoryStep& step = steps[std::size_t(i)];
    step.id = uint64_t(i + 1);
    step.parent = uint64_t(i);
    step.time = 1797929608 + i * 3;
    drawRandomSound(step.params, random);
    const FloatField& field = kFloatFields[std::size_t(i) % kFloatFieldCount];
    char label[64];
    std::snprintf(label, sizeof label, "%c%s %.2f", field.name[0] - 'a' + 'A', field.name + 1,
                  double(step.params.*field.member));
    step.label = label;
  }
  return steps;
}

void setCounters(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["per_step"] = benchmark::Counter(
      kFullHistory, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void formatFullHistory(benchmark::State& state) {
  const std::vector<HistoryStep> steps = fullHistory();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = formatHistory(steps, kFullHistory);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  setCounters(state, bytes);
}

void writeFullHistory(benchmark::State& state) {
  const std::vector<HistoryStep> steps = fullHistory();
  char folder[] = "/tmp/chirpel-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  const std::string path = std::string(folder) + "/history";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = formatHistory(steps, kFullHistory);
    bytes = text.size();
    if (!replaceFile(path, text)) {
      state.SkipWithError("cannot write the history file");
      break;
    }
  }
  std::filesystem::remove_all(folder);
  setCounters(state, bytes);
}

void parseFullHistory(benchmark::State& state) {
  const std::string text = formatHistory(fullHistory(), kFullHistory);
  for (auto _ : state) {
    const HistoryText history = parseHistory(text);
    benchmark::DoNotOptimize(history.steps.data());
  }
  setCounters(state, text.size());
}

// What an edit costs before its sound renders: one step recorded into a full history, which
// drops the oldest. The panel and the file are brought up to date only after the sound starts.
void recordIntoFullHistory(benchmark::State& state) {
  const std::vector<HistoryStep> steps = fullHistory();
  History history;
  history.restore(steps, kFullHistory);
  std::size_t next = 0;
  for (auto _ : state) {
    const HistoryStep& step = steps[next++ % steps.size()];
    benchmark::DoNotOptimize(history.record(step.params, step.label, step.time * 1000));
  }
}

// The panel's rows for a full history, as every change builds them after its sound has started:
// the labels, the times, the tool tips and the marks of new days and runs.
void rowsOfFullHistory(benchmark::State& state) {
  std::vector<HistoryStep> steps = fullHistory();
  for (std::size_t i = 0; i < steps.size(); i += 100) steps[i].runStart = true;
  const int64_t now = steps.back().time + 60;
  for (auto _ : state) {
    const std::vector<HistoryRow> rows = historyRows(steps, now);
    benchmark::DoNotOptimize(rows.data());
  }
  setCounters(state, 0);
}

BENCHMARK(recordIntoFullHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(rowsOfFullHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(formatFullHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(writeFullHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseFullHistory)->Unit(benchmark::kMicrosecond);

}  // namespace
