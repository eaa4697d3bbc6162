// A long session of the headless application: twenty thousand mixed commands, with the history
// kept in a file and Save Wav writing into a folder of the test's own. The process's resident
// memory, open file descriptors and threads, read from /proc/self, must stay flat once the first
// thousand commands have warmed everything up. Its own executable, so that nothing else in the
// process moves the figures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/MemoryToolkit.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "adapters/headless/SilentSoundOutput.h"
#include "io/HistoryFile.h"
#include "io/SoundCode.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

struct ProcessFigures {
  long residentKiB = 0;
  int descriptors = 0;
  int threads = 0;
};

ProcessFigures readFigures() {
  ProcessFigures figures;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> figures.residentKiB;
    if (key == "Threads:") status >> figures.threads;
  }
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++figures.descriptors;
  return figures;
}

TEST(Soak, TwentyThousandCommandsLeaveMemoryDescriptorsAndThreadsFlat) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("chirpel-soak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string wav = (dir / "soak.wav").string();

  MemoryToolkit toolkit;
  SilentSoundOutput sound;
  MemoryClipboard clipboard;
  ManualClock clock;
  clock.step = 37;
  ScriptedDialogs dialogs;
  HistoryFile history((dir / "state" / "history").string(), [](const std::string&) {});
  Application app({toolkit, sound, clipboard, clock, dialogs, &history});
  app.start();
  ASSERT_TRUE(app.runPass());

  SoundParams pasted;
  resetParams(pasted);
  const std::string pastedCode = encodeSoundCode(pasted);
  constexpr int kCommands = 20000;
  constexpr int kPerPass = 10;
  constexpr int kWarmUp = 1000;
  std::vector<ProcessFigures> figures;  // after the warm-up, every thousand commands
  for (int command = 0; command < kCommands; ++command) {
    switch (command % 25) {
      case 0:
        toolkit.pressKey('R');
        break;
      case 1:
      case 2:
      case 3:
        toolkit.setSliderPosition(23 + command % 23, (command * 7) % 201 - 100);
        toolkit.postEvent({ToolkitEvent::Source::kControl, 23 + command % 23, command % 3});
        break;
      case 4:
        toolkit.pressKey("NAEUHJB"[command / 25 % 7]);
        break;
      case 5:
      case 6:
        toolkit.pressKey('M');
        break;
      case 7:
        clipboard.text = command % 2 ? pastedCode : "not a code at all";
        toolkit.pressKey('O');
        break;
      case 8:
        toolkit.pressKey('Z', KeyModifiers::kCtrl);
        break;
      case 9:
        toolkit.pressKey('Y', KeyModifiers::kCtrl);
        break;
      case 10:
        // Save Wav over the same file; the dialogs' own record of what they showed is the test
        // double's, not the program's, and is cleared.
        dialogs.shown.clear();
        dialogs.paths = {wav};
        dialogs.answers = {true};
        toolkit.pressKey('W');
        break;
      case 11:
        toolkit.pressKey('P');
        break;
      default:
        toolkit.setSliderPosition(24, command % 201 - 100);
        toolkit.postEvent({ToolkitEvent::Source::kControl, 24});
        break;
    }
    if (command % kPerPass == kPerPass - 1) {
      ASSERT_TRUE(app.runPass());
    }
    if (command + 1 >= kWarmUp && (command + 1) % 1000 == 0) {
      history.flush();
      figures.push_back(readFigures());
    }
  }
  history.flush();
  std::filesystem::remove_all(dir);

  ASSERT_GE(figures.size(), 10u);
  const ProcessFigures& warm = figures.front();
  long highestFirstHalf = 0;
  for (std::size_t i = 0; i < figures.size() / 2; ++i)
    highestFirstHalf = std::max(highestFirstHalf, figures[i].residentKiB);
  std::printf(
      "resident memory after %d commands: %ld KiB, highest up to %d: %ld KiB, at the "
      "end: %ld KiB; descriptors %d -> %d; threads %d -> %d\n",
      kWarmUp, warm.residentKiB, kCommands / 2, highestFirstHalf, figures.back().residentKiB,
      warm.descriptors, figures.back().descriptors, warm.threads, figures.back().threads);
  for (std::size_t i = 0; i < figures.size(); ++i) {
    EXPECT_EQ(figures[i].descriptors, warm.descriptors) << "after " << kWarmUp + 1000 * i;
    EXPECT_EQ(figures[i].threads, warm.threads) << "after " << kWarmUp + 1000 * i;
  }
  // The sounds differ in length, so the heap's high water moves with the longest one yet; what
  // must not happen is a climb that goes on through the second half.
  EXPECT_LE(figures.back().residentKiB, highestFirstHalf + 1024);
}

}  // namespace
}  // namespace chirpel
