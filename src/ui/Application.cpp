#include "ui/Application.h"

#include "design/Presets.h"
#include "io/SoundCode.h"
#include "io/SoundFiles.h"
#include "synth/Render.h"
#include "ui/Controls.h"
#include "ui/DesignCommands.h"

namespace chirpel {

namespace {

constexpr int kSoundSlot = 0;
constexpr int kPlayVolume = 60;
constexpr int kPassSleepMilliseconds = 2;

// Commands and the controls they focus.
constexpr int kRandomButton = 3;
constexpr int kLoadButton = 14;
constexpr int kCoinButton = 5;

}  // namespace

void Application::start() {
  params_ = SoundParams{};
  currentSoundCode_.clear();
  regenerateFlag_ = 1;
  Toolkit& toolkit = platform_.toolkit;
  toolkit.openWindow(kWindowTitle, kClientWidth, kClientHeight);
  buildMainWindow(toolkit);
  toolkit.focusControl(kRandomButton);
  pushParamsToControls(toolkit, params_);
  randomizeCommand(toolkit, params_, random_, 0, [this] { return platform_.clock.tickCount(); });
  regenerateFlag_ = 1;
}

bool Application::runPass() {
  platform_.clock.sleepMilliseconds(kPassSleepMilliseconds);
  while (const std::optional<ToolkitEvent> event = platform_.toolkit.pollEvent()) {
    if (event->source == ToolkitEvent::Source::kClose) return false;
    dispatchCommand(event->number, event->source);
  }
  if (regenerateFlag_ > 0) regenerate();
  return true;
}

int Application::run() {
  start();
  while (runPass()) {
  }
  return 0;
}

void Application::regenerate() {
  SoundOutput& sound = platform_.sound;
  currentSoundCode_ = encodeSoundCode(params_);
  renderSound(currentSoundCode_, kSoundSlot, "", params_, random_, sound);
  sound.setSlotVolume(kSoundSlot, kPlayVolume);
  sound.stopSlot(kSoundSlot);
  sound.playSlotOnce(kSoundSlot);
  regenerateFlag_ = 0;
}

void Application::dispatchCommand(int number, ToolkitEvent::Source source) {
  Toolkit& toolkit = platform_.toolkit;
  const bool fromShortcut = source == ToolkitEvent::Source::kShortcut;
  switch (number) {
    case 0:
      toolkit.focusControl(kRandomButton);
      return;
    case 1:
      toolkit.focusControl(kLoadButton);
      return;
    case 2:
      toolkit.focusControl(kCoinButton);
      return;
    case 3:
      randomizeCommand(toolkit, params_, random_, 0,
                       [this] { return platform_.clock.tickCount(); });
      regenerateFlag_ = 1;
      return;
    case 4:
      platform_.sound.stopSlot(kSoundSlot);
      platform_.sound.playSlotOnce(kSoundSlot);
      return;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      presetCommand(toolkit, params_, random_, kPresets[std::size_t(number - 5)]);
      regenerateFlag_ = 1;
      return;
    case 12:
      mutateCommand(toolkit, params_, random_);
      regenerateFlag_ = 1;
      return;
    case 14:
      // The current sound stays until a file has actually been read, so a cancelled or failed
      // Load loses nothing.
      if (loadSoundFile(platform_.dialogs, params_, currentSoundCode_)) {
        pushParamsToControls(toolkit, params_);
        regenerateFlag_ = 1;
      }
      return;
    case 15:
      saveSoundFile(
          platform_.dialogs,
          askSaveFileName(platform_.dialogs, "Save sound", kSoundTypeName, kSoundExtension),
          currentSoundCode_);
      return;
    case 16:
      saveWaveFile(platform_.dialogs, currentSoundCode_, kSoundSlot, params_, random_,
                   platform_.sound);
      return;
    case 17:
      currentSoundCode_ = platform_.clipboard.readClipboardText();
      params_ = decodeSoundCode(currentSoundCode_);
      pushParamsToControls(toolkit, params_);
      regenerateFlag_ = 1;
      return;
    case 18:
      platform_.clipboard.writeClipboardText(currentSoundCode_);
      return;
    case 42:
      // Key T only focuses the wave list; the "LPF Freq:" slider shares the number.
      if (fromShortcut) {
        toolkit.focusControl(kWaveTypeList);
        return;
      }
      pullParamsFromControls(toolkit, params_);
      regenerateFlag_ = 1;
      return;
    default:
      if ((number >= 19 && number <= 41) || (number >= 43 && number <= 45)) {
        pullParamsFromControls(toolkit, params_);
        regenerateFlag_ = 1;
      }
      return;
  }
}

}  // namespace chirpel
