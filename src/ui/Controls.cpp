#include "ui/Controls.h"

namespace chirpel {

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
    case ControlKind::kTabBar:
      toolkit.createTabBar(control.number, control.rect, control.items);
      break;
    case ControlKind::kTable:
      toolkit.createTable(control.number, control.rect, control.items);
      break;
    case ControlKind::kCheckBox:
      toolkit.createCheckBox(control.number, control.rect, control.caption);
      break;
  }
  if (!control.toolTip.empty()) toolkit.setToolTip(control.number, control.toolTip);
  toolkit.setAccessibleName(control.number, accessibleName(control));
  if (control.binding == Binding::kFloatField)
    toolkit.setAccessibleValueScale(control.number, kFloatPositionsPerUnit);
}

}  // namespace

void buildMainWindow(Toolkit& toolkit) {
  for (const Control& control : kControls) createControl(toolkit, control);
  for (std::size_t i = 1; i < kControls.size(); ++i)
    if (kControls[i - 1].kind == ControlKind::kLabel)
      toolkit.labelControl(kControls[i - 1].number, kControls[i].number);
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

// The tabs' captions also name the lists on their pages.
constexpr std::array<std::string_view, 2> kTabCaptions = {"History", "Sounds"};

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
  using namespace control_rows;
  std::array<Control, kPanelControlCount> panel;
  std::size_t next = 0;
  // The History tab's page, under the tabs' row (kSetControls).
  panel[next++] = rowList(kHistoryList, {300, 350, 640, 186});
  panel[next - 1].name = kTabCaptions[kHistoryTab];
  panel[next++] =
      withToolTip(button(kUndoCommand, {946, 350, 70, 22}, "Undo", Action::kUndo), "Undo (Ctrl+Z)");
  panel[next++] = withToolTip(button(kRedoCommand, {946, 376, 70, 22}, "Redo", Action::kRedo),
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
  status.name = "Status";
  panel[next++] = status;
  Control waveform;
  waveform.number = kWaveformView;
  waveform.kind = ControlKind::kWaveform;
  waveform.rect = {300, 48, 716, 252};
  waveform.name = "Waveform";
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

namespace {

constexpr std::array<std::string_view, 3> kSetHeadings = {"Name", "Length", "Wave"};

// The Sounds tab: its list beside two columns of buttons, "Export on save" below them.
std::array<Control, kSetControlCount> setControls() {
  using namespace control_rows;
  struct SetButton {
    std::string_view caption;
    Action action;
    std::string_view toolTip;
    std::string_view name = {};  // where the caption is another button's too
  };
  static constexpr std::array<SetButton, kSetButtonCount> kButtons = {{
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
  }};
  constexpr int kRows = 6;
  std::array<Control, kSetControlCount> controls;
  std::size_t next = 0;
  // The tabs leave the right of their row to the open entry's name and its Close.
  Control tabs = placed(kPanelTabs, ControlKind::kTabBar, {300, 328, 400, 22});
  tabs.items = kTabCaptions;
  tabs.name = "Panel";
  controls[next++] = tabs;
  Control list = placed(kSetList, ControlKind::kTable, {300, 350, 560, 186});
  list.items = kSetHeadings;
  list.name = kTabCaptions[kSoundsTab];
  controls[next++] = list;
  for (std::size_t i = 0; i < kButtons.size(); ++i) {
    const int column = int(i) / kRows;
    const int row = int(i) % kRows;
    const Rect rect{866 + column * 76, 350 + row * 24, 72, 22};
    controls[next++] =
        withToolTip(button(kFirstSetButton + int(i), rect, kButtons[i].caption, kButtons[i].action),
                    kButtons[i].toolTip);
    controls[next - 1].name = kButtons[i].name;
  }
  Control onSave = placed(kExportOnSaveBox, ControlKind::kCheckBox, {866, 500, 150, 22});
  onSave.caption = "Export on save";
  onSave.toolTip = "Export the set again at every save";
  controls[next++] = onSave;
  // Beside "Move down", in the buttons' free place.
  controls[next++] =
      withToolTip(button(kSetReplaceButton, {942, 470, 72, 22}, "Replace", Action::kSetReplace),
                  "Put the current sound into the chosen entry (Ctrl+R)");
  controls[next++] = placed(kOpenEntryLine, ControlKind::kTextLine, {704, 330, 236, 18});
  controls[next - 1].name = "Open entry";
  controls[next++] =
      withToolTip(button(kCloseEntryButton, {946, 328, 70, 20}, "Close", Action::kSetCloseEntry),
                  "Stop editing the open entry: the sound stays in the set as it is");
  return controls;
}

}  // namespace

const std::array<Control, kSetControlCount> kSetControls = setControls();

const std::array<ControlKey, kSetKeyCount> kSetListKeys = {{
    {kSetList, kInsertKey, KeyModifiers::kNone, kFirstSetButton + 0},
    {kSetList, functionKey(2), KeyModifiers::kNone, kFirstSetButton + 1},
    {kSetList, 'D', KeyModifiers::kCtrl, kFirstSetButton + 2},
    {kSetList, kDeleteKey, KeyModifiers::kNone, kFirstSetButton + 3},
    {kSetList, kUpKey, KeyModifiers::kAlt, kFirstSetButton + 4},
    {kSetList, kDownKey, KeyModifiers::kAlt, kFirstSetButton + 5},
    {kSetList, 'Z', KeyModifiers::kCtrl, kSetUndoCommand},
    {kSetList, 'Z', KeyModifiers::kCtrlShift, kSetRedoCommand},
    {kSetList, 'Y', KeyModifiers::kCtrl, kSetRedoCommand},
    {kSetList, 'R', KeyModifiers::kCtrl, kSetReplaceButton},
}};

const std::array<ModifiedKey, kSetShortcutCount> kSetShortcuts = {{
    {kTabKey, KeyModifiers::kCtrl, kSwitchTabCommand},
    {'S', KeyModifiers::kCtrl, kFirstSetButton + 8},
    {'S', KeyModifiers::kCtrlShift, kFirstSetButton + 9},
    {'E', KeyModifiers::kCtrl, kFirstSetButton + 10},
}};

void buildSetControls(Toolkit& toolkit) {
  for (const Control& control : kSetControls) {
    createControl(toolkit, control);
    if (control.number != kPanelTabs) toolkit.setControlVisible(control.number, false);
  }
  for (const ControlKey& key : kSetListKeys)
    toolkit.installControlKey(key.control, key.key, key.modifiers, key.command);
  for (const ModifiedKey& shortcut : kSetShortcuts)
    toolkit.installShortcut(shortcut.key, shortcut.modifiers, shortcut.command);
  const MenuItem addToSet{"Add to set", kAddToSetCommand};
  toolkit.setContextMenu(kHistoryList, std::span(&addToSet, 1));
}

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
  for (const Control& control : kSetControls)
    if (control.number == number) return &control;
  return nullptr;
}

const Control* keyFocusOf(int command) {
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    const Control& control = kControls[i];
    if (control.command != command) continue;
    if (control.kind == ControlKind::kLabel && i + 1 < kControls.size()) return &kControls[i + 1];
    if (control.kind == ControlKind::kFrame)
      for (std::size_t j = i + 1; j < kControls.size(); ++j)
        if (kControls[j].kind == ControlKind::kButton) return &kControls[j];
  }
  return nullptr;
}

const Control* buttonFor(Action action) {
  for (const Control& control : kControls)
    if (control.action == action) return &control;
  for (const Control& control : kPanelControls)
    if (control.action == action) return &control;
  for (const Control& control : kSetControls)
    if (control.action == action) return &control;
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

std::string accessibleName(const Control& control) {
  if (!control.name.empty()) return std::string(control.name);
  switch (control.kind) {
    case ControlKind::kSlider:
    case ControlKind::kList:
      return plainCaption(rowCaption(control.number));
    case ControlKind::kToggle:
    case ControlKind::kReadout:
      if (const Control* target = findControl(control.target))
        return accessibleName(*target) +
               (control.kind == ControlKind::kToggle ? " lock" : " value");
      return {};
    default:
      return plainCaption(control.caption);
  }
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
