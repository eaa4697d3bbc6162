#include "ui/Application.h"

#include <cstdio>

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

// The caption of the label on the slider's row, which the table puts just before it.
std::string_view sliderCaption(int slider) {
  for (std::size_t i = 1; i < kControls.size(); ++i)
    if (kControls[i].number == slider && kControls[i - 1].kind == ControlKind::kLabel)
      return kControls[i - 1].caption;
  return {};
}

// "Attack 0.42", "SuperSample 8": what the slider now shows.
std::string sliderStepLabel(int slider, const SoundParams& params) {
  std::string value;
  const Control* control = findControl(slider);
  if (control && control->binding == Binding::kFloatField) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", double(params.*control->field));
    value = text;
  } else {
    value = std::to_string(int(params.superSample));
  }
  return plainCaption(sliderCaption(slider)) + " " + value;
}

std::string waveStepLabel(const SoundParams& params) {
  const Control* list = findControl(kWaveTypeList);
  const std::string caption = plainCaption(sliderCaption(kWaveTypeList));
  if (params.waveType < 0 || std::size_t(params.waveType) >= list->items.size()) return caption;
  return caption + " " + std::string(list->items[std::size_t(params.waveType)]);
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Application::start() {
  params_ = SoundParams{};
  currentSoundCode_.clear();
  regenerateFlag_ = 1;
  Toolkit& toolkit = platform_.toolkit;
  toolkit.openWindow(kWindowTitle, kClientWidth, kClientHeight);
  buildMainWindow(toolkit);
  buildPanelControls(toolkit);
  toolkit.focusControl(kRandomButton);
  pushParamsToControls(toolkit, params_);
  if (platform_.historyFile) {
    HistoryText stored = platform_.historyFile->load();
    history_.restore(std::move(stored.steps), stored.current);
  }
  randomizeCommand(toolkit, params_, random_, 0, [this] { return platform_.clock.tickCount(); });
  recordStep("Random");
  historyChanged_ = true;
  regenerateFlag_ = 1;
}

bool Application::runPass() {
  platform_.clock.sleepMilliseconds(kPassSleepMilliseconds);
  while (const std::optional<ToolkitEvent> event = platform_.toolkit.pollEvent()) {
    if (event->source == ToolkitEvent::Source::kClose) return false;
    dispatchCommand(event->number, event->source, event->drag);
  }
  if (regenerateFlag_ > 0) regenerate();
  // The sound is on its way; the panel and the file follow.
  if (historyChanged_) publishHistory();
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

void Application::recordStep(std::string label) {
  if (history_.record(params_, std::move(label), platform_.clock.unixMilliseconds()))
    historyChanged_ = true;
}

void Application::recordSliderStep(int slider, int drag) {
  if (history_.recordSlider(slider, drag, params_, sliderStepLabel(slider, params_),
                            platform_.clock.unixMilliseconds()))
    historyChanged_ = true;
}

void Application::goToStep(const HistoryStep* step) {
  if (!step) return;
  params_ = step->params;
  pushParamsToControls(platform_.toolkit, params_);
  regenerateFlag_ = 1;
  historyChanged_ = true;
}

void Application::publishHistory() {
  historyChanged_ = false;
  Toolkit& toolkit = platform_.toolkit;
  const std::vector<HistoryStep>& steps = history_.steps();
  const int64_t now = platform_.clock.unixMilliseconds() / 1000;
  std::vector<ListRow> rows;
  rows.reserve(steps.size());
  for (const HistoryStep& step : steps) rows.push_back({step.label, stepTimeText(step.time, now)});
  toolkit.setRows(kHistoryList, rows);
  const std::optional<std::size_t> current = history_.currentIndex();
  toolkit.setListSelection(kHistoryList, current ? int(*current) : -1);
  toolkit.setControlEnabled(kUndoCommand, history_.canUndo());
  toolkit.setControlEnabled(kRedoCommand, history_.canRedo());
  if (platform_.historyFile) platform_.historyFile->save(steps, history_.currentId());
}

void Application::dispatchCommand(int number, ToolkitEvent::Source source, int drag) {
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
      recordStep("Random");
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
      recordStep(plainCaption(findControl(number)->caption));
      regenerateFlag_ = 1;
      return;
    case 12:
      mutateCommand(toolkit, params_, random_);
      recordStep("Mutate");
      regenerateFlag_ = 1;
      return;
    case 14: {
      // The current sound stays until a file has actually been read, so a cancelled or failed
      // Load loses nothing.
      std::string path;
      if (loadSoundFile(platform_.dialogs, params_, currentSoundCode_, &path)) {
        pushParamsToControls(toolkit, params_);
        recordStep("Loaded " + baseName(path));
        regenerateFlag_ = 1;
      }
      return;
    }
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
      recordStep("From clipboard");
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
      recordSliderStep(number, drag);
      regenerateFlag_ = 1;
      return;
    case kWaveTypeList:
      pullParamsFromControls(toolkit, params_);
      recordStep(waveStepLabel(params_));
      regenerateFlag_ = 1;
      return;
    case kUndoCommand:
      goToStep(history_.undo());
      return;
    case kRedoCommand:
      goToStep(history_.redo());
      return;
    case kHistoryList:
      if (!fromShortcut)
        goToStep(history_.select(std::size_t(toolkit.listSelection(kHistoryList))));
      return;
    default:
      if ((number >= 19 && number <= 41) || (number >= 43 && number <= 45)) {
        pullParamsFromControls(toolkit, params_);
        recordSliderStep(number, drag);
        regenerateFlag_ = 1;
      }
      return;
  }
}

}  // namespace chirpel
