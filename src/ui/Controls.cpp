/*
 * Describes the window as constant tables of controls, creates the widgets from them and carries a
 * sound's record to and from the widgets. Compile-time functions lay out the rows, and static
 * assertions stop the build when ranges, presets or numbering drift apart. The build functions
 * hand each row to the toolkit under its number, and the lookups lead from a number, action or
 * command back to the row. Row order carries meaning: a label stands directly before the control
 * it names. No mutable state is kept here, so between a push and a pull the record's values live
 * in the toolkit's widgets.
 */
#include "ui/Controls.h"

#include "design/Presets.h"

namespace chirpel {

namespace {

// The bound controls hold exactly the values quantize leaves, so that showing a record in them and
// reading it back is quantize; and each float field has one slider.
constexpr bool holdsTheDesignRanges(const Control& control) {
  // A slider or list without a binding falls to the default case and fails, so neither can be
  // added to kControls without being tied to a field of the record.
  switch (control.binding) {
    case Binding::kFloatField:
      return control.kind == ControlKind::kSlider && control.min == kFloatPositionMin &&
             control.max == kFloatPositionMax;
    case Binding::kSuperSample:
      return control.kind == ControlKind::kSlider && control.min == kSuperSampleMin &&
             control.max == kSuperSampleMax;
    case Binding::kWaveType:
      // Comparing the data pointers demands the very same array, not just equal names, so a list
      // index is the wave type's number without any mapping.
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
  // The range check alone would pass a table that lacks a slider; the count catches a float field
  // added to the design without one.
  return floatSliders == kFloatFieldCount;
}
static_assert(tableHoldsTheDesignRanges(), "a bound control's range differs from design's");

// "Coi&n" names the preset "coin".
constexpr bool captionNames(std::string_view caption, std::string_view name) {
  // The position in name advances only on characters that are not '&'. For "Coi&n" it goes 1, 2,
  // 3, stays at 3 over the '&', and ends at 4, the length of "coin". The final comparison refuses
  // a caption that is only the start of a name: "Coi" stops at 3.
  std::size_t at = 0;
  for (const char c : caption) {
    if (c == '&') continue;
    const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (at >= name.size() || name[at++] != lower) return false;
  }
  return at == name.size();
}

// The preset buttons are the presets, in their order: a preset without a button, or a button
// without a preset, fails here.
constexpr bool presetButtonsArePresets() {
  // Index of the preset the next preset button must name. Other controls may stand between the
  // buttons, but swapping two of the buttons fails at the first of them.
  std::size_t next = 0;
  for (const Control& control : kControls) {
    if (control.action != Action::kPreset) continue;
    if (next >= kPresets.size() || !captionNames(control.caption, kPresets[next].name))
      return false;
    ++next;
  }
  return next == kPresets.size();
}
static_assert(presetButtonsArePresets(), "the preset buttons and the presets differ");

}  // namespace

// Creates just the sliders and lists, with no captions, names or shortcuts: what
// pushParamsToControls and pullParamsFromControls need to turn a record into its quantized form.
void buildBoundControls(Toolkit& toolkit) {
  for (const Control& control : kControls) {
    if (control.kind == ControlKind::kSlider) {
      toolkit.createSlider(control.number, control.rect, control.min, control.max);
    } else if (control.kind == ControlKind::kList) {
      toolkit.createList(control.number, control.rect, control.items);
      // pullParamsFromControls reads this selection as the wave type, so the list starts on a
      // known item.
      toolkit.setListSelection(control.number, 0);
    }
  }
}

namespace {

// Creates one row's widget, then adds what the kinds have in common. The switch has no default: a
// kind left out would create nothing, yet the calls after it would still use the row's number.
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
  // The name is worked out from the tables, not from the toolkit, so a lock or readout can be
  // named whether or not its slider has been created.
  toolkit.setAccessibleName(control.number, accessibleName(control));
  // Float sliders move in whole positions, so the scale relates a position to the field's value.
  // The super sample slider needs none, since its position is the value itself.
  if (control.binding == Binding::kFloatField)
    toolkit.setAccessibleValueScale(control.number, kFloatPositionsPerUnit);
}

}  // namespace

void buildMainWindow(Toolkit& toolkit) {
  for (const Control& control : kControls) createControl(toolkit, control);
  // Runs after all the controls exist, because it ties pairs of them together. The pairing is
  // purely by adjacency: a row put between a label and its control would take over the label.
  for (std::size_t i = 1; i < kControls.size(); ++i)
    if (kControls[i - 1].kind == ControlKind::kLabel)
      toolkit.labelControl(kControls[i - 1].number, kControls[i].number);
  // Each shortcut is installed twice, bare and with Alt, and both lead to the same command.
  for (const KeyModifiers modifiers : {KeyModifiers::kNone, KeyModifiers::kAlt})
    for (const ShortcutKey& shortcut : kShortcuts)
      toolkit.installShortcut(shortcut.key, modifiers, shortcut.command);
}

namespace {

// Readouts and locks sit on their slider's row, between the sliders and the waveform view.
constexpr int kReadoutX = 198;
// Readouts span x 198 to 248 and locks 256 to 272, which leaves both clear of the waveform view's
// left edge at 300.
constexpr int kReadoutWidth = 50;
constexpr int kLockX = 256;
constexpr int kLockSize = 16;

// The tabs' captions also name the lists on their pages.
constexpr auto kTabCaptions = std::to_array<std::string_view>({"History", "Sounds"});

// Makes the lock or readout that belongs to a slider or list. The target number is the only link
// back to it, and companionOf and accessibleName depend on it. For a list 24 high the lock would
// sit (24 - 16) / 2 = 4 below the list's top.
constexpr Control companion(ControlKind kind, int number, const Control& of) {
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

// A table made by a function that hands each row to add, in order: as long as its rows.
template <auto rows>
constexpr auto tableOf() {
  // The rows are run twice: once only to count them, since an array's size must be a constant, and
  // once to fill the table. Both runs must therefore add the same number of rows.
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    rows([&n](const Control&) { ++n; });
    return n;
  }();
  std::array<Control, count> table{};
  std::size_t next = 0;
  rows([&](const Control& control) { table[next++] = control; });
  return table;
}

// Whether the rows are numbered from first on without a gap, as their constants are.
constexpr bool numberedFrom(std::span<const Control> table, int first) {
  // With first 500, the rows must be 500, 501, 502 and so on; a row out of order fails just as a
  // gap does.
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].number != first + int(i)) return false;
  return true;
}

// The order of the add calls is the order of the numbers: locks, readouts, status line and
// waveform must follow each other without a gap, or the assertion below the table fails.
constexpr auto panelRows = [](auto add) {
  using namespace control_rows;
  // The History tab's page, under the tabs' row (kSetControls).
  Control history = rowList(kHistoryList, {300, 350, 640, 186});
  history.name = kTabCaptions[kHistoryTab];
  add(history);
  add(withToolTip(button(kUndoCommand, {946, 350, 70, 22}, "Undo", Action::kUndo),
                  "Undo (Ctrl+Z)"));
  add(withToolTip(button(kRedoCommand, {946, 376, 70, 22}, "Redo", Action::kRedo),
                  "Redo (Ctrl+Shift+Z or Ctrl+Y)"));
  // Locks are numbered in the order of kControls, the wave list included, while readouts skip
  // lists. The nth lock and the nth readout can thus belong to different controls; use companionOf
  // to find either, not arithmetic on the numbers.
  int lock = kFirstLock;
  for (const Control& control : kControls)
    if (control.kind == ControlKind::kList || control.kind == ControlKind::kSlider)
      add(withToolTip(companion(ControlKind::kToggle, lock++, control),
                      "Lock: Random and Mutate leave this value as it is (Ctrl+L "
                      "on its slider or list)"));
  int readout = kFirstReadout;
  for (const Control& control : kControls)
    if (control.kind == ControlKind::kSlider)
      add(companion(ControlKind::kReadout, readout++, control));
  Control status;
  status.number = kStatusLine;
  status.kind = ControlKind::kTextLine;
  status.rect = {300, 304, 716, 18};
  status.name = "Status";
  add(status);
  Control waveform;
  waveform.number = kWaveformView;
  waveform.kind = ControlKind::kWaveform;
  waveform.rect = {300, 48, 716, 252};
  waveform.name = "Waveform";
  add(waveform);
};

constexpr auto kPanelTable = tableOf<panelRows>();
// The first three rows are checked one by one because their numbers need not lead into the locks'
// run, which starts at the fourth row.
static_assert(kPanelTable[0].number == kHistoryList && kPanelTable[1].number == kUndoCommand &&
              kPanelTable[2].number == kRedoCommand &&
              numberedFrom(std::span(kPanelTable).subspan(3), kFirstLock) &&
              kPanelTable.back().number == kWaveformView);

}  // namespace

// The span only points at the table. The table lasts as long as the program, and so do the row
// pointers the lookups return.
const std::span<const Control> kPanelControls = kPanelTable;

namespace {

constexpr auto kSetHeadings = std::to_array<std::string_view>(
    {"Name", "Length", "Wave", "Loudness", "True peak", "Variations"});

// The Sounds tab: its list beside two columns of buttons, "Export on save" below them.
constexpr auto setRows = [](auto add) {
  using namespace control_rows;
  constexpr int kRows = 6;
  // The tabs leave the right of their row to the open entry's name and its Close.
  Control tabs = placed(kPanelTabs, ControlKind::kTabBar, {300, 328, 400, 22});
  tabs.items = kTabCaptions;
  tabs.name = "Panel";
  add(tabs);
  Control list = placed(kSetList, ControlKind::kTable, {300, 350, 560, 186});
  list.items = kSetHeadings;
  list.name = kTabCaptions[kSoundsTab];
  add(list);
  // Buttons fill a column from top to bottom before the next begins. Index 7 gives column 1, row
  // 1, so x = 866 + 76 = 942 and y = 350 + 24 = 374. "Replace" occupies the place of index 11, so
  // a twelfth entry in kSetButtons would land on top of it.
  for (std::size_t i = 0; i < kSetButtons.size(); ++i) {
    const int column = int(i) / kRows;
    const int row = int(i) % kRows;
    const Rect rect{866 + column * 76, 350 + row * 24, 72, 22};
    Control control = withToolTip(
        button(kFirstSetButton + int(i), rect, kSetButtons[i].caption, kSetButtons[i].action),
        kSetButtons[i].toolTip);
    // May be empty, in which case accessibleName falls back on the caption.
    control.name = kSetButtons[i].name;
    add(control);
  }
  Control onSave = placed(kExportOnSaveBox, ControlKind::kCheckBox, {866, 500, 150, 22});
  onSave.caption = "Export on save";
  onSave.toolTip = "Export the set again at every save";
  add(onSave);
  // Beside "Move down", in the buttons' free place.
  add(withToolTip(button(kSetReplaceButton, {942, 470, 72, 22}, "Replace", Action::kSetReplace),
                  "Put the current sound into the chosen entry (Ctrl+R)"));
  Control entry = placed(kOpenEntryLine, ControlKind::kTextLine, {704, 330, 236, 18});
  entry.name = "Open entry";
  add(entry);
  add(withToolTip(button(kCloseEntryButton, {946, 328, 70, 20}, "Close", Action::kSetCloseEntry),
                  "Stop editing the open entry: the sound stays in the set as it is"));
};

constexpr auto kSetTable = tableOf<setRows>();
// The buttons' count is part of the numbering: one more entry in kSetButtons shifts the check box,
// "Replace" and the open entry's controls, and the build stops until their constants follow.
static_assert(numberedFrom(kSetTable, kPanelTabs) && kSetTable.back().number == kCloseEntryButton);

}  // namespace

const std::span<const Control> kSetControls = kSetTable;

// Builds the Sounds tab with the History page in front: everything but the tab bar starts hidden.
void buildSetControls(Toolkit& toolkit) {
  for (const Control& control : kSetControls) {
    createControl(toolkit, control);
    if (control.number != kPanelTabs) toolkit.setControlVisible(control.number, false);
  }
  // These keys belong to one control each, unlike the shortcuts installed after them, which name
  // no control.
  for (const ControlKey& key : kSetListKeys)
    toolkit.installControlKey(key.control, key.key, key.modifiers, key.command);
  for (const ModifiedKey& shortcut : kSetShortcuts)
    toolkit.installShortcut(shortcut.key, shortcut.modifiers, shortcut.command);
  // The item is a local, so the span handed over is good only during the call. The history list it
  // is attached to is created by buildPanelControls.
  const MenuItem addToSet{"Add to set", kAddToSetCommand};
  toolkit.setContextMenu(kHistoryList, std::span(&addToSet, 1));
}

void buildPanelControls(Toolkit& toolkit) {
  for (const Control& control : kPanelControls) createControl(toolkit, control);
  for (const ModifiedKey& shortcut : kEditShortcuts)
    toolkit.installShortcut(shortcut.key, shortcut.modifiers, shortcut.command);
}

// This button is made on the spot and is in neither kPanelControls nor kSetControls. Its action is
// kNone, so a click has to be recognised by the button's number.
void buildLinkControls(Toolkit& toolkit) {
  using namespace control_rows;
  createControl(toolkit,
                withToolTip(button(kCopyLinkButton, {198, 494, 90, 22}, "Copy link", Action::kNone),
                            "Copy a link that opens this sound, or on the Sounds tab the set"));
}

// Null means the number is in none of the three tables, so a caller must test the result, as
// accessibleName does.
const Control* findControl(int number) {
  for (const Control& control : kControls)
    if (control.number == number) return &control;
  for (const Control& control : kPanelControls)
    if (control.number == number) return &control;
  for (const Control& control : kSetControls)
    if (control.number == number) return &control;
  return nullptr;
}

// Finds where a caption's key sends the focus: a label leads to the control after it, a frame to
// the first button that follows it in the table. A match that leads nowhere, such as a label in
// the last row, does not end the search; null comes back if no other row fits.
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

// Only the action is compared. Where several controls share one, as the preset buttons share
// kPreset, the first in table order is returned.
const Control* buttonFor(Action action) {
  for (const Control& control : kControls)
    if (control.action == action) return &control;
  for (const Control& control : kPanelControls)
    if (control.action == action) return &control;
  for (const Control& control : kSetControls)
    if (control.action == action) return &control;
  return nullptr;
}

// Null is a normal answer: the wave list has a lock but no readout.
const Control* companionOf(int control, ControlKind kind) {
  for (const Control& companion : kPanelControls)
    if (companion.kind == kind && companion.target == control) return &companion;
  return nullptr;
}

// Relies on the same adjacency as buildMainWindow. The caption comes back raw, with its '&' and
// colon, and is empty for a control with no label before it.
std::string_view rowCaption(int control) {
  for (std::size_t i = 1; i < kControls.size(); ++i)
    if (kControls[i].number == control && kControls[i - 1].kind == ControlKind::kLabel)
      return kControls[i - 1].caption;
  return {};
}

std::string plainCaption(std::string_view caption) {
  std::string text;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    // Skips the '&' and keeps the character after it, whatever that is: "&Random" gives "Random"
    // and "&&" gives "&". A lone '&' at the very end is kept.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  if (!text.empty() && text.back() == ':') text.pop_back();
  return text;
}

// An explicit name wins over anything derived. A slider labelled "&Pitch:" would be called
// "Pitch", its lock "Pitch lock" and its readout "Pitch value". The call to itself goes one level
// deep, since companions are made only for sliders and lists.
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
  // Reading the controls back rounds the caller's record to what they can hold, so the record and
  // the window agree afterwards. This is why params is not const.
  pullParamsFromControls(toolkit, params);
}

void pullParamsFromControls(const Toolkit& toolkit, SoundParams& params) {
  params.waveType = int32_t(toolkit.listSelection(kWaveTypeList));
  // No control holds this byte, so it is cleared; whatever a pushed record carried in it is lost.
  params.padByte = 0;
  params.superSample = int8_t(toolkit.sliderPosition(kSuperSampleSlider));
  for (const Control& control : kControls) {
    // The member pointer is followed only under this binding; the wave type and super sample are
    // read by their numbers above.
    if (control.binding == Binding::kFloatField)
      params.*control.field = floatAtPosition(toolkit.sliderPosition(control.number));
  }
}

}  // namespace chirpel
