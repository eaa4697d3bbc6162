#include "ui/Application.h"

#include <cstdio>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "design/Designs.h"
#include "design/Presets.h"
#include "io/Paths.h"
#include "io/SoundCode.h"
#include "io/SoundSet.h"
#include "synth/Render.h"
#include "ui/Controls.h"
#include "ui/Links.h"
#include "ui/Readouts.h"
#include "ui/RenderSound.h"
#include "ui/SoundFiles.h"
#include "ui/Waveform.h"

namespace chirpel {

namespace {

// The window's own sound lives in this one slot: regenerate loads and plays it, Play starts it
// again and showState asks it for the playhead, so all of them must name the same slot.
constexpr int kSoundSlot = 0;
constexpr int kPlayVolume = 60;
// While a sound plays its playhead is moved this often: a display's frame. The device hands out
// positions in blocks of about 23 ms, so a shorter wait shows nothing more.
constexpr int kPlayheadFrameMilliseconds = 16;
// While the set's lengths are rendered, the list takes in those that came this often.
constexpr int kLengthsMilliseconds = 50;

// "Attack 0.42", "SuperSample 8": what the slider now shows.
std::string sliderStepLabel(int slider, const SoundParams& params) {
  // The slider must be a number the control tables hold, since findControl's result is used
  // without a null test.
  return plainCaption(rowCaption(slider)) + " " + readoutText(*findControl(slider), params);
}

// An index outside the list's items, a negative one included, gives the caption alone instead of
// reading past the names.
std::string waveStepLabel(const SoundParams& params) {
  const Control* list = findControl(kWaveTypeList);
  const std::string caption = plainCaption(rowCaption(kWaveTypeList));
  if (params.waveType < 0 || std::size_t(params.waveType) >= list->items.size()) return caption;
  return caption + " " + std::string(list->items[std::size_t(params.waveType)]);
}

// Blanks and line ends around dropped text go; a code is what is left.
std::string_view trimmed(std::string_view text) {
  // The result is a view into the caller's text, so that text must outlive it. For " \tabc\n"
  // first is 2 and the last kept character is at 4, which makes the length 3.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A file name for the sound, after what made it: "coin.wav", "attack-0.42.wav", and for a loaded
// file its own name: "boom.wav".
std::string soundFileName(std::string_view label) {
  constexpr std::string_view kLoaded = "Loaded ";
  std::string name;
  if (label.starts_with(kLoaded)) {
    std::string_view file = label.substr(kLoaded.size());
    // A dot in front is part of the name, not the start of an extension: "boom.bsf" becomes
    // "boom", but ".bsf" stays whole.
    if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos && dot > 0)
      file = file.substr(0, dot);
    name = file;
  } else {
    // Capitals become small letters, and a run of other characters becomes one hyphen, never at
    // the front: "Attack 0.42" gives "attack-0.42". Hyphens left at the end are taken off after
    // the loop.
    for (const char c : label) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
      if (c >= 'A' && c <= 'Z')
        name += char(c - 'A' + 'a');
      else if (plain)
        name += c;
      else if (!name.empty() && name.back() != '-')
        name += '-';
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
  }
  // An empty label, which showState passes when there is no current step, ends up here too and
  // gives "sound.wav".
  if (name.empty() || name == "." || name == "..") name = "sound";
  // A slash would turn the name into a path through a folder.
  for (char& c : name)
    if (c == '/') c = '-';
  name += ".wav";
  return name;
}

// The record field a lock keeps: its index among the lockable fields.
std::optional<std::size_t> lockedField(const Control& lock) {
  // Goes from the lock to the control it targets, and from that control's binding to a record
  // field. Float fields are found by comparing member pointers with kFloatFields. Without a match
  // there is no index, and toggleLock then does nothing.
  const Control* target = findControl(lock.target);
  if (!target) return std::nullopt;
  if (target->binding == Binding::kWaveType) return FieldLocks::indexOf("waveType");
  if (target->binding == Binding::kSuperSample) return FieldLocks::indexOf("superSample");
  for (const FloatField& field : kFloatFields)
    if (field.member == target->field) return FieldLocks::indexOf(field.name);
  return std::nullopt;
}

// The window manager's close, or Ctrl+Q, which does the same.
bool closesWindow(const ToolkitEvent& event) {
  return event.source == ToolkitEvent::Source::kClose ||
         (event.source == ToolkitEvent::Source::kShortcut && event.number == kCloseCommand);
}

constexpr std::string_view kNoDevice = "No sound device: sounds are not played";

// what: "Clipboard text", "The text of boom.bsf".
std::string notACode(std::string_view what) {
  // Goes to the status line only; the history step keeps its short label, such as "From
  // clipboard".
  std::string message(what);
  message += " is not a sound code; it was read as one anyway. Undo brings back the previous sound";
  return message;
}

}  // namespace

Application::Application(Platform platform)
    : platform_(platform),
      setPanel_(SetPanelHost{
          platform_.toolkit, platform_.dialogs, platform_.sound, platform_.setStates,
          [this](std::string message) { say(std::move(message)); },
          [this](const std::string& code, const std::string& name) {
            currentSoundCode_ = code;
            params_ = decodeSoundCode(code);
            pushParamsToControls(platform_.toolkit, params_);
            takeStep("Opened " + name);
            entryStep_ = history_.currentId();
          },
          [this] { return encodeSoundCode(params_); }, [this] { return currentBase(); },
          platform_.exported,
          [this](std::function<void(const std::string&)> then) { awaitSave(std::move(then)); }}) {}

std::string Application::currentBase() const {
  std::string base = soundOrigin(history_);
  if (!base.empty()) return base;
  const std::optional<std::size_t> current = history_.currentIndex();
  // The label is compared as text: rewording the "Random" step elsewhere would change the names
  // suggested here and in addRowToSet.
  if (current && history_.steps()[*current].label == "Random") return "random";
  return "sound";
}

// The row counts in the list as last published, which rowSteps_ mirrors. A row out of range or a
// mark without a step adds nothing. The name comes from that row's own step, not from the current
// one.
void Application::addRowToSet(int row) {
  if (row < 0 || std::size_t(row) >= rowSteps_.size() || !rowSteps_[std::size_t(row)]) return;
  const std::size_t index = *rowSteps_[std::size_t(row)];
  const HistoryStep& step = history_.steps()[index];
  std::string base = soundOrigin(history_, index);
  if (base.empty()) base = step.label == "Random" ? "random" : "sound";
  setPanel_.addSound(encodeSoundCode(step.params), base);
}

void Application::leaveEntry() {
  if (const std::optional<std::string> entry = setPanel_.leaveEntry())
    say(status_ + "; " + *entry + " keeps its sound");
}

bool Application::inEntrySteps() const {
  std::unordered_map<uint64_t, uint64_t> parents;
  for (const HistoryStep& step : history_.steps()) parents.emplace(step.id, step.parent);
  for (uint64_t id = history_.currentId(); id != 0;) {
    if (id == entryStep_) return true;
    const auto found = parents.find(id);
    if (found == parents.end()) return false;
    id = found->second;
  }
  return false;
}

void Application::start(const std::string& openPath) {
  params_ = SoundParams{};
  currentSoundCode_.clear();
  regenerateFlag_ = 1;
  Toolkit& toolkit = platform_.toolkit;
  toolkit.openWindow(kWindowTitle, kClientWidth, kClientHeight);
  buildMainWindow(toolkit);
  buildPanelControls(toolkit);
  buildSetControls(toolkit);
  if (!platform_.linkPage.empty()) buildLinkControls(toolkit);
  toolkit.focusControl(buttonFor(Action::kRandom)->number);
  toolkit.setDropFilter(&Application::canLoadDrop);
  pushParamsToControls(toolkit, params_);
  if (platform_.historyFile) {
    HistoryText stored = platform_.historyFile->load();
    history_.restore(std::move(stored.steps), stored.current);
  }
  historyChanged_ = true;
  regenerateFlag_ = 1;
  // A set opens beside the random first sound; a sound file takes its place, and if it cannot be
  // read, its error box has been shown and the start goes on as usual.
  const bool openSet = isSetPath(openPath);
  if (!openPath.empty() && !openSet) {
    setPanel_.start({});
    reseed();
    if (takeLoaded(loadSoundFileAt(platform_.dialogs, openPath, params_, currentSoundCode_))) {
      if (!platform_.sound.hasDevice()) say(std::string(kNoDevice));
      return;
    }
  }
  reseed();
  params_ = randomSound(random_, {}, params_);
  pushParamsToControls(toolkit, params_);
  takeStep("Random", platform_.sound.hasDevice() ? "Random" : std::string(kNoDevice));
  if (openPath.empty() || openSet) setPanel_.start(openSet ? openPath : std::string());
}

bool Application::takeLoaded(const LoadedFile& loaded) {
  if (loaded.cancelled)
    say(platform_.dialogs.opensFilesLater() ? "Choose the sound file to load" : "Cancelled");
  if (!loaded) {
    // The error box has said why; the status line no longer tells of an earlier success.
    if (!loaded.path.empty()) say("Could not load " + fileName(loaded.path));
    return false;
  }
  lastFolder_ = absoluteFolderOf(loaded.path);
  pushParamsToControls(platform_.toolkit, params_);
  const std::string name = fileName(loaded.path);
  takeStep("Loaded " + name,
           loaded.wellFormed ? "Loaded " + name : notACode("The text of " + name));
  leaveEntry();
  return true;
}

bool Application::canLoadDrop(const Drop& dropped) {
  if (!dropped.file.empty()) {
    const std::string extension = fileExtension(dropped.file);
    return extension == kSoundExtension || isSetPath(dropped.file) ||
           isTaggedAudioPath(dropped.file);
  }
  return isWellFormedSoundCode(trimmed(dropped.text));
}

void Application::takeDrop() {
  const Drop dropped = platform_.toolkit.takeDrop();
  if (!canLoadDrop(dropped)) {
    say("Nothing to load: drop a .bsf or .bsfset file or a sound code");
    return;
  }
  if (isSetPath(dropped.file)) {
    if (setPanel_.openFile(dropped.file)) setPanel_.showSounds();
    return;
  }
  if (!dropped.file.empty()) {
    takeLoaded(loadSoundFileAt(platform_.dialogs, dropped.file, params_, currentSoundCode_));
    return;
  }
  currentSoundCode_ = std::string(trimmed(dropped.text));
  params_ = decodeSoundCode(currentSoundCode_);
  pushParamsToControls(platform_.toolkit, params_);
  takeStep("Dropped code");
  leaveEntry();
}

bool Application::runPass() {
  // A save dialog that answers later (a browser's picker) has answered: the save it held goes on.
  if (const std::optional<std::string> chosen = platform_.dialogs.takeSaveChoice())
    takeSaveChoice(*chosen);
  while (const std::optional<ToolkitEvent> event = platform_.toolkit.pollEvent()) {
    if (closesWindow(*event)) {
      // The set's last change goes into the state file before the window goes, also one made
      // in this drain and not yet rendered.
      if (regenerateFlag_ > 0) setPanel_.soundChanged(encodeSoundCode(params_));
      const bool now = event->source == ToolkitEvent::Source::kClose && event->number == kCloseNow;
      if (!now && !setPanel_.mayClose()) continue;
      // So do the steps of this drain: a burst of presses the close came right behind.
      if (historyChanged_) publishHistory();
      setPanel_.pass();
      return false;
    }
    dispatchEvent(*event);
  }
  if (regenerateFlag_ > 0) {
    regenerate();
    setPanel_.soundChanged(currentSoundCode_);
  }
  // The sound is on its way; what the window shows of it follows.
  if (historyChanged_) publishHistory();
  setPanel_.pass();
  showState();
  return true;
}

void Application::dispatchEvent(const ToolkitEvent& event) {
  // An edit not yet rendered reaches the open entry before a command can make a new sound.
  if (regenerateFlag_ > 0 && setPanel_.openEntry())
    setPanel_.soundChanged(encodeSoundCode(params_));
  if (event.source == ToolkitEvent::Source::kMenu) {
    if (event.number == kAddToSetCommand) addRowToSet(event.row);
    return;
  }
  if (setPanel_.handle(event)) return;
  dispatchCommand(event.number, event.source, event.drag);
}

void Application::takeRendered(RenderedSound sound) {
  heard_ = std::move(sound);
  heardFresh_ = true;
}

// Only the last message of a pass is seen, since the text reaches the window in showState.
void Application::say(std::string message) {
  status_ = std::move(message);
  statusChanged_ = true;
}

void Application::showState() {
  Toolkit& toolkit = platform_.toolkit;
  if (!shownParams_ || *shownParams_ != params_) {
    shownParams_ = params_;
    const std::map<int, std::string> tips = readoutToolTips(params_);
    const std::map<int, std::string> descriptions = sliderDescriptions(params_);
    for (const Control& readout : kPanelControls) {
      if (readout.kind != ControlKind::kReadout) continue;
      toolkit.setControlText(readout.number, readoutText(*findControl(readout.target), params_));
      toolkit.setToolTip(readout.number, tips.at(readout.target));
      // A screen reader hears the value on the slider itself, and all the tip says on the
      // readout, whose name no longer is its text.
      toolkit.setAccessibleDescription(readout.target, descriptions.at(readout.target));
      toolkit.setAccessibleDescription(readout.number, tips.at(readout.target));
    }
  }
  if (heardFresh_) {
    heardFresh_ = false;
    toolkit.showWaveform(kWaveformView, heard_.samples);
    const std::optional<std::size_t> current = history_.currentIndex();
    toolkit.setDragFile(kWaveformView,
                        soundFileName(current ? history_.steps()[*current].label : ""),
                        heard_.image);
  }
  const std::optional<std::size_t> playhead = platform_.sound.playPosition(kSoundSlot);
  if (playhead != shownPlayhead_) {
    shownPlayhead_ = playhead;
    toolkit.setPlayhead(kWaveformView, playhead);
  }
  if (statusChanged_) {
    statusChanged_ = false;
    toolkit.setControlText(kStatusLine, status_);
  }
}

int Application::run(const std::string& openPath) {
  start(openPath);
  while (runPass()) platform_.toolkit.waitForEvent(wakeAfter());
  return 0;
}

// The playhead is tested first because its wait is the shorter one: if lengths are coming in as
// well, passes every 16 ms serve both.
std::optional<int> Application::wakeAfter() const {
  // A playhead shown means a sound is playing, and it is taken away when the sound ends; then
  // nothing moves until the user acts.
  if (shownPlayhead_) return kPlayheadFrameMilliseconds;
  // Lengths of the set's sounds are coming in, to be filled into its list.
  if (setPanel_.waiting()) return kLengthsMilliseconds;
  return std::nullopt;
}

// Presses come faster than the tick count when a key is held or a burst is drained in one pass;
// seeded again with the same tick, each would draw the sound before it, and record no step.
void Application::reseed() {
  const uint32_t tick = platform_.clock.tickCount();
  if (seedTick_ == tick) return;
  seedTick_ = tick;
  random_.seed(tick);
}

void Application::regenerate() {
  SoundOutput& sound = platform_.sound;
  // The code is what the set, the clipboard and Save take; the render takes the record itself.
  currentSoundCode_ = encodeSoundCode(params_);
  takeRendered(renderSound(params_, kSoundSlot, "", random_, sound));
  sound.setSlotVolume(kSoundSlot, kPlayVolume);
  sound.stopSlot(kSoundSlot);
  sound.playSlotOnce(kSoundSlot);
  regenerateFlag_ = 0;
}

// Call it after the controls have been pushed, or the history would keep values the controls
// cannot hold. Slider 0 means an ordinary step; any other number goes to recordSlider with its
// drag.
void Application::takeStep(const std::string& label, const std::string& message, int slider,
                           int drag) {
  const int64_t now = platform_.clock.unixMilliseconds();
  const bool recorded = slider ? history_.recordSlider(slider, drag, params_, label, now)
                               : history_.record(params_, label, now);
  if (recorded) historyChanged_ = true;
  // The message and the render come even if no step was recorded, so pressing the same preset or
  // choosing the same wave is still answered with a sound.
  say(message);
  regenerateFlag_ = 1;
}

void Application::takeStep(const std::string& label) {
  takeStep(label, label);
}

// Reads all the bound controls, not just the one that moved. A choice in the wave list is an
// ordinary step, while a slider passes on its drag number so that the history can join the moves
// of one drag.
void Application::takeControls(int slider, int drag) {
  pullParamsFromControls(platform_.toolkit, params_);
  if (slider == kWaveTypeList) {
    takeStep(waveStepLabel(params_));
    return;
  }
  const std::string label = sliderStepLabel(slider, params_);
  takeStep(label, label, slider, drag);
}

void Application::goToStep(const HistoryStep* step, const char* how) {
  if (!step) return;
  say(how + step->label);
  params_ = step->params;
  pushParamsToControls(platform_.toolkit, params_);
  regenerateFlag_ = 1;
  historyChanged_ = true;
  if (setPanel_.openEntry() && !inEntrySteps()) leaveEntry();
}

// Fills rowSteps_ and rows side by side, so that a row number from the list leads back to its
// step. The list can hold marks between steps, so row numbers and step indexes differ.
void Application::publishHistory() {
  historyChanged_ = false;
  Toolkit& toolkit = platform_.toolkit;
  const std::vector<HistoryStep>& steps = history_.steps();
  // The clock gives milliseconds and historyRows is given whole seconds: 90500 becomes 90.
  const int64_t now = platform_.clock.unixMilliseconds() / 1000;
  std::vector<ListRow> rows;
  rowSteps_.clear();
  const std::optional<std::size_t> current = history_.currentIndex();
  int currentRow = -1;
  for (HistoryRow& row : historyRows(steps, now)) {
    // Row.step is tested on its own first, because two empty optionals compare equal: without a
    // current step every mark would count as the current row. If no row matches, -1 is passed on.
    if (row.step && row.step == current) currentRow = int(rows.size());
    rowSteps_.push_back(row.step);
    rows.push_back(std::move(row.row));
  }
  toolkit.setRows(kHistoryList, rows);
  toolkit.setListSelection(kHistoryList, currentRow);
  toolkit.setControlEnabled(kUndoCommand, history_.canUndo());
  toolkit.setControlEnabled(kRedoCommand, history_.canRedo());
  if (platform_.historyFile) platform_.historyFile->save(steps, history_.currentId());
}

void Application::editReadout(int readout) {
  Toolkit& toolkit = platform_.toolkit;
  const Control* control = findControl(readout);
  if (!control || control->kind != ControlKind::kReadout) return;
  const Control& slider = *findControl(control->target);
  const std::string typed = toolkit.editText(readout);
  const std::optional<int> position = typedPosition(typed, slider);
  toolkit.endEdit(readout, position.has_value());
  if (!position) {
    // The editor stays open; the status line says what is wrong with the text.
    say(plainCaption(rowCaption(slider.number)) + ": " + typedRefusal(typed, slider));
    return;
  }
  toolkit.setSliderPosition(slider.number, *position);
  takeControls(slider.number, 0);
}

// With "/tmp" as the last folder and "boom" as the origin, "wav" gives "/tmp/boom.wav". A folder
// that already ends in a slash, such as the root, gets no second one.
std::string Application::suggestedPath(std::string_view ext) const {
  std::string name = soundOrigin(history_);
  if (name.empty()) name = "sound";
  name += '.';
  name += ext;
  if (lastFolder_.empty()) return name;
  return lastFolder_ + (lastFolder_.back() == '/' ? "" : "/") + name;
}

// The toggle on screen has already changed when this runs, and its state is what gets stored. A
// lock is no part of the record, so there is no history step and no render.
void Application::toggleLock(int lock) {
  const Control* control = findControl(lock);
  const std::optional<std::size_t> field = control ? lockedField(*control) : std::nullopt;
  if (!field) return;
  const bool locked = platform_.toolkit.toggled(lock);
  locks_.setLocked(*field, locked);
  say(plainCaption(rowCaption(control->target)) + (locked ? " locked" : " unlocked"));
}

void Application::dispatchCommand(int number, ToolkitEvent::Source source, int drag) {
  Toolkit& toolkit = platform_.toolkit;
  const bool fromShortcut = source == ToolkitEvent::Source::kShortcut;
  if (source == ToolkitEvent::Source::kEdit) {
    editReadout(number);
    return;
  }
  if (source == ToolkitEvent::Source::kDrop) {
    takeDrop();
    return;
  }
  if (number == kCopyLinkButton && !platform_.linkPage.empty()) {
    if (!fromShortcut) copyLink();
    return;
  }
  if (fromShortcut) {
    if (const Control* focus = keyFocusOf(number)) {
      toolkit.focusControl(focus->number);
      return;
    }
    if (number == kLockFocusedCommand) {
      if (const Control* lock = companionOf(toolkit.focusedControl(), ControlKind::kToggle)) {
        toolkit.setToggled(lock->number, !toolkit.toggled(lock->number));
        toggleLock(lock->number);
      }
      return;
    }
    if (number == kEditFocusedCommand) {
      if (toolkit.focusedControl() == kWaveTypeList)
        toolkit.openEditor(kWaveTypeList);
      else if (const Control* readout =
                   companionOf(toolkit.focusedControl(), ControlKind::kReadout))
        toolkit.openEditor(readout->number);
      return;
    }
  }
  const Control* control = findControl(number);
  if (!control) return;
  switch (control->kind) {
    case ControlKind::kButton:
      clickButton(*control);
      return;
    case ControlKind::kSlider:
    case ControlKind::kList:
      takeControls(number, drag);
      return;
    case ControlKind::kToggle:
      if (!fromShortcut) toggleLock(number);
      return;
    case ControlKind::kRowList: {
      if (fromShortcut) return;
      const int row = toolkit.listSelection(kHistoryList);
      const bool isStep =
          row >= 0 && std::size_t(row) < rowSteps_.size() && rowSteps_[std::size_t(row)];
      if (isStep)
        goToStep(history_.select(*rowSteps_[std::size_t(row)]), "Back to ");
      else
        historyChanged_ = true;  // a mark is no step: the selection goes back to the current one
      return;
    }
    default:
      return;
  }
}

void Application::clickButton(const Control& button) {
  struct Click {
    Action action;
    void (Application::*click)(const Control& button);
  };
  static constexpr auto kClicks = std::to_array<Click>({
      {Action::kRandom, &Application::clickRandom},
      {Action::kPlay, &Application::clickPlay},
      {Action::kMutate, &Application::clickMutate},
      {Action::kLoad, &Application::clickLoad},
      {Action::kSave, &Application::clickSave},
      {Action::kSaveWav, &Application::clickSave},
      {Action::kFromClipboard, &Application::clickFromClipboard},
      {Action::kToClipboard, &Application::clickToClipboard},
      {Action::kPreset, &Application::clickPreset},
      {Action::kUndo, &Application::clickUndo},
      {Action::kRedo, &Application::clickRedo},
  });
  // Every action of the window's own buttons has its row; the Sounds tab's, from kSetAdd on, are
  // the set panel's, which takes their clicks before this.
  static_assert([] {
    for (int action = int(Action::kNone) + 1; action < int(Action::kSetAdd); ++action)
      if (std::none_of(kClicks.begin(), kClicks.end(),
                       [&](const Click& row) { return row.action == Action(action); }))
        return false;
    return true;
  }());
  for (const Click& row : kClicks)
    if (row.action == button.action) (this->*row.click)(button);
}

void Application::clickRandom(const Control&) {
  reseed();
  params_ = randomSound(random_, locks_, params_);
  pushParamsToControls(platform_.toolkit, params_);
  takeStep("Random");
  leaveEntry();
}

void Application::clickPlay(const Control&) {
  platform_.sound.stopSlot(kSoundSlot);
  platform_.sound.playSlotOnce(kSoundSlot);
  say(platform_.sound.hasDevice() ? "Played again" : std::string(kNoDevice));
}

void Application::clickPreset(const Control& button) {
  const std::string name = plainCaption(button.caption);
  const Preset* preset = findPreset(name);
  if (!preset) return;
  params_ = presetSound(*preset, random_);
  pushParamsToControls(platform_.toolkit, params_);
  takeStep(name);
  leaveEntry();
}

void Application::clickMutate(const Control&) {
  params_ = mutatedSound(params_, random_, locks_);
  pushParamsToControls(platform_.toolkit, params_);
  takeStep("Mutate", "Mutated");
}

void Application::clickLoad(const Control&) {
  // The current sound stays until a file has actually been read, so a cancelled or failed Load
  // loses nothing.
  takeLoaded(loadSoundFile(platform_.dialogs, params_, currentSoundCode_, lastFolder_));
}

void Application::clickSave(const Control& button) {
  struct SaveKind {
    Action action;
    std::string_view title;
    std::string_view typeName;
    std::string_view extension;
    Saved (Application::*write)(const std::string& path);
  };
  static constexpr auto kKinds = std::to_array<SaveKind>({
      {Action::kSave, "Save sound", kSoundTypeName, kSoundExtension, &Application::writeSound},
      {Action::kSaveWav, "Save Wave Sound", kWaveTypeName, kWaveExtension, &Application::writeWave},
  });
  const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                 [&](const SaveKind& row) { return row.action == button.action; });
  if (kind == kKinds.end()) return;
  const std::string path = askSaveFileName(platform_.dialogs, kind->title, kind->typeName,
                                           kind->extension, suggestedPath(kind->extension));
  if (path.empty() && platform_.dialogs.savesFilesLater()) {
    // Nothing is written before the picker answers, and the status line does not say Saved.
    say("Choose where to save the " +
        std::string(kind->extension == kWaveExtension ? "WAV" : "sound"));
    awaitSave([this, write = kind->write, extension = kind->extension](const std::string& chosen) {
      finishSave(chosen.empty() ? chosen : withExtension(chosen, extension), write);
    });
    return;
  }
  finishSave(path, kind->write);
}

void Application::awaitSave(std::function<void(const std::string&)> then) {
  laterSave_ = std::move(then);
}

void Application::takeSaveChoice(const std::string& chosen) {
  if (!laterSave_) return;
  const std::function<void(const std::string&)> then = std::exchange(laterSave_, {});
  then(chosen);
}

void Application::finishSave(const std::string& path,
                             Saved (Application::*write)(const std::string&)) {
  if (path.empty()) {
    say("Cancelled");
    return;
  }
  const Saved saved = (this->*write)(path);
  if (saved.path.empty()) {
    say("Could not save " + fileName(path));
    return;
  }
  lastFolder_ = absoluteFolderOf(saved.path);
  say("Saved " + fileName(saved.path) + saved.detail);
}

Application::Saved Application::writeSound(const std::string& path) {
  // The record as it is now, also after a change of this same pass that is not rendered yet.
  return {saveSoundFile(platform_.dialogs, path, encodeSoundCode(params_)), {}};
}

Application::Saved Application::writeWave(const std::string& path) {
  WrittenWave written =
      writeWaveFile(platform_.dialogs, path, params_, kSoundSlot, random_, platform_.sound);
  if (!written.sound) return {};
  // The sound now in the slot is the one just written: the waveform shows it, its length is told.
  const std::size_t samples = written.sound->samples.size();
  takeRendered(std::move(*written.sound));
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, " (%.2f s)", double(samples) / kSampleRate);
  return {std::move(written.path), seconds};
}

void Application::clickFromClipboard(const Control&) {
  currentSoundCode_ = platform_.clipboard.readClipboardText();
  params_ = decodeSoundCode(currentSoundCode_);
  pushParamsToControls(platform_.toolkit, params_);
  takeStep("From clipboard", isWellFormedSoundCode(currentSoundCode_) ? "From clipboard"
                                                                      : notACode("Clipboard text"));
  leaveEntry();
}

void Application::clickToClipboard(const Control&) {
  platform_.clipboard.writeClipboardText(encodeSoundCode(params_));
  say("Copied the sound code to the clipboard");
}

void Application::copyLink() {
  if (setPanel_.tab() == kSoundsTab && setPanel_.set().size() > 0) {
    const SetLink link = setLink(platform_.linkPage, setPanel_.set());
    if (link.link.empty()) {
      say(link.refusal);
      return;
    }
    platform_.clipboard.writeClipboardText(link.link);
    say("Copied a link to the set to the clipboard");
    return;
  }
  platform_.clipboard.writeClipboardText(soundLink(platform_.linkPage, encodeSoundCode(params_)));
  say("Copied a link to the sound to the clipboard");
}

void Application::openLink(std::string_view fragment) {
  const LinkContent content = readLink(fragment);
  switch (content.kind) {
    case LinkContent::Kind::kNone:
      return;
    case LinkContent::Kind::kBad:
      say(content.why + "; nothing was opened");
      return;
    case LinkContent::Kind::kSet:
      if (setPanel_.openText(content.setText, "the link's set")) setPanel_.showSounds();
      return;
    case LinkContent::Kind::kSound:
      currentSoundCode_ = content.code;
      params_ = decodeSoundCode(currentSoundCode_);
      pushParamsToControls(platform_.toolkit, params_);
      takeStep("Opened link");
      leaveEntry();
      return;
  }
}

void Application::clickUndo(const Control&) {
  goToStep(history_.undo(), "Back to ");
}

void Application::clickRedo(const Control&) {
  goToStep(history_.redo(), "Forward to ");
}

}  // namespace chirpel
