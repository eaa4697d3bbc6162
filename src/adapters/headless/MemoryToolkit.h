#pragma once
// Controls that live in memory only: what the tests and the command-line tool use in place of a
// window. They keep positions and selections exactly as the real controls do.

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Toolkit.h"

namespace chirpel {

class MemoryToolkit final : public Toolkit {
 public:
  void openWindow(std::string_view title, int clientWidth, int clientHeight) override;
  void setWindowTitle(std::string_view title) override {
    if (window_) window_->title = title;
  }
  void createFrame(int control, Rect rect, std::string_view caption) override;
  void createButton(int control, Rect rect, std::string_view caption) override;
  void createLabel(int control, Rect rect, std::string_view caption) override;
  void installShortcut(char key, KeyModifiers modifiers, int command) override;
  void focusControl(int control) override;
  int focusedControl() const override { return focused_; }
  void createSlider(int control, Rect rect, int min, int max) override;
  void createList(int control, Rect rect, std::span<const std::string_view> items) override;
  void createRowList(int control, Rect rect) override;
  void setRows(int control, std::span<const ListRow> rows) override;
  void createReadout(int control, Rect rect) override;
  // A readout's editor opens holding the readout's text; a list's items show.
  void openEditor(int control) override;
  std::string editText(int control) const override;
  void endEdit(int control, bool accepted) override;
  void createTextLine(int control, Rect rect) override;
  void setControlText(int control, std::string_view text) override;
  void createToggle(int control, Rect rect) override;
  void setToggled(int control, bool on) override;
  bool toggled(int control) const override;
  void createWaveformView(int control, Rect rect) override;
  void showWaveform(int control, std::span<const int16_t> samples) override;
  void setPlayhead(int control, std::optional<std::size_t> sample) override;
  void setDragFile(int control, std::string_view name, std::span<const uint8_t> bytes) override;
  Drop takeDrop() override;
  void setDropFilter(std::function<bool(const Drop&)> loadable) override {
    dropFilter_ = std::move(loadable);
  }
  void setToolTip(int control, std::string_view text) override;
  void setAccessibleName(int control, std::string_view name) override {
    accessibleNames_[control] = name;
  }
  void setAccessibleDescription(int control, std::string_view text) override {
    accessibleDescriptions_[control] = text;
  }
  void labelControl(int label, int control) override { labels_[control] = label; }
  void setAccessibleValueScale(int control, int positionsPerUnit) override {
    valueScales_[control] = positionsPerUnit;
  }
  void setControlEnabled(int control, bool enabled) override;
  void createTabBar(int control, Rect rect, std::span<const std::string_view> captions) override;
  void setTabCaption(int control, int index, std::string_view caption) override;
  void setControlVisible(int control, bool visible) override;
  void createTable(int control, Rect rect, std::span<const std::string_view> headings) override;
  void setTableRows(int control, std::span<const TableRow> rows) override;
  void setTableRow(int control, int index, const TableRow& row) override;
  void createCheckBox(int control, Rect rect, std::string_view caption) override;
  void installControlKey(int control, char key, KeyModifiers modifiers, int command) override;
  void setContextMenu(int control, std::span<const MenuItem> items) override;
  void watchFile(const std::string& path) override { watched_ = path; }

  // Setting or reading a control that was never created does nothing and reads as 0, or as -1
  // for a list, like a call on a missing window handle.
  void setSliderPosition(int control, int position) override;
  int sliderPosition(int control) const override;
  void setListSelection(int control, int index) override;
  int listSelection(int control) const override;

  std::optional<ToolkitEvent> pollEvent() override;
  // Returns at once: nothing happens here unless the test makes it happen. Each wait is recorded,
  // and onWait, when set, runs in it, as the user acting while the program sleeps.
  void waitForEvent(std::optional<int> timeoutMs) override;
  const std::vector<std::optional<int>>& waits() const { return waits_; }
  std::function<void()> onWait;

  // Queues an event as if the user had raised it.
  void postEvent(ToolkitEvent event) { events_.push_back(event); }
  // A key press as the window would see it: a key of the focused control or else an installed
  // shortcut queues its event, any other key goes to the focused control and raises nothing here.
  void pressKey(char key, KeyModifiers modifiers = KeyModifiers::kNone);
  void pressKey(char key, bool alt) {
    pressKey(key, alt ? KeyModifiers::kAlt : KeyModifiers::kNone);
  }

  struct Window {
    std::string title;
    int clientWidth = 0;
    int clientHeight = 0;
  };
  struct Shortcut {
    char key;
    KeyModifiers modifiers;
    int command;
    bool operator==(const Shortcut&) const = default;
  };
  // The window as opened, every control in creation order, and the shortcuts as installed.
  const std::optional<Window>& window() const { return window_; }
  const std::vector<int>& creationOrder() const { return creationOrder_; }
  const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
  // The focused control, or -1.
  int focused() const { return focused_; }
  // A double-click on the readout, the text typed into its editor and Enter.
  void typeInto(int control, std::string_view text);
  // Escape in the readout's editor.
  void cancelEdit(int control) { edits_.erase(control); }
  bool editing(int control) const { return edits_.contains(control); }
  // Whether the list's items were opened, until the next selection.
  bool showingItems(int control) const { return shownItems_.contains(control); }
  // Something dropped on the window; whether the window took it (as a copy) or refused it.
  bool drop(Drop dropped);
  // What a drag from the waveform view would hand out.
  const std::string& dragName() const { return dragName_; }
  const std::vector<uint8_t>& dragBytes() const { return dragBytes_; }
  // A click on a toggle: it flips and raises its event.
  void clickToggle(int control);
  // What the waveform view was last given: how many sounds, the last one's length and peak, and
  // the playhead.
  struct Picture {
    int shown = 0;
    std::size_t sampleCount = 0;
    int peak = 0;  // the largest |sample|
    std::optional<std::size_t> playhead;
  };
  const Picture& picture() const { return picture_; }
  // What a readout or text line shows.
  std::string text(int control) const;
  // A row list's rows (empty for any other control), a control's tool tip, whether it is enabled.
  std::vector<ListRow> rows(int control) const;
  std::string toolTip(int control) const;
  bool enabled(int control) const { return !disabled_.contains(control); }
  // What assistive technology is told of the control; empty when nothing was.
  std::string accessibleName(int control) const;
  std::string accessibleDescription(int control) const;
  int accessibleValueScale(int control) const {
    const auto found = valueScales_.find(control);
    return found == valueScales_.end() ? 1 : found->second;
  }
  // The label given to the control, or -1.
  int labelOf(int control) const {
    const auto found = labels_.find(control);
    return found == labels_.end() ? -1 : found->second;
  }
  bool visible(int control) const { return !hidden_.contains(control); }
  // A tab bar's captions, a table's rows.
  std::vector<std::string> tabCaptions(int control) const;
  std::vector<TableRow> tableRows(int control) const;
  // How many rows the program has handed the table so far, by both calls: what a pass costs.
  std::size_t tableRowsHanded(int control) const;
  // A double-click on a table's row: it is selected and activated.
  void activateRow(int control, int row);
  // A click on a table's row or a tab: selected, with its control event.
  void clickRow(int control, int row);
  // A right-click on the row list's row and the choice of the menu item with this caption; false
  // when the menu has no such item.
  bool chooseMenuItem(int control, int row, std::string_view caption);
  // The file watched, and a change to it on disk.
  const std::string& watchedFile() const { return watched_; }
  void fileChanged() { postEvent({ToolkitEvent::Source::kFileChanged, 0}); }

 private:
  struct Slider {
    int min = 0;
    int max = 0;
    int position = 0;
  };
  struct List {
    int itemCount = 0;
    int selection = -1;
    std::vector<ListRow> rows;  // a row list's
    std::vector<TableRow> tableRows;
    std::size_t rowsHanded = 0;
    std::vector<std::string> captions;  // a tab bar's
  };
  struct ControlKey {
    int control;
    char key;
    KeyModifiers modifiers;
    int command;
  };

  std::optional<Window> window_;
  std::vector<int> creationOrder_;
  std::vector<Shortcut> shortcuts_;
  int focused_ = -1;
  std::map<int, Slider> sliders_;
  std::map<int, List> lists_;
  std::map<int, std::string> toolTips_;
  std::map<int, std::string> accessibleNames_;
  std::map<int, std::string> accessibleDescriptions_;
  std::map<int, int> labels_;  // control -> its label
  std::map<int, int> valueScales_;
  std::map<int, std::string> texts_;
  std::map<int, std::string> edits_;  // the open editors and their text
  std::map<int, bool> toggles_;
  Picture picture_;
  Drop dropped_;
  std::function<bool(const Drop&)> dropFilter_;
  std::string dragName_;
  std::vector<uint8_t> dragBytes_;
  std::set<int> disabled_;
  std::set<int> hidden_;
  std::vector<ControlKey> controlKeys_;
  std::map<int, std::vector<MenuItem>> menus_;
  std::string watched_;
  std::set<int> shownItems_;
  std::deque<ToolkitEvent> events_;
  std::vector<std::optional<int>> waits_;
};

}  // namespace chirpel
