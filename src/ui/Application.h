#pragma once
// The program itself: start-up, the loop that drains window events, the command dispatcher and
// the render that follows every change. A command only changes the record and raises the
// regenerate flag; the loop renders once per pass, after the drain, so a burst of events costs one
// render.

#include <cstdint>
#include <string>

#include "io/HistoryFile.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/SoundOutput.h"
#include "platform/Toolkit.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"
#include "ui/History.h"

namespace chirpel {

struct Platform {
  Toolkit& toolkit;
  SoundOutput& sound;
  Clipboard& clipboard;
  Clock& clock;
  Dialogs& dialogs;
  // Where the edit history is kept between runs; none keeps it in memory only.
  HistoryFile* historyFile = nullptr;
};

class Application {
 public:
  explicit Application(Platform platform) : platform_(platform) {}

  // Opens and builds the window, focuses "&Random" and draws a first random sound, which becomes
  // the newest step behind the stored history; the first pass plays it.
  void start();
  // Sleeps 2 ms, handles every pending event, then renders and plays if the flag is up, and only
  // then shows and stores a changed history. False once the window has been asked to close; the
  // events after the close are dropped.
  bool runPass();
  // start, then passes until the close; the exit status.
  int run();

  // drag: the event's drag number, for slider events.
  void dispatchCommand(int number, ToolkitEvent::Source source, int drag = 0);

  const SoundParams& params() const { return params_; }
  const std::string& currentSoundCode() const { return currentSoundCode_; }
  int32_t regenerateFlag() const { return regenerateFlag_; }
  const History& history() const { return history_; }

 private:
  void regenerate();
  // After a command that may have changed the record: a step, when it did.
  void recordStep(std::string label);
  void recordSliderStep(int slider, int drag);
  // Undo, Redo and a click in the history list: the step's record goes back into the controls.
  void goToStep(const HistoryStep* step);
  void publishHistory();

  Platform platform_;
  SoundParams params_{};
  PcgRandom random_;
  std::string currentSoundCode_;
  int32_t regenerateFlag_ = 0;
  History history_;
  bool historyChanged_ = false;
};

}  // namespace chirpel
