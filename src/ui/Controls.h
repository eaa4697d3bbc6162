#pragma once
// The window's controls as one table, and the two operations that keep the sound parameter record
// and the controls in step. Every value of the record passes through an integer slider position,
// so showing a record in the controls also quantizes it.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Toolkit.h"
#include "synth/SoundParams.h"

namespace chirpel {

enum class ControlKind { kFrame, kButton, kLabel, kList, kSlider };

// What a control is bound to.
enum class Binding { kNone, kCommand, kWaveType, kSuperSample, kFloatField };

struct Control {
  int number = 0;
  ControlKind kind = ControlKind::kFrame;
  Rect rect;
  std::string_view caption;                 // frames, buttons and labels
  std::span<const std::string_view> items;  // the list
  int min = 0;                              // sliders
  int max = 0;
  Binding binding = Binding::kNone;
  int command = -1;                     // kCommand: the command a click raises
  float SoundParams::*field = nullptr;  // kFloatField
};

inline constexpr int kSuperSampleSlider = 19;
inline constexpr int kWaveTypeList = 21;
inline constexpr std::size_t kControlCount = 68;

// Every control in creation order, which is also the order of Tab among the tab stops.
extern const std::array<Control, kControlCount> kControls;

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

// Creates the list and the sliders of the table, in table order, and selects the list's item 0.
void buildBoundControls(Toolkit& toolkit);

// Creates every control of the table in order, selects the list's item 0, then installs every
// shortcut key alone and then every key with Alt.
void buildMainWindow(Toolkit& toolkit);

// The slider position that shows value: value x 100 rounded to nearest, halves to even. A NaN or a
// product outside int32 has no position of its own and asks for INT32_MIN, which the slider then
// clamps to its minimum.
int32_t sliderPositionFor(float value);

// Writes the whole record into the controls, then reads it back with pullParamsFromControls.
void pushParamsToControls(Toolkit& toolkit, SoundParams& params);

// Reads every control into the record; padByte becomes 0.
void pullParamsFromControls(const Toolkit& toolkit, SoundParams& params);

}  // namespace chirpel
