/*
 * Stands in for a window by keeping the state of its controls in maps keyed by control number.
 * Calls made by the program change that state and queue nothing, while the calls that play the
 * user, such as typeInto, clickRow or drop, change it and queue an event, which pollEvent hands
 * out oldest first. Lists, row lists, tables and tab bars share one map, so the same selection
 * code serves them all. Sliders, lists, texts and toggles must be created before they are set,
 * because a setter that finds no entry does nothing.
 */
#include "adapters/headless/MemoryToolkit.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace chirpel {

void MemoryToolkit::openWindow(std::string_view title, int clientWidth, int clientHeight) {
  window_ = Window{std::string(title), clientWidth, clientHeight};
}

// Only the number is kept; the rectangle and caption are dropped, as they are for buttons and
// labels.
void MemoryToolkit::createFrame(int control, Rect, std::string_view) {
  creationOrder_.push_back(control);
}

void MemoryToolkit::createButton(int control, Rect, std::string_view) {
  creationOrder_.push_back(control);
}

void MemoryToolkit::createLabel(int control, Rect, std::string_view) {
  creationOrder_.push_back(control);
}

void MemoryToolkit::installShortcut(char key, KeyModifiers modifiers, int command) {
  shortcuts_.push_back({key, modifiers, command});
}

void MemoryToolkit::focusControl(int control) {
  focused_ = control;
}

// Keys bound to the focused control are tried before the shortcuts, and the first match returns,
// so one press queues at most one event. If both tables bind the same key, only the control's
// command is raised. Both kinds arrive as kShortcut, so the receiver tells them apart by command
// alone.
void MemoryToolkit::pressKey(char key, KeyModifiers modifiers) {
  for (const ControlKey& bound : controlKeys_) {
    if (bound.control == focused_ && bound.key == key && bound.modifiers == modifiers) {
      postEvent({ToolkitEvent::Source::kShortcut, bound.command});
      return;
    }
  }
  for (const Shortcut& shortcut : shortcuts_) {
    if (shortcut.key == key && shortcut.modifiers == modifiers) {
      postEvent({ToolkitEvent::Source::kShortcut, shortcut.command});
      return;
    }
  }
}

void MemoryToolkit::createSlider(int control, Rect, int min, int max) {
  creationOrder_.push_back(control);
  // Starts at 0 or at the end of the range nearest to it: 10 to 50 starts at 10, -20 to -5 at -5.
  // Needs min <= max, as std::clamp does.
  sliders_[control] = Slider{min, max, std::clamp(0, min, max)};
}

void MemoryToolkit::createList(int control, Rect, std::span<const std::string_view> items) {
  creationOrder_.push_back(control);
  lists_[control] = List{};
  // The item texts are not stored; the count is what later bounds the selection.
  lists_[control].itemCount = int(items.size());
}

void MemoryToolkit::createRowList(int control, Rect) {
  creationOrder_.push_back(control);
  lists_[control] = List{};
}

void MemoryToolkit::setRows(int control, std::span<const ListRow> rows) {
  auto found = lists_.find(control);
  if (found == lists_.end()) return;
  List& list = found->second;
  list.rows.assign(rows.begin(), rows.end());
  // setListSelection and clickRow check against itemCount, so it has to follow the rows. The
  // selection is cleared because an old index could now name another row or none.
  list.itemCount = int(rows.size());
  list.selection = -1;
}

std::vector<ListRow> MemoryToolkit::rows(int control) const {
  auto found = lists_.find(control);
  return found == lists_.end() ? std::vector<ListRow>{} : found->second.rows;
}

void MemoryToolkit::createReadout(int control, Rect) {
  creationOrder_.push_back(control);
  // The bare lookup adds an empty text. Without that entry setControlText and typeInto would
  // ignore the control.
  texts_[control];
}

void MemoryToolkit::typeInto(int control, std::string_view text) {
  if (!texts_.contains(control)) return;
  // The typed text stays apart from the shown text, which changes only when the program answers
  // the event with setControlText.
  edits_[control] = std::string(text);
  postEvent({ToolkitEvent::Source::kEdit, control});
}

// For a list this only marks the items as shown, until setListSelection takes the mark away.
void MemoryToolkit::openEditor(int control) {
  if (lists_.contains(control)) {
    shownItems_.insert(control);
    return;
  }
  auto found = texts_.find(control);
  // An editor that is already open keeps what was typed into it.
  if (found != texts_.end() && !edits_.contains(control)) edits_[control] = found->second;
}

std::string MemoryToolkit::editText(int control) const {
  auto found = edits_.find(control);
  return found == edits_.end() ? std::string() : found->second;
}

void MemoryToolkit::endEdit(int control, bool accepted) {
  // A refused edit stays open with its text, so editText can still read it.
  if (accepted) edits_.erase(control);
}

void MemoryToolkit::createTextLine(int control, Rect) {
  creationOrder_.push_back(control);
  texts_[control];
}

void MemoryToolkit::setControlText(int control, std::string_view text) {
  auto found = texts_.find(control);
  if (found != texts_.end()) found->second = std::string(text);
}

std::string MemoryToolkit::text(int control) const {
  auto found = texts_.find(control);
  return found == texts_.end() ? std::string() : found->second;
}

void MemoryToolkit::createToggle(int control, Rect) {
  creationOrder_.push_back(control);
  toggles_[control] = false;
}

void MemoryToolkit::setToggled(int control, bool on) {
  auto found = toggles_.find(control);
  if (found != toggles_.end()) found->second = on;
}

bool MemoryToolkit::toggled(int control) const {
  auto found = toggles_.find(control);
  return found != toggles_.end() && found->second;
}

void MemoryToolkit::clickToggle(int control) {
  auto found = toggles_.find(control);
  if (found == toggles_.end()) return;
  // Flipped before the event is queued, so whoever handles the event reads the new state from
  // toggled.
  found->second = !found->second;
  postEvent({ToolkitEvent::Source::kControl, control});
}

void MemoryToolkit::createWaveformView(int control, Rect) {
  creationOrder_.push_back(control);
}

// All waveform views share one picture, whatever their number. The playhead set earlier is left as
// it was.
void MemoryToolkit::showWaveform(int, std::span<const int16_t> samples) {
  ++picture_.shown;
  picture_.sampleCount = samples.size();
  picture_.peak = 0;
  // The peak is an int because |-32768| is 32768, one more than int16_t holds. Samples -300 and
  // 120 give 300; no samples give 0.
  for (const int16_t sample : samples)
    picture_.peak = std::max(picture_.peak, std::abs(int(sample)));
}

void MemoryToolkit::setPlayhead(int, std::optional<std::size_t> sample) {
  picture_.playhead = sample;
}

void MemoryToolkit::setDragFile(int, std::string_view name, std::span<const uint8_t> bytes) {
  dragName_ = std::string(name);
  dragBytes_.assign(bytes.begin(), bytes.end());
}

bool MemoryToolkit::drop(Drop dropped) {
  // The filter must see the drop before it is moved from below. With no filter set the answer is
  // false. The answer only goes back to the caller: the drop is stored and its event queued either
  // way.
  const bool taken = dropFilter_ && dropFilter_(dropped);
  dropped_ = std::move(dropped);
  postEvent({ToolkitEvent::Source::kDrop, 0});
  return taken;
}

Drop MemoryToolkit::takeDrop() {
  // Leaves an empty Drop behind, so each drop is taken once. A second drop before this call
  // replaces the first, although both events are queued.
  return std::exchange(dropped_, Drop{});
}

void MemoryToolkit::setToolTip(int control, std::string_view text) {
  toolTips_[control] = std::string(text);
}

std::string MemoryToolkit::toolTip(int control) const {
  auto found = toolTips_.find(control);
  return found == toolTips_.end() ? std::string() : found->second;
}

std::string MemoryToolkit::accessibleName(int control) const {
  auto found = accessibleNames_.find(control);
  return found == accessibleNames_.end() ? std::string() : found->second;
}

std::string MemoryToolkit::accessibleDescription(int control) const {
  auto found = accessibleDescriptions_.find(control);
  return found == accessibleDescriptions_.end() ? std::string() : found->second;
}

void MemoryToolkit::setControlEnabled(int control, bool enabled) {
  if (enabled)
    disabled_.erase(control);
  else
    disabled_.insert(control);
}

void MemoryToolkit::setSliderPosition(int control, int position) {
  auto found = sliders_.find(control);
  if (found == sliders_.end()) return;
  Slider& slider = found->second;
  // Out-of-range positions stop at the nearer end: with a range of 0 to 100, 130 becomes 100.
  slider.position = std::clamp(position, slider.min, slider.max);
}

int MemoryToolkit::sliderPosition(int control) const {
  auto found = sliders_.find(control);
  return found == sliders_.end() ? 0 : found->second.position;
}

void MemoryToolkit::setListSelection(int control, int index) {
  auto found = lists_.find(control);
  if (found == lists_.end()) return;
  List& list = found->second;
  // An index outside the items clears the selection rather than stopping at the end: with 3 items,
  // 2 is kept and 3 gives -1.
  list.selection = index >= 0 && index < list.itemCount ? index : -1;
  shownItems_.erase(control);
}

int MemoryToolkit::listSelection(int control) const {
  auto found = lists_.find(control);
  return found == lists_.end() ? -1 : found->second.selection;
}

std::optional<ToolkitEvent> MemoryToolkit::pollEvent() {
  if (events_.empty()) return std::nullopt;
  // Copied, not referenced, since pop_front destroys the queue's element.
  const ToolkitEvent event = events_.front();
  events_.pop_front();
  return event;
}

void MemoryToolkit::waitForEvent(std::optional<int> timeoutMs) {
  // Recorded before onWait runs, so the hook already finds this wait in waits(). Events it posts
  // are there for the next pollEvent.
  waits_.push_back(timeoutMs);
  if (onWait) onWait();
}

void MemoryToolkit::createTabBar(int control, Rect, std::span<const std::string_view> captions) {
  creationOrder_.push_back(control);
  List& list = lists_[control];
  list.captions.assign(captions.begin(), captions.end());
  list.itemCount = int(captions.size());
  // A tab bar starts on its first tab, whereas the other lists start with nothing selected.
  list.selection = captions.empty() ? -1 : 0;
}

void MemoryToolkit::setTabCaption(int control, int index, std::string_view caption) {
  const auto found = lists_.find(control);
  // Checked against the captions, not itemCount, so a list without captions is left alone.
  if (found == lists_.end() || index < 0 || std::size_t(index) >= found->second.captions.size())
    return;
  found->second.captions[std::size_t(index)] = caption;
}

std::vector<std::string> MemoryToolkit::tabCaptions(int control) const {
  const auto found = lists_.find(control);
  return found == lists_.end() ? std::vector<std::string>{} : found->second.captions;
}

void MemoryToolkit::setControlVisible(int control, bool visible) {
  if (visible) {
    hidden_.erase(control);
  } else {
    hidden_.insert(control);
    // A hidden control can't keep the focus, so its own keys stop matching in pressKey. Showing it
    // again does not give the focus back.
    if (focused_ == control) focused_ = -1;
  }
}

void MemoryToolkit::createTable(int control, Rect, std::span<const std::string_view>) {
  creationOrder_.push_back(control);
  lists_[control] = List{};
}

void MemoryToolkit::setTableRows(int control, std::span<const TableRow> rows) {
  const auto found = lists_.find(control);
  if (found == lists_.end()) return;
  found->second.tableRows.assign(rows.begin(), rows.end());
  found->second.itemCount = int(rows.size());
  found->second.selection = -1;
  // Adds up over calls: 100 rows here and then one setTableRow make 101. Creating the table again
  // starts from 0.
  found->second.rowsHanded += rows.size();
}

void MemoryToolkit::setTableRow(int control, int index, const TableRow& row) {
  const auto found = lists_.find(control);
  if (found == lists_.end()) return;
  // Counted even when the index is out of range and no row changes. Unlike setTableRows, this
  // keeps the selection.
  ++found->second.rowsHanded;
  std::vector<TableRow>& rows = found->second.tableRows;
  if (index >= 0 && std::size_t(index) < rows.size()) rows[std::size_t(index)] = row;
}

std::size_t MemoryToolkit::tableRowsHanded(int control) const {
  const auto found = lists_.find(control);
  return found == lists_.end() ? 0 : found->second.rowsHanded;
}

std::vector<TableRow> MemoryToolkit::tableRows(int control) const {
  const auto found = lists_.find(control);
  return found == lists_.end() ? std::vector<TableRow>{} : found->second.tableRows;
}

void MemoryToolkit::clickRow(int control, int row) {
  const auto found = lists_.find(control);
  if (found == lists_.end() || row < 0 || row >= found->second.itemCount) return;
  // Having captions marks a tab bar, and a click on a tab leaves the focus where it was. Other
  // lists take the focus even if the row was already selected, in which case no event follows.
  focused_ = found->second.captions.empty() ? control : focused_;
  if (found->second.selection == row) return;
  found->second.selection = row;
  postEvent({ToolkitEvent::Source::kControl, control});
}

void MemoryToolkit::activateRow(int control, int row) {
  // The click comes first, so a newly selected row queues kControl and then kActivate; a row
  // already selected queues kActivate alone.
  clickRow(control, row);
  const auto found = lists_.find(control);
  if (found == lists_.end() || found->second.selection != row) return;
  ToolkitEvent event{ToolkitEvent::Source::kActivate, control};
  event.row = row;
  postEvent(event);
}

void MemoryToolkit::createCheckBox(int control, Rect, std::string_view) {
  creationOrder_.push_back(control);
  // Check boxes share the toggles' map, so setToggled, toggled and clickToggle work on them too.
  toggles_[control] = false;
}

void MemoryToolkit::installControlKey(int control, char key, KeyModifiers modifiers, int command) {
  controlKeys_.push_back({control, key, modifiers, command});
}

void MemoryToolkit::setContextMenu(int control, std::span<const MenuItem> items) {
  // Replaces the control's earlier menu as a whole.
  menus_[control].assign(items.begin(), items.end());
}

bool MemoryToolkit::chooseMenuItem(int control, int row, std::string_view caption) {
  const auto found = menus_.find(control);
  if (found == menus_.end()) return false;
  for (const MenuItem& item : found->second) {
    // Captions must match exactly, and the first of two equal ones wins. The row is passed on in
    // the event as given, without being checked or selected.
    if (item.caption != caption) continue;
    ToolkitEvent event{ToolkitEvent::Source::kMenu, item.command};
    event.row = row;
    postEvent(event);
    return true;
  }
  return false;
}

}  // namespace chirpel
