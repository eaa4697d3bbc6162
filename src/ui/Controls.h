#pragma once
// The window's controls as one table, and the two operations that keep the sound parameter record
// and the controls in step. The bound controls' ranges are design's (design/Ranges.h), which the
// table is checked against when it is compiled.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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
};

// What a control is bound to.
enum class Binding { kNone, kCommand, kWaveType, kSuperSample, kFloatField };

struct Control {
  int number = 0;
  ControlKind kind = ControlKind::kFrame;
  Rect rect;
  std::string_view caption;                 // frames, buttons and labels
  std::string_view toolTip;                 // empty: none
  std::span<const std::string_view> items;  // the list
  int min = 0;                              // sliders
  int max = 0;
  Binding binding = Binding::kNone;
  int command = -1;                     // kCommand: the command a click raises
  float SoundParams::*field = nullptr;  // kFloatField
  int target = -1;                      // readouts and locks: the slider or list they belong to
};

inline constexpr int kSuperSampleSlider = 19;
inline constexpr int kWaveTypeList = 21;
inline constexpr std::size_t kControlCount = 68;

// Every control in creation order, which is also the order of Tab among the tab stops.
extern const std::array<Control, kControlCount> kControls;

// The controls added in the window's free area, after the original ones and in their creation
// (and Tab) order: the edit history's list and its Undo and Redo buttons, a lock beside the wave
// list and each slider, a readout beside each slider, the status line and the waveform view.
inline constexpr int kUndoCommand = 69;
inline constexpr int kRedoCommand = 70;
inline constexpr int kHistoryList = 71;
inline constexpr int kFirstLock = 72;     // 25 locks: the wave list, then the sliders in order
inline constexpr int kFirstReadout = 97;  // 24 readouts, the sliders in order
inline constexpr int kStatusLine = 121;
inline constexpr int kWaveformView = 122;
inline constexpr std::size_t kLockCount = 25;
inline constexpr std::size_t kReadoutCount = 24;
inline constexpr std::size_t kPanelControlCount = 3 + kLockCount + kReadoutCount + 2;
extern const std::array<Control, kPanelControlCount> kPanelControls;

inline constexpr std::string_view kWindowTitle = "Chirpel FX Generator";
inline constexpr int kClientWidth = 1024;
inline constexpr int kClientHeight = 540;

// A window-wide key and the command it raises, alone and with Alt.
struct ShortcutKey {
  char key;
  int command;
};
inline constexpr std::size_t kShortcutCount = 19;
extern const std::array<ShortcutKey, kShortcutCount> kShortcuts;

// Commands that only a key raises: closing the window as its window manager's close does, and
// for the slider or list that has the focus, flipping its lock and opening its readout's editor
// (the list's items, for the list).
inline constexpr int kCloseCommand = 123;
inline constexpr int kLockFocusedCommand = 124;
inline constexpr int kEditFocusedCommand = 125;

// Keys bound with one exact modifier state, unlike the keys above: undo and redo, close, lock and
// edit.
struct ModifiedKey {
  char key;
  KeyModifiers modifiers;
  int command;
};
inline constexpr std::size_t kEditShortcutCount = 6;
extern const std::array<ModifiedKey, kEditShortcutCount> kEditShortcuts;

// The caption of the label on the control's row, which the table puts just before it; empty for
// a control without one.
std::string_view rowCaption(int control);

// The caption as a label of an edit: without its mnemonic marks or a closing colon.
std::string plainCaption(std::string_view caption);

// Creates the list and the sliders of the table, in table order, and selects the list's item 0.
void buildBoundControls(Toolkit& toolkit);

// Creates every control of the table in order, selects the list's item 0, then installs every
// shortcut key alone and then every key with Alt.
void buildMainWindow(Toolkit& toolkit);

// Creates the panel controls after the original ones, so their tab stops come last, and then
// installs the edit keys.
void buildPanelControls(Toolkit& toolkit);

// The control of the table or the panel with this number, or nullptr.
const Control* findControl(int number);

// The lock (kToggle) or readout (kReadout) beside the slider or list, or nullptr.
const Control* companionOf(int control, ControlKind kind);

// Writes the whole record into the controls, then reads it back with pullParamsFromControls: the
// record comes back as quantize makes it, since the controls hold design's ranges.
void pushParamsToControls(Toolkit& toolkit, SoundParams& params);

// Reads every control into the record; padByte becomes 0.
void pullParamsFromControls(const Toolkit& toolkit, SoundParams& params);

}  // namespace chirpel
