#include "ui/Controls.h"

#include "design/Ranges.h"

namespace chirpel {

namespace {

constexpr Control frame(int number, Rect rect, std::string_view caption) {
  Control control;
  control.number = number;
  control.kind = ControlKind::kFrame;
  control.rect = rect;
  control.caption = caption;
  return control;
}

// Every button raises the command of its own number.
constexpr Control button(int number, Rect rect, std::string_view caption) {
  Control control = frame(number, rect, caption);
  control.kind = ControlKind::kButton;
  control.binding = Binding::kCommand;
  control.command = number;
  return control;
}

constexpr Control label(int number, Rect rect, std::string_view caption) {
  Control control = frame(number, rect, caption);
  control.kind = ControlKind::kLabel;
  return control;
}

constexpr Control list(int number, Rect rect, std::span<const std::string_view> items) {
  Control control;
  control.number = number;
  control.kind = ControlKind::kList;
  control.rect = rect;
  control.items = items;
  control.binding = Binding::kWaveType;
  return control;
}

constexpr Control slider(int number, Rect rect, int min, int max, Binding binding,
                         float SoundParams::*field = nullptr) {
  Control control;
  control.number = number;
  control.kind = ControlKind::kSlider;
  control.rect = rect;
  control.min = min;
  control.max = max;
  control.binding = binding;
  control.field = field;
  return control;
}

constexpr Control rowList(int number, Rect rect) {
  Control control;
  control.number = number;
  control.kind = ControlKind::kRowList;
  control.rect = rect;
  return control;
}

constexpr Control withToolTip(Control control, std::string_view toolTip) {
  control.toolTip = toolTip;
  return control;
}

// A row of the float fields: label and slider share its y.
constexpr Control fieldLabel(int number, int y, std::string_view caption) {
  return label(number, {4, y, 80, 16}, caption);
}

constexpr std::string_view kSliderToolTip = "Ctrl+L locks or unlocks the value, F2 types one";

constexpr Control fieldSlider(int number, int y, float SoundParams::*field) {
  return withToolTip(slider(number, {94, y, 100, 14}, kFloatPositionMin, kFloatPositionMax,
                            Binding::kFloatField, field),
                     kSliderToolTip);
}

}  // namespace

constexpr std::array<Control, kControlCount> kControls = {{
    frame(0, {20, 2, 153, 39}, "&Master Controls"),
    button(3, {24, 18, 46, 18}, "&Random"),
    button(4, {74, 18, 46, 18}, "&Play"),
    button(12, {124, 18, 46, 18}, "&Mutate"),
    frame(1, {220, 2, 430, 39}, "Import/Export"),
    button(14, {222, 18, 70, 18}, "&Load"),
    button(15, {296, 18, 70, 18}, "&Save"),
    button(16, {370, 18, 70, 18}, "Save &Wav"),
    button(17, {464, 18, 70, 18}, "L&oad from Clipboard"),
    button(18, {578, 18, 70, 18}, "Save to &Clipboard"),
    frame(2, {712, 2, 354, 39}, "Presets"),
    button(5, {714, 18, 48, 18}, "Coi&n"),
    button(6, {764, 18, 48, 18}, "L&aser"),
    button(7, {814, 18, 48, 18}, "&Explosion"),
    button(8, {864, 18, 48, 18}, "Power&up"),
    button(9, {914, 18, 48, 18}, "&Hit"),
    button(10, {964, 18, 48, 18}, "&Jump"),
    button(11, {1014, 18, 48, 18}, "&Blip"),
    label(22, {4, 50, 80, 20}, "Wave &Type:"),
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
}};

namespace {

// The bound controls hold exactly the values quantize leaves, so that showing a record in them and
// reading it back is quantize; and each float field has one slider.
constexpr bool holdsTheDesignRanges(const Control& control) {
  switch (control.binding) {
    case Binding::kFloatField:
      return control.kind == ControlKind::kSlider && control.min == kFloatPositionMin &&
             control.max == kFloatPositionMax;
    case Binding::kSuperSample:
      return control.kind == ControlKind::kSlider && control.min == kSuperSampleMin &&
             control.max == kSuperSampleMax;
    case Binding::kWaveType:
      return control.kind == ControlKind::kList && control.items.size() == kWaveNames.size() &&
             control.items.data() == kWaveNames.data();
    default:
      return control.kind != ControlKind::kSlider && control.kind != ControlKind::kList;
  }
}

constexpr bool tableHoldsTheDesignRanges() {
  std::size_t floatSliders = 0;
  for (const Control& control : kControls) {
    if (!holdsTheDesignRanges(control)) return false;
    if (control.binding == Binding::kFloatField) ++floatSliders;
  }
  return floatSliders == kFloatFieldCount;
}
static_assert(tableHoldsTheDesignRanges(), "a bound control's range differs from design's");

}  // namespace

void buildBoundControls(Toolkit& toolkit) {
  for (const Control& control : kControls) {
    if (control.kind == ControlKind::kSlider) {
      toolkit.createSlider(control.number, control.rect, control.min, control.max);
    } else if (control.kind == ControlKind::kList) {
      toolkit.createList(control.number, control.rect, control.items);
      toolkit.setListSelection(control.number, 0);
    }
  }
}

const std::array<ShortcutKey, kShortcutCount> kShortcuts = {{
    {'1', 0},  {'R', 3},  {'P', 4},  {'M', 12}, {'2', 1},  {'L', 14}, {'S', 15},
    {'W', 16}, {'O', 17}, {'C', 18}, {'3', 2},  {'N', 5},  {'A', 6},  {'E', 7},
    {'U', 8},  {'H', 9},  {'J', 10}, {'B', 11}, {'T', 42},
}};

namespace {

void createControl(Toolkit& toolkit, const Control& control) {
  switch (control.kind) {
    case ControlKind::kFrame:
      toolkit.createFrame(control.number, control.rect, control.caption);
      break;
    case ControlKind::kButton:
      toolkit.createButton(control.number, control.rect, control.caption);
      break;
    case ControlKind::kLabel:
      toolkit.createLabel(control.number, control.rect, control.caption);
      break;
    case ControlKind::kList:
      toolkit.createList(control.number, control.rect, control.items);
      toolkit.setListSelection(control.number, 0);
      break;
    case ControlKind::kSlider:
      toolkit.createSlider(control.number, control.rect, control.min, control.max);
      break;
    case ControlKind::kRowList:
      toolkit.createRowList(control.number, control.rect);
      break;
    case ControlKind::kReadout:
      toolkit.createReadout(control.number, control.rect);
      break;
    case ControlKind::kToggle:
      toolkit.createToggle(control.number, control.rect);
      break;
    case ControlKind::kTextLine:
      toolkit.createTextLine(control.number, control.rect);
      break;
    case ControlKind::kWaveform:
      toolkit.createWaveformView(control.number, control.rect);
      break;
  }
  if (!control.toolTip.empty()) toolkit.setToolTip(control.number, control.toolTip);
}

}  // namespace

void buildMainWindow(Toolkit& toolkit) {
  for (const Control& control : kControls) createControl(toolkit, control);
  for (const KeyModifiers modifiers : {KeyModifiers::kNone, KeyModifiers::kAlt})
    for (const ShortcutKey& shortcut : kShortcuts)
      toolkit.installShortcut(shortcut.key, modifiers, shortcut.command);
}

namespace {

// Readouts and locks sit on their slider's row, between the sliders and the waveform view.
constexpr int kReadoutX = 198;
constexpr int kReadoutWidth = 50;
constexpr int kLockX = 256;
constexpr int kLockSize = 16;

Control companion(ControlKind kind, int number, const Control& of) {
  Control control;
  control.number = number;
  control.kind = kind;
  control.target = of.number;
  // The wave list's row is taller than a slider's: its lock sits in the middle.
  const int y =
      of.kind == ControlKind::kList ? of.rect.y + (of.rect.height - kLockSize) / 2 : of.rect.y;
  control.rect = kind == ControlKind::kToggle ? Rect{kLockX, y, kLockSize, kLockSize}
                                              : Rect{kReadoutX, y, kReadoutWidth, kLockSize};
  return control;
}

std::array<Control, kPanelControlCount> panelControls() {
  std::array<Control, kPanelControlCount> panel;
  std::size_t next = 0;
  panel[next++] = rowList(kHistoryList, {300, 328, 640, 208});
  panel[next++] = withToolTip(button(kUndoCommand, {946, 328, 70, 22}, "Undo"), "Undo (Ctrl+Z)");
  panel[next++] = withToolTip(button(kRedoCommand, {946, 354, 70, 22}, "Redo"),
                              "Redo (Ctrl+Shift+Z or Ctrl+Y)");
  int lock = kFirstLock;
  for (const Control& control : kControls)
    if (control.kind == ControlKind::kList || control.kind == ControlKind::kSlider)
      panel[next++] = withToolTip(companion(ControlKind::kToggle, lock++, control),
                                  "Lock: Random and Mutate leave this value as it is (Ctrl+L "
                                  "on its slider or list)");
  int readout = kFirstReadout;
  for (const Control& control : kControls)
    if (control.kind == ControlKind::kSlider)
      panel[next++] = companion(ControlKind::kReadout, readout++, control);
  Control status;
  status.number = kStatusLine;
  status.kind = ControlKind::kTextLine;
  status.rect = {300, 304, 716, 18};
  panel[next++] = status;
  Control waveform;
  waveform.number = kWaveformView;
  waveform.kind = ControlKind::kWaveform;
  waveform.rect = {300, 48, 716, 252};
  panel[next++] = waveform;
  return panel;
}

}  // namespace

const std::array<Control, kPanelControlCount> kPanelControls = panelControls();

const std::array<ModifiedKey, kEditShortcutCount> kEditShortcuts = {{
    {'Z', KeyModifiers::kCtrl, kUndoCommand},
    {'Z', KeyModifiers::kCtrlShift, kRedoCommand},
    {'Y', KeyModifiers::kCtrl, kRedoCommand},
    {'Q', KeyModifiers::kCtrl, kCloseCommand},
    {'L', KeyModifiers::kCtrl, kLockFocusedCommand},
    {functionKey(2), KeyModifiers::kNone, kEditFocusedCommand},
}};

void buildPanelControls(Toolkit& toolkit) {
  for (const Control& control : kPanelControls) createControl(toolkit, control);
  for (const ModifiedKey& shortcut : kEditShortcuts)
    toolkit.installShortcut(shortcut.key, shortcut.modifiers, shortcut.command);
}

const Control* findControl(int number) {
  for (const Control& control : kControls)
    if (control.number == number) return &control;
  for (const Control& control : kPanelControls)
    if (control.number == number) return &control;
  return nullptr;
}

const Control* companionOf(int control, ControlKind kind) {
  for (const Control& companion : kPanelControls)
    if (companion.kind == kind && companion.target == control) return &companion;
  return nullptr;
}

std::string_view rowCaption(int control) {
  for (std::size_t i = 1; i < kControls.size(); ++i)
    if (kControls[i].number == control && kControls[i - 1].kind == ControlKind::kLabel)
      return kControls[i - 1].caption;
  return {};
}

std::string plainCaption(std::string_view caption) {
  std::string text;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  if (!text.empty() && text.back() == ':') text.pop_back();
  return text;
}

void pushParamsToControls(Toolkit& toolkit, SoundParams& params) {
  toolkit.setSliderPosition(kSuperSampleSlider, int(params.superSample));
  toolkit.setListSelection(kWaveTypeList, int(params.waveType));
  for (const Control& control : kControls) {
    if (control.binding == Binding::kFloatField)
      toolkit.setSliderPosition(control.number, floatPositionFor(params.*control.field));
  }
  pullParamsFromControls(toolkit, params);
}

void pullParamsFromControls(const Toolkit& toolkit, SoundParams& params) {
  params.waveType = int32_t(toolkit.listSelection(kWaveTypeList));
  params.padByte = 0;
  params.superSample = int8_t(toolkit.sliderPosition(kSuperSampleSlider));
  for (const Control& control : kControls) {
    if (control.binding == Binding::kFloatField)
      params.*control.field = floatAtPosition(toolkit.sliderPosition(control.number));
  }
}

}  // namespace chirpel
