#pragma once
// What the Sounds tab benchmarks share: a set file of random sounds, the panel over a toolkit as
// the window holds it, and the window's loop while the lengths come in.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "design/Designs.h"
#include "io/SoundCode.h"
#include "synth/RandomSource.h"
#include "ui/Controls.h"
#include "ui/SoundSetPanel.h"

namespace chirpel::bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A set file of random sounds, as the window designs them, in a folder of its own: named
// "sound 0", "sound 1"..., or all after one base, as repeated adds name them ("coin", "coin 2"...).
class SetFile {
 public:
  explicit SetFile(int size, const std::string& base = {}) {
    folder_ = std::filesystem::temp_directory_path() /
              ("chirpel-set-bench-" + std::to_string(::getpid()) + "-" + std::to_string(size));
    std::filesystem::create_directories(folder_);
    PcgRandom random(11);
    std::ofstream out(path());
    out << "# a game's sounds\n";
    for (int i = 0; i < size; ++i) {
      out << encodeSoundCode(randomSound(random, {}, SoundParams{})) << "\t";
      if (base.empty())
        out << "sound " << i << "\n";
      else
        out << base << (i == 0 ? std::string() : " " + std::to_string(i + 1)) << "\n";
    }
  }
  ~SetFile() { std::filesystem::remove_all(folder_); }
  std::string path() const { return (folder_ / "game.bsfset").string(); }

 private:
  std::filesystem::path folder_;
};

// The panel over a toolkit whose Sounds tab is built, as the window holds it.
template <typename ToolkitType>
struct SetWindow {
  SetWindow() : panel(host()) {
    toolkit.openWindow(kWindowTitle, kClientWidth, kClientHeight);
    buildSetControls(toolkit);
  }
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
  ToolkitType toolkit;
  ScriptedDialogs dialogs;
  RecordingSoundOutput sound;
  SoundSetPanel panel;
};

struct FillTimes {
  double listedMs = 0;  // from the start of the open until its first pass is done
  double allMs = 0;     // until the last length is shown
  double longestPassMs = 0;
};

// Opens the set and runs the window's loop until every length is in: a pass, with the toolkit's
// own events (Qt's repaints) handled in it, after each 50 ms timed wake.
template <typename ToolkitType>
FillTimes openAndFill(SetWindow<ToolkitType>& window, const std::string& path) {
  FillTimes times;
  const Clock::time_point start = Clock::now();
  window.panel.openFile(path);
  window.panel.pass();
  while (window.toolkit.pollEvent()) {
  }
  times.listedMs = millisecondsSince(start);
  times.longestPassMs = times.listedMs;
  while (window.panel.waiting()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Clock::time_point passStart = Clock::now();
    window.panel.pass();
    while (window.toolkit.pollEvent()) {
    }
    times.longestPassMs = std::max(times.longestPassMs, millisecondsSince(passStart));
  }
  times.allMs = millisecondsSince(start);
  return times;
}

// Insert in the list, as the user presses it on a chosen row in the middle of the set (its rename
// box cancelled), until the list shows the new row; milliseconds.
template <typename ToolkitType>
double insertInTheMiddle(SetWindow<ToolkitType>& window) {
  window.toolkit.setListSelection(kSetList, int(window.panel.set().size() / 2));
  const Clock::time_point start = Clock::now();
  window.panel.handle(ToolkitEvent{ToolkitEvent::Source::kShortcut, kFirstSetButton});
  window.panel.pass();
  while (window.toolkit.pollEvent()) {
  }
  return millisecondsSince(start);
}

}  // namespace chirpel::bench
