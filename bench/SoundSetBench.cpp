// The Sounds tab with a set of 1000 sounds, on in-memory controls: opening and listing it (the
// goal is under 100 ms), the time until every length has been rendered on the length thread, and
// the longest pass of the window's loop meanwhile, which is how long the window can be
// unresponsive while the lengths come in.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "design/Designs.h"
#include "io/SoundCode.h"
#include "platform/headless/MemoryPlatform.h"
#include "platform/headless/MemoryToolkit.h"
#include "platform/headless/ScriptedDialogs.h"
#include "synth/RandomSource.h"
#include "ui/Controls.h"
#include "ui/SoundSetPanel.h"

namespace {

using namespace chirpel;
using Clock = std::chrono::steady_clock;

constexpr int kSetSize = 1000;

// A set file of random sounds, as the window designs them, in a folder of its own.
class SetFile {
 public:
  SetFile() {
    folder_ = std::filesystem::temp_directory_path() /
              ("chirpel-set-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    PcgRandom random(11);
    std::ofstream out(path());
    out << "# a game's sounds\n";
    for (int i = 0; i < kSetSize; ++i)
      out << encodeSoundCode(randomSound(random, {}, SoundParams{})) << "\tsound " << i << "\n";
  }
  ~SetFile() { std::filesystem::remove_all(folder_); }
  std::string path() const { return (folder_ / "game.bsfset").string(); }

 private:
  std::filesystem::path folder_;
};

// The panel over in-memory controls, as the window holds it.
struct Window {
  Window() : panel(host()) { buildSetControls(toolkit); }
  SetPanelHost host() {
    return SetPanelHost{toolkit,
                        dialogs,
                        sound,
                        nullptr,
                        [](std::string) {},
                        [](const std::string&, const std::string&) {},
                        [] { return std::string(); },
                        [] { return std::string("sound"); }};
  }
  MemoryToolkit toolkit;
  ScriptedDialogs dialogs;
  RecordingSoundOutput sound;
  SoundSetPanel panel;
};

void openAndList1000Sounds(benchmark::State& state) {
  const SetFile file;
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
void allLengthsOf1000Sounds(benchmark::State& state) {
  const SetFile file;
  double worstPass = 0;
  for (auto _ : state) {
    Window window;
    const Clock::time_point start = Clock::now();
    window.panel.openFile(file.path());
    window.panel.pass();
    while (window.panel.waiting()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const Clock::time_point passStart = Clock::now();
      window.panel.pass();
      worstPass = std::max(
          worstPass, std::chrono::duration<double, std::milli>(Clock::now() - passStart).count());
    }
    window.panel.pass();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const std::vector<TableRow> rows = window.toolkit.tableRows(kSetList);
    if (rows.size() != std::size_t(kSetSize) || rows.back().cells[1] == "...")
      state.SkipWithError("a length is missing");
  }
  state.counters["worst_pass_ms"] = worstPass;
}

}  // namespace

BENCHMARK(openAndList1000Sounds)->Unit(benchmark::kMillisecond);
BENCHMARK(allLengthsOf1000Sounds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
