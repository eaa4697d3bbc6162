#pragma once
// The window in a browser page: every control a DOM element placed at its rect inside one
// fixed-size window element, built and read through the page's script (web-toolkit.js). The
// user's actions queue there and come out of pollEvent in order; nothing here ever waits, since
// the page's own loop runs the application's passes.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Toolkit.h"
#include "ui/Waveform.h"

namespace chirpel {

class WebToolkit final : public Toolkit {
 public:
  void openWindow(std::string_view title, int clientWidth, int clientHeight) override;
  void setWindowTitle(std::string_view title) override;
  void createFrame(int control, Rect rect, std::string_view caption) override;
  void createButton(int control, Rect rect, std::string_view caption) override;
  void createLabel(int control, Rect rect, std::string_view caption) override;
  void installShortcut(char key, KeyModifiers modifiers, int command) override;
  void focusControl(int control) override;
  int focusedControl() const override;
  void createSlider(int control, Rect rect, int min, int max) override;
  void createList(int control, Rect rect, std::span<const std::string_view> items) override;
  void createRowList(int control, Rect rect) override;
  void setRows(int control, std::span<const ListRow> rows) override;
  void createReadout(int control, Rect rect) override;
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
  // A dropped file is written to the page's file system first, under /dropped.
  Drop takeDrop() override;
  void setDropFilter(std::function<bool(const Drop&)> loadable) override;
  void createTabBar(int control, Rect rect, std::span<const std::string_view> captions) override;
  void setTabCaption(int control, int index, std::string_view caption) override;
  void setControlVisible(int control, bool visible) override;
  void createTable(int control, Rect rect, std::span<const std::string_view> headings) override;
  void setTableRows(int control, std::span<const TableRow> rows) override;
  void setTableRow(int control, int index, const TableRow& row) override;
  void createCheckBox(int control, Rect rect, std::string_view caption) override;
  void installControlKey(int control, char key, KeyModifiers modifiers, int command) override;
  void setContextMenu(int control, std::span<const MenuItem> items) override;
  // A page sees no files change on disk: nothing is watched.
  void watchFile(const std::string&) override {}
  void setToolTip(int control, std::string_view text) override;
  void setAccessibleName(int control, std::string_view name) override;
  void setAccessibleDescription(int control, std::string_view text) override;
  void labelControl(int label, int control) override;
  void setAccessibleValueScale(int control, int positionsPerUnit) override;
  void setControlEnabled(int control, bool enabled) override;
  void setSliderPosition(int control, int position) override;
  int sliderPosition(int control) const override;
  void setListSelection(int control, int index) override;
  int listSelection(int control) const override;
  std::optional<ToolkitEvent> pollEvent() override;
  // Never sleeps: the page calls the passes when something happens (WebMain).
  void waitForEvent(std::optional<int>) override {}

  // A click on the control, or a shortcut raising the command, reads the clipboard: the page reads
  // it for the user's action before the event is handed out (WebClipboard).
  void readsClipboard(int number);
  // Whether an event waits to be handed out.
  bool eventPending() const;
  // The program has ended: the window says so.
  void showEnded();

 private:
  struct View {
    std::vector<int16_t> samples;
    Waveform waveform;
  };
  std::map<int, View> views_;
  std::function<bool(const Drop&)> dropFilter_;
};

}  // namespace chirpel
