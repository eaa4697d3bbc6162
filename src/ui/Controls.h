#pragma once
// The window's controls as one table, and the two operations that keep the sound parameter record
// and the controls in step. The bound controls' ranges are design's (design/Ranges.h), which the
// table is checked against when it is compiled.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "design/Ranges.h"
#include "platform/Toolkit.h"
#include "synth/SoundParams.h"

namespace chirpel {

enum class ControlKind {
  kFrame,
  kButton,
  kLabel,
  kList,
  kSlider,
  kRowList,
  kReadout,
  kToggle,
  kTextLine,
  kWaveform,
  kTabBar,
  kTable,
  kCheckBox,
};

// What a control is bound to.
enum class Binding { kNone, kCommand, kWaveType, kSuperSample, kFloatField };

// What a button's click does.
enum class Action {
  kNone,
  kRandom,
  kPlay,
  kMutate,
  kLoad,
  kSave,
  kSaveWav,
  kFromClipboard,
  kToClipboard,
  kPreset,
  kUndo,
  kRedo,
  // The Sounds tab's buttons.
  kSetAdd,
  kSetRename,
  kSetDuplicate,
  kSetRemove,
  kSetMoveUp,
  kSetMoveDown,
  kSetNew,
  kSetOpen,
  kSetSave,
  kSetSaveAs,
  kSetExport,
  kSetReplace,
  kSetCloseEntry,
};

struct Control {
  int number = 0;
  ControlKind kind = ControlKind::kFrame;
  Rect rect;
  std::string_view caption;  // frames, buttons and labels
  std::string_view toolTip;  // empty: none
  // What assistive technology calls the control where neither its caption nor its row's label
  // does (accessibleName).
  std::string_view name;
  std::span<const std::string_view> items;  // the list; a tab bar's tabs, a table's headings
  int min = 0;                              // sliders
  int max = 0;
  Binding binding = Binding::kNone;
  // kCommand: the command a click raises; frames and labels: the command of the key that focuses
  // the button or control after them.
  int command = -1;
  Action action = Action::kNone;        // buttons
  float SoundParams::*field = nullptr;  // kFloatField
  int target = -1;                      // readouts and locks: the slider or list they belong to
};

inline constexpr int kSuperSampleSlider = 19;
inline constexpr int kWaveTypeList = 21;
// Key T focuses the wave list; the "LPF Freq:" slider shares the number.
inline constexpr int kWaveTypeKeyCommand = 42;

namespace control_rows {

// What every control has: its number, its kind and where it sits.
constexpr Control placed(int number, ControlKind kind, Rect rect) {
  Control control;
  control.number = number;
  control.kind = kind;
  control.rect = rect;
  return control;
}

// A frame's key (its number) focuses the first button in it.
constexpr Control frame(int number, Rect rect, std::string_view caption) {
  Control control = placed(number, ControlKind::kFrame, rect);
  control.caption = caption;
  control.command = number;
  return control;
}

// Every button raises the command of its own number.
constexpr Control button(int number, Rect rect, std::string_view caption, Action action) {
  Control control = frame(number, rect, caption);
  control.kind = ControlKind::kButton;
  control.binding = Binding::kCommand;
  control.action = action;
  return control;
}

// A preset button makes a sound of the preset its caption names.
constexpr Control presetButton(int number, Rect rect, std::string_view caption) {
  return button(number, rect, caption, Action::kPreset);
}

// keyCommand: the command of the label's mnemonic key, which focuses the control after the label.
constexpr Control label(int number, Rect rect, std::string_view caption, int keyCommand = -1) {
  Control control = frame(number, rect, caption);
  control.kind = ControlKind::kLabel;
  control.command = keyCommand;
  return control;
}

constexpr Control list(int number, Rect rect, std::span<const std::string_view> items) {
  Control control = placed(number, ControlKind::kList, rect);
  control.items = items;
  control.binding = Binding::kWaveType;
  return control;
}

constexpr Control slider(int number, Rect rect, int min, int max, Binding binding,
                         float SoundParams::*field = nullptr) {
  Control control = placed(number, ControlKind::kSlider, rect);
  control.min = min;
  control.max = max;
  control.binding = binding;
  control.field = field;
  return control;
}

constexpr Control rowList(int number, Rect rect) {
  return placed(number, ControlKind::kRowList, rect);
}

constexpr Control withToolTip(Control control, std::string_view toolTip) {
  control.toolTip = toolTip;
  return control;
}

// A row of the float fields: label and slider share its y.
constexpr Control fieldLabel(int number, int y, std::string_view caption) {
  return label(number, {4, y, 80, 16}, caption);
}

inline constexpr std::string_view kSliderToolTip =
    "Ctrl+L locks or unlocks the value, F2 types one";

constexpr Control fieldSlider(int number, int y, float SoundParams::*field) {
  return withToolTip(slider(number, {94, y, 100, 14}, kFloatPositionMin, kFloatPositionMax,
                            Binding::kFloatField, field),
                     kSliderToolTip);
}

}  // namespace control_rows

// Every control in creation order, which is also the order of Tab among the tab stops.
inline constexpr auto kControls = [] {
  using namespace control_rows;
  return std::to_array<Control>({
      frame(0, {20, 2, 153, 39}, "&Master Controls"),
      button(3, {24, 18, 46, 18}, "&Random", Action::kRandom),
      button(4, {74, 18, 46, 18}, "&Play", Action::kPlay),
      button(12, {124, 18, 46, 18}, "&Mutate", Action::kMutate),
      frame(1, {220, 2, 430, 39}, "Import/Export"),
      button(14, {222, 18, 70, 18}, "&Load", Action::kLoad),
      button(15, {296, 18, 70, 18}, "&Save", Action::kSave),
      button(16, {370, 18, 70, 18}, "Save &Wav", Action::kSaveWav),
      button(17, {464, 18, 70, 18}, "L&oad from Clipboard", Action::kFromClipboard),
      button(18, {578, 18, 70, 18}, "Save to &Clipboard", Action::kToClipboard),
      frame(2, {712, 2, 354, 39}, "Presets"),
      presetButton(5, {714, 18, 48, 18}, "Coi&n"),
      presetButton(6, {764, 18, 48, 18}, "L&aser"),
      presetButton(7, {814, 18, 48, 18}, "&Explosion"),
      presetButton(8, {864, 18, 48, 18}, "Power&up"),
      presetButton(9, {914, 18, 48, 18}, "&Hit"),
      presetButton(10, {964, 18, 48, 18}, "&Jump"),
      presetButton(11, {1014, 18, 48, 18}, "&Blip"),
      label(22, {4, 50, 80, 20}, "Wave &Type:", kWaveTypeKeyCommand),
      withToolTip(list(kWaveTypeList, {94, 50, 90, 20}, kWaveNames),
                  "Ctrl+L locks or unlocks the wave type, F2 opens the list"),
      label(20, {4, 74, 80, 16}, "SuperSample:"),
      withToolTip(slider(kSuperSampleSlider, {94, 74, 100, 14}, kSuperSampleMin, kSuperSampleMax,
                         Binding::kSuperSample),
                  kSliderToolTip),
      fieldLabel(46, 90, "Attack:"),
      fieldSlider(23, 90, &SoundParams::attack),
      fieldLabel(47, 106, "Decay:"),
      fieldSlider(24, 106, &SoundParams::decay),
      fieldLabel(48, 122, "Sustain:"),
      fieldSlider(25, 122, &SoundParams::sustain),
      fieldLabel(49, 138, "Punch:"),
      fieldSlider(26, 138, &SoundParams::punch),
      fieldLabel(50, 159, "Base Freq:"),
      fieldSlider(27, 159, &SoundParams::baseFreq),
      fieldLabel(51, 175, "Freq Limit:"),
      fieldSlider(28, 175, &SoundParams::freqLimit),
      fieldLabel(52, 191, "Ramp:"),
      fieldSlider(29, 191, &SoundParams::ramp),
      fieldLabel(53, 207, "D_Ramp:"),
      fieldSlider(30, 207, &SoundParams::dRamp),
      fieldLabel(54, 223, "Vibrato Strength:"),
      fieldSlider(31, 223, &SoundParams::vibratoStrength),
      fieldLabel(55, 239, "Vibrato Speed:"),
      fieldSlider(32, 239, &SoundParams::vibratoSpeed),
      fieldLabel(56, 255, "Vibrato Delay:"),
      fieldSlider(33, 255, &SoundParams::vibratoDelay),
      fieldLabel(57, 276, "Arp Amount:"),
      fieldSlider(34, 276, &SoundParams::arpAmount),
      fieldLabel(58, 292, "Arp Speed:"),
      fieldSlider(35, 292, &SoundParams::arpSpeed),
      fieldLabel(59, 313, "Square Duty:"),
      fieldSlider(36, 313, &SoundParams::squareDuty),
      fieldLabel(60, 329, "Duty Sweep:"),
      fieldSlider(37, 329, &SoundParams::dutySweep),
      fieldLabel(61, 350, "Repeat Speed:"),
      fieldSlider(38, 350, &SoundParams::repeatSpeed),
      fieldLabel(62, 371, "Phase Offset:"),
      fieldSlider(39, 371, &SoundParams::phaseOffset),
      fieldLabel(63, 387, "Phase Ramp:"),
      fieldSlider(40, 387, &SoundParams::phaseRamp),
      fieldLabel(64, 408, "LPF Resonance:"),
      fieldSlider(41, 408, &SoundParams::lpfResonance),
      fieldLabel(65, 424, "LPF Freq:"),
      fieldSlider(42, 424, &SoundParams::lpfFreq),
      fieldLabel(66, 440, "LPF Ramp:"),
      fieldSlider(43, 440, &SoundParams::lpfRamp),
      fieldLabel(67, 456, "HPF Freq:"),
      fieldSlider(44, 456, &SoundParams::hpfFreq),
      fieldLabel(68, 472, "HPF Ramp:"),
      fieldSlider(45, 472, &SoundParams::hpfRamp),
  });
}();

inline constexpr std::size_t kControlCount = kControls.size();

constexpr std::size_t countControls(ControlKind kind) {
  std::size_t count = 0;
  for (const Control& control : kControls)
    if (control.kind == kind) ++count;
  return count;
}

constexpr int highestControlNumber() {
  int highest = 0;
  for (const Control& control : kControls)
    highest = control.number > highest ? control.number : highest;
  return highest;
}

// The controls added in the window's free area, after the original ones and in their creation
// (and Tab) order, numbered on from the table's highest: the edit history's Undo and Redo buttons
// and its list, a lock beside the wave list and each slider, a readout beside each slider, the
// status line and the waveform view.
inline constexpr int kUndoCommand = highestControlNumber() + 1;
inline constexpr int kRedoCommand = kUndoCommand + 1;
inline constexpr int kHistoryList = kRedoCommand + 1;
inline constexpr std::size_t kLockCount =
    countControls(ControlKind::kList) + countControls(ControlKind::kSlider);
inline constexpr std::size_t kReadoutCount = countControls(ControlKind::kSlider);
inline constexpr int kFirstLock = kHistoryList + 1;  // the wave list, then the sliders in order
inline constexpr int kFirstReadout = kFirstLock + int(kLockCount);  // the sliders in order
inline constexpr int kStatusLine = kFirstReadout + int(kReadoutCount);
inline constexpr int kWaveformView = kStatusLine + 1;
extern const std::span<const Control> kPanelControls;

inline constexpr std::string_view kWindowTitle = "Chirpel FX Generator";
inline constexpr int kClientWidth = 1024;
inline constexpr int kClientHeight = 540;

// A window-wide key and the command it raises, alone and with Alt.
struct ShortcutKey {
  char key;
  int command;
};

// The key a caption marks with '&' ("Save &Wav": 'W'), upper case; 0 for a caption without one.
constexpr char mnemonicOf(std::string_view caption) {
  const std::size_t mark = caption.find('&');
  if (mark == std::string_view::npos || mark + 1 >= caption.size()) return 0;
  const char key = caption[mark + 1];
  return key >= 'a' && key <= 'z' ? char(key - 'a' + 'A') : key;
}

// The key of a control of the table: a frame's is its place among the frames ('1' for the
// first), a button's or label's the letter its caption marks; 0 for none.
constexpr char shortcutKeyOf(const Control& control) {
  if (control.kind == ControlKind::kFrame) {
    char digit = '1';
    for (const Control& other : kControls) {
      if (&other == &control) return digit;
      if (other.kind == ControlKind::kFrame) ++digit;
    }
  }
  if (control.kind == ControlKind::kButton || control.kind == ControlKind::kLabel)
    return mnemonicOf(control.caption);
  return 0;
}

// Every key of the table's captions, in table order.
inline constexpr auto kShortcuts = [] {
  constexpr std::size_t count = [] {
    std::size_t keys = 0;
    for (const Control& control : kControls)
      if (shortcutKeyOf(control) != 0) ++keys;
    return keys;
  }();
  std::array<ShortcutKey, count> keys{};
  std::size_t next = 0;
  for (const Control& control : kControls)
    if (const char key = shortcutKeyOf(control); key != 0) keys[next++] = {key, control.command};
  return keys;
}();

constexpr bool shortcutsAreDistinct() {
  for (std::size_t i = 0; i < kShortcuts.size(); ++i)
    for (std::size_t j = i + 1; j < kShortcuts.size(); ++j)
      if (kShortcuts[i].key == kShortcuts[j].key) return false;
  return true;
}
static_assert(shortcutsAreDistinct(), "two captions mark the same key");

// Commands that only a key raises: closing the window as its window manager's close does, and
// for the slider or list that has the focus, flipping its lock and opening its readout's editor
// (the list's items, for the list).
inline constexpr int kCloseCommand = kWaveformView + 1;
inline constexpr int kLockFocusedCommand = kCloseCommand + 1;
inline constexpr int kEditFocusedCommand = kLockFocusedCommand + 1;

// Keys bound with one exact modifier state, unlike the keys above: undo and redo, close, lock and
// edit.
struct ModifiedKey {
  char key;
  KeyModifiers modifiers;
  int command;
};
inline constexpr auto kEditShortcuts = std::to_array<ModifiedKey>({
    {'Z', KeyModifiers::kCtrl, kUndoCommand},
    {'Z', KeyModifiers::kCtrlShift, kRedoCommand},
    {'Y', KeyModifiers::kCtrl, kRedoCommand},
    {'Q', KeyModifiers::kCtrl, kCloseCommand},
    {'L', KeyModifiers::kCtrl, kLockFocusedCommand},
    {functionKey(2), KeyModifiers::kNone, kEditFocusedCommand},
});

// The lower panel's tabs, and the Sounds tab's controls, created after the panel's in this order,
// which is also their Tab order: the list of the set's sounds, its buttons and "Export on save",
// then Replace, the line that names the open entry and its Close.
inline constexpr int kPanelTabs = kEditFocusedCommand + 1;
inline constexpr int kHistoryTab = 0;
inline constexpr int kSoundsTab = 1;
inline constexpr int kSetList = kPanelTabs + 1;
inline constexpr int kFirstSetButton = kSetList + 1;

// The Sounds tab's two columns of buttons, in order.
struct SetButton {
  std::string_view caption;
  Action action;
  std::string_view toolTip;
  std::string_view name = {};  // where the caption is another button's too
};
inline constexpr auto kSetButtons = std::to_array<SetButton>({
    {"Add", Action::kSetAdd, "Add the current sound to the set (Insert)"},
    {"Rename", Action::kSetRename, "Rename the chosen sound (F2)"},
    {"Duplicate", Action::kSetDuplicate, "Duplicate the chosen sound (Ctrl+D)"},
    {"Remove", Action::kSetRemove, "Remove the chosen sound (Delete; Ctrl+Z undoes it)"},
    {"Move up", Action::kSetMoveUp, "Move the chosen sound up (Alt+Up)"},
    {"Move down", Action::kSetMoveDown, "Move the chosen sound down (Alt+Down)"},
    {"New", Action::kSetNew, "Start a new sound set"},
    {"Open...", Action::kSetOpen, "Open a sound set (.bsfset)"},
    {"Save", Action::kSetSave, "Save the sound set (Ctrl+S)", "Save set"},
    {"Save As...", Action::kSetSaveAs, "Save the sound set as another file (Ctrl+Shift+S)"},
    {"Export...", Action::kSetExport, "Write every sound of the set into a folder (Ctrl+E)"},
});

// The command of the set's button that does action. Not constant for an action without a
// button, so a key bound to one fails to compile.
consteval int setButtonCommand(Action action) {
  for (std::size_t i = 0; i < kSetButtons.size(); ++i)
    if (kSetButtons[i].action == action) return kFirstSetButton + int(i);
  throw "no set button does this action";
}

inline constexpr int kExportOnSaveBox = kFirstSetButton + int(kSetButtons.size());
inline constexpr int kSetReplaceButton = kExportOnSaveBox + 1;
inline constexpr int kOpenEntryLine = kSetReplaceButton + 1;
inline constexpr int kCloseEntryButton = kOpenEntryLine + 1;
extern const std::span<const Control> kSetControls;
// The controls each tab shows.
inline constexpr auto kHistoryPage = std::to_array({kHistoryList, kUndoCommand, kRedoCommand});

// Commands that only a key or a menu raises: switching the tabs (Ctrl+Tab), undoing and redoing
// the set's edits (Ctrl+Z and Ctrl+Shift+Z or Ctrl+Y in the set's list), and a history row's
// "Add to set".
inline constexpr int kSwitchTabCommand = kCloseEntryButton + 1;
inline constexpr int kSetUndoCommand = kSwitchTabCommand + 1;
inline constexpr int kSetRedoCommand = kSetUndoCommand + 1;
inline constexpr int kAddToSetCommand = kSetRedoCommand + 1;
// The chosen entry's variations: how many it has (asked for in a box), playing them in turn
// (the entry, then variation 1, 2... and round again), and keeping the one playing as an entry.
inline constexpr int kSetVariationsCommand = kAddToSetCommand + 1;
inline constexpr int kPlayVariationCommand = kSetVariationsCommand + 1;
inline constexpr int kKeepVariationCommand = kPlayVariationCommand + 1;

// "Copy link", only where the window runs in a page that a link opens: below the locks, in the
// window's free corner, and after every other control in Tab order.
inline constexpr int kCopyLinkButton = kKeepVariationCommand + 1;

// A key bound to one control, and raising its command only while that control has the focus.
struct ControlKey {
  int control;
  char key;
  KeyModifiers modifiers;
  int command;
};
inline constexpr auto kSetListKeys = std::to_array<ControlKey>({
    {kSetList, kInsertKey, KeyModifiers::kNone, setButtonCommand(Action::kSetAdd)},
    {kSetList, functionKey(2), KeyModifiers::kNone, setButtonCommand(Action::kSetRename)},
    {kSetList, 'D', KeyModifiers::kCtrl, setButtonCommand(Action::kSetDuplicate)},
    {kSetList, kDeleteKey, KeyModifiers::kNone, setButtonCommand(Action::kSetRemove)},
    {kSetList, kUpKey, KeyModifiers::kAlt, setButtonCommand(Action::kSetMoveUp)},
    {kSetList, kDownKey, KeyModifiers::kAlt, setButtonCommand(Action::kSetMoveDown)},
    {kSetList, 'Z', KeyModifiers::kCtrl, kSetUndoCommand},
    {kSetList, 'Z', KeyModifiers::kCtrlShift, kSetRedoCommand},
    {kSetList, 'Y', KeyModifiers::kCtrl, kSetRedoCommand},
    {kSetList, 'R', KeyModifiers::kCtrl, kSetReplaceButton},
    {kSetList, 'V', KeyModifiers::kCtrlShift, kSetVariationsCommand},
    {kSetList, 'P', KeyModifiers::kCtrl, kPlayVariationCommand},
    {kSetList, 'K', KeyModifiers::kCtrl, kKeepVariationCommand},
});
// The set's window-wide keys.
inline constexpr auto kSetShortcuts = std::to_array<ModifiedKey>({
    {kTabKey, KeyModifiers::kCtrl, kSwitchTabCommand},
    {'S', KeyModifiers::kCtrl, setButtonCommand(Action::kSetSave)},
    {'S', KeyModifiers::kCtrlShift, setButtonCommand(Action::kSetSaveAs)},
    {'E', KeyModifiers::kCtrl, setButtonCommand(Action::kSetExport)},
});

// Creates the tabs and the Sounds tab's controls, hides that tab's, installs the set's keys and
// gives the history list its "Add to set" menu.
void buildSetControls(Toolkit& toolkit);

// Creates "Copy link"; called last, so its tab stop comes after every other.
void buildLinkControls(Toolkit& toolkit);

// The caption of the label on the control's row, which the table puts just before it; empty for
// a control without one.
std::string_view rowCaption(int control);

// The caption as a label of an edit: without its mnemonic marks or a closing colon.
std::string plainCaption(std::string_view caption);

// What assistive technology calls the control, unique among the controls of its kind: a slider
// or the wave list is named by its row's label ("Attack"), a lock or a readout by its slider's
// ("Attack lock", "Attack value"), any other control by its name or else its caption.
std::string accessibleName(const Control& control);

// Creates the list and the sliders of the table, in table order, and selects the list's item 0.
void buildBoundControls(Toolkit& toolkit);

// Creates every control of the table in order, selects the list's item 0, makes each label the
// label of the control on its row, then installs every shortcut key alone and then every key with
// Alt.
void buildMainWindow(Toolkit& toolkit);

// Creates the panel controls after the original ones, so their tab stops come last, and then
// installs the edit keys.
void buildPanelControls(Toolkit& toolkit);

// The control of the table or the panel with this number, or nullptr.
const Control* findControl(int number);

// The control a window-wide key with this command focuses instead of clicking: a frame's first
// button, a label's control; nullptr for a key that clicks.
const Control* keyFocusOf(int command);

// The button that does action; for kPreset, the first preset button.
const Control* buttonFor(Action action);

// The lock (kToggle) or readout (kReadout) beside the slider or list, or nullptr.
const Control* companionOf(int control, ControlKind kind);

// Writes the whole record into the controls, then reads it back with pullParamsFromControls: the
// record comes back as quantize makes it, since the controls hold design's ranges.
void pushParamsToControls(Toolkit& toolkit, SoundParams& params);

// Reads every control into the record; padByte becomes 0.
void pullParamsFromControls(const Toolkit& toolkit, SoundParams& params);

}  // namespace chirpel
