#pragma once
// The program itself: start-up, the loop that drains window events, the command dispatcher and
// the render that follows every change. A command only changes the record and raises the
// regenerate flag; the loop renders once per pass, after the drain, so a burst of events costs one
// render.

#include <cstdint>
#include <string>

#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/SoundOutput.h"
#include "platform/Toolkit.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"

namespace chirpel {

struct Platform {
  Toolkit& toolkit;
  SoundOutput& sound;
  Clipboard& clipboard;
  Clock& clock;
  Dialogs& dialogs;
};

class Application {
 public:
  explicit Application(Platform platform) : platform_(platform) {}

  // Opens and builds the window, focuses "&Random" and draws a first random sound; the first pass
  // plays it.
  void start();
  // Sleeps 2 ms, handles every pending event, then renders and plays if the flag is up. False
  // once the window has been asked to close; the events after the close are dropped.
  bool runPass();
  // start, then passes until the close; the exit status.
  int run();

  void dispatchCommand(int number, ToolkitEvent::Source source);

  const SoundParams& params() const { return params_; }
  const std::string& currentSoundCode() const { return currentSoundCode_; }
  int32_t regenerateFlag() const { return regenerateFlag_; }

 private:
  void regenerate();

  Platform platform_;
  SoundParams params_{};
  PcgRandom random_;
  std::string currentSoundCode_;
  int32_t regenerateFlag_ = 0;
};

}  // namespace chirpel
