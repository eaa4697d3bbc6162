#pragma once
// The window on Qt 6 Widgets. Widget signals and key presses are turned into control and shortcut
// events on a queue that pollEvent hands out, so the application loop never runs inside a Qt slot.
// Needs a QApplication for its whole life.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Toolkit.h"

class QCheckBox;
class QComboBox;
class QFileSystemWatcher;
class QTabBar;
class QMimeData;
class QTemporaryDir;
class QTimer;
class QLabel;
class QToolButton;
class QScrollBar;
class QTreeWidget;
class QWidget;

namespace chirpel {

class Readout;
class TextLine;
class WaveformView;
class WindowStyle;

class QtToolkit final : public Toolkit {
 public:
  QtToolkit();
  ~QtToolkit() override;
  QtToolkit(const QtToolkit&) = delete;
  QtToolkit& operator=(const QtToolkit&) = delete;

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
  // Only the rows that differ are touched, so that one new step costs one new row.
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
  Drop takeDrop() override;
  void setDropFilter(std::function<bool(const Drop&)> loadable) override;
  void setToolTip(int control, std::string_view text) override;
  void setAccessibleName(int control, std::string_view name) override;
  void setAccessibleDescription(int control, std::string_view text) override;
  // The label's buddy: Qt on Linux names a drop-down list by its current item and leaves the
  // list's name to this relation.
  void labelControl(int label, int control) override;
  void setAccessibleValueScale(int control, int positionsPerUnit) override;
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
  void watchFile(const std::string& path) override;

  // A control that was never created is left alone and reads as 0, or as -1 for a list.
  void setSliderPosition(int control, int position) override;
  int sliderPosition(int control) const override;
  void setListSelection(int control, int index) override;
  int listSelection(int control) const override;

  // Handles what Qt has pending, without waiting, before taking the next queued event.
  std::optional<ToolkitEvent> pollEvent() override;
  // Runs Qt's event loop, asleep in the kernel between its events, until one of them queues an
  // event for the application or the timeout's timer fires.
  void waitForEvent(std::optional<int> timeoutMs) override;

  // Asks the loop to end at once, with no question; a modal dialog that is open is cancelled so
  // that the loop gets there. For the termination signals.
  void requestClose();

  // What a drag from the waveform view carries: the URL of a temporary file, written now, that
  // holds the bytes last given to setDragFile. Null when there is nothing to hand out.
  std::unique_ptr<QMimeData> dragData(int control);

  // The top-level window and the widget of a control (null if none), for tests and screenshots.
  QWidget* window() const;
  QWidget* widget(int control) const;

 private:
  class Window;
  class KeyRouter;
  class RowList;
  class Table;

  void addControl(int control, QWidget* widget, Rect rect);
  void queue(ToolkitEvent::Source source, int number);
  void queue(ToolkitEvent::Source source, int number, int drag);
  // The command bound to a key press, if the window binds it.
  std::optional<int> commandFor(int qtKey, KeyModifiers modifiers) const;
  // The same for a key bound to the control that has the focus.
  // The command of a key bound to the control that receives it.
  std::optional<int> controlCommandFor(const QWidget* receiver, int qtKey,
                                       KeyModifiers modifiers) const;

  std::unique_ptr<WindowStyle> style_;  // outlives the window's widgets
  std::unique_ptr<Window> window_;
  std::unique_ptr<KeyRouter> keyRouter_;
  std::map<int, QWidget*> widgets_;
  std::map<int, QScrollBar*> sliders_;
  std::map<int, QComboBox*> lists_;
  std::map<int, RowList*> rowLists_;
  std::map<int, Readout*> readouts_;
  std::map<int, QLabel*> texts_;  // readouts
  std::map<int, TextLine*> textLines_;
  std::map<int, QToolButton*> toggles_;
  std::map<int, WaveformView*> waveforms_;
  std::map<int, QTabBar*> tabBars_;
  std::map<int, Table*> tables_;
  std::map<int, QCheckBox*> checkBoxes_;
  std::map<int, std::vector<MenuItem>> menus_;
  std::map<std::tuple<int, int, KeyModifiers>, int> controlKeys_;  // control, Qt key, modifiers
  std::unique_ptr<QFileSystemWatcher> watcher_;
  std::string watched_;
  struct DragFile {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::map<int, DragFile> dragFiles_;
  std::unique_ptr<QTemporaryDir> dragFolder_;  // made at the first drag, removed with the toolkit
  Drop dropped_;
  std::function<bool(const Drop&)> dropFilter_;
  std::map<std::pair<int, KeyModifiers>, int> shortcuts_;
  std::deque<ToolkitEvent> events_;
  // Each press on a slider's thumb starts a drag with a number of its own.
  int lastDrag_ = 0;
  std::map<int, int> drags_;           // slider -> its drag while the thumb is held
  std::unique_ptr<QTimer> wakeTimer_;  // ends a wait with a timeout
  bool woken_ = false;
};

}  // namespace chirpel
