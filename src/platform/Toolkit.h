#pragma once
// The window controls as the rest of the program sees them: sliders and the wave list addressed by
// control number, and the queue of events the user's actions raise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chirpel {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ToolkitEvent {
  // kClose: the platform asks the window to close (it has no close box of its own); number is
  // kCloseNow when the program must end at once (a termination signal), with no question. kEdit:
  // the user pressed Enter in a readout's editor; editText(number) holds what was typed. kDrop: the
  // user dropped something on the window, or dragged something it refuses over it; takeDrop()
  // says what. kActivate: Enter or a double-click on a table's row (row). kMenu: the user chose
  // the item of a context menu that raises command number, over row. kFileChanged: the watched
  // file changed on disk (or was replaced, or removed).
  enum class Source { kControl, kShortcut, kClose, kEdit, kDrop, kActivate, kMenu, kFileChanged };
  Source source = Source::kControl;
  // The control that raised the event, or the command bound to the shortcut's key.
  int number = 0;
  // For a slider event raised while the user holds the thumb: a number that stays the same for
  // the whole drag and differs from every other drag's. 0 for everything else.
  int drag = 0;
  // For kActivate and kMenu: the row, from 0.
  int row = -1;
};

// A kClose event's number when the program must end without asking anything.
inline constexpr int kCloseNow = 1;

// The modifier state a shortcut key is bound with; a binding matches only its exact state.
enum class KeyModifiers { kNone, kAlt, kCtrl, kCtrlShift };

// The function keys F1..F12 as shortcut keys: the chars 1..12, which no digit or letter is.
constexpr char functionKey(int number) {
  return char(number);
}

// Keys that are neither a digit, a letter nor a function key, as shortcut keys.
inline constexpr char kInsertKey = 20;
inline constexpr char kDeleteKey = 21;
inline constexpr char kUpKey = 22;
inline constexpr char kDownKey = 23;
inline constexpr char kTabKey = 24;

// What was dropped on the window: a local file, or else text; both empty for anything else.
struct Drop {
  std::string file;
  std::string text;
};

// One row of a row list: what it shows, and when. A mark is a heading between rows, not a row
// to choose: it cannot be selected, and the keys pass over it.
struct ListRow {
  std::string label;
  std::string time;
  std::string toolTip = {};
  bool mark = false;
  bool operator==(const ListRow&) const = default;
};

// One row of a table: a text per column. A marked row is drawn in bold.
struct TableRow {
  std::vector<std::string> cells;
  bool marked = false;
  bool operator==(const TableRow&) const = default;
};

// An item of a row list's context menu: its caption and the command it raises.
struct MenuItem {
  std::string caption;
  int command = 0;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // The one window: a title bar only, a fixed client area, centered, shown at once. The create
  // calls that follow place controls in it, in creation order, which is also the Tab order.
  virtual void openWindow(std::string_view title, int clientWidth, int clientHeight) = 0;
  virtual void setWindowTitle(std::string_view title) = 0;
  // A group box; not a tab stop. In captions "&" marks the letter shown underlined.
  virtual void createFrame(int control, Rect rect, std::string_view caption) = 0;
  // A push button raising a control event per click; a tab stop.
  virtual void createButton(int control, Rect rect, std::string_view caption) = 0;
  // Right-aligned static text; not a tab stop.
  virtual void createLabel(int control, Rect rect, std::string_view caption) = 0;
  // A window-wide key ('0'..'9', 'A'..'Z' on the main keyboard, or functionKey(n)) with exactly
  // these modifiers, raising a shortcut event with command whichever control has the focus; the
  // key never reaches the control.
  virtual void installShortcut(char key, KeyModifiers modifiers, int command) = 0;
  // Gives the control the keyboard focus.
  virtual void focusControl(int control) = 0;
  // The control that has the keyboard focus, or -1 for none (an open readout editor is none).
  virtual int focusedControl() const = 0;

  // A horizontal slider with integer positions min..max and a page length of 1.
  virtual void createSlider(int control, Rect rect, int min, int max) = 0;
  // A select-only drop-down list holding items; it starts with nothing selected.
  virtual void createList(int control, Rect rect, std::span<const std::string_view> items) = 0;

  // A list of rows, one column for the label and one for the time, each shown whole; a tab stop.
  // It raises a control event each time the user makes another row the selected one. Its
  // selection is set and read like the drop-down list's.
  virtual void createRowList(int control, Rect rect) = 0;
  // Replaces the rows; the selection is left on no row.
  virtual void setRows(int control, std::span<const ListRow> rows) = 0;

  // A value shown as text, not a tab stop. A double-click opens an editor over it, which takes
  // every key while it is open: Enter raises an edit event and leaves the editor open until
  // endEdit, Escape closes it and raises nothing.
  virtual void createReadout(int control, Rect rect) = 0;
  // Opens a readout's editor as a double-click does, or a drop-down list's items as a click does.
  virtual void openEditor(int control) = 0;
  // What the open editor holds; empty when none is open.
  virtual std::string editText(int control) const = 0;
  // Accepted closes the editor; otherwise it stays open with its text selected.
  virtual void endEdit(int control, bool accepted) = 0;
  // A one-line text, left-aligned; not a tab stop. A text longer than the line is never cut
  // without a sign: the line shows how it goes on, and the whole text stays within reach.
  virtual void createTextLine(int control, Rect rect) = 0;
  // The text a readout or a text line shows.
  virtual void setControlText(int control, std::string_view text) = 0;
  // A small on/off button showing a lock; a tab stop. A click (or Space) flips it and raises a
  // control event.
  virtual void createToggle(int control, Rect rect) = 0;
  virtual void setToggled(int control, bool on) = 0;
  virtual bool toggled(int control) const = 0;

  // A picture of the last rendered sound, with a playhead; not a tab stop.
  virtual void createWaveformView(int control, Rect rect) = 0;
  // The 16-bit samples of the sound, 44100 per second.
  virtual void showWaveform(int control, std::span<const int16_t> samples) = 0;
  // The sample being heard, or nothing for no playhead.
  virtual void setPlayhead(int control, std::optional<std::size_t> sample) = 0;
  // What a drag that starts on the view hands out: a file of that name holding the bytes.
  virtual void setDragFile(int control, std::string_view name, std::span<const uint8_t> bytes) = 0;

  // The drop the last kDrop event announced; each drop is handed out once.
  virtual Drop takeDrop() = 0;
  // Which drops the window takes, always as a copy so that the drag source keeps what it gave.
  // Any other is refused, as soon as it is dragged over the window where the platform tells what
  // it holds, and at the drop in any case; it still raises kDrop once, so that the program can say
  // why. Until this is set, every drop is refused.
  virtual void setDropFilter(std::function<bool(const Drop&)> loadable) = 0;

  // A row of tabs with these captions, not a tab stop; the first is shown. A click on another tab
  // raises a control event; which tab is shown is set and read like a list's selection. The
  // program shows and hides the controls of each page itself (setControlVisible).
  virtual void createTabBar(int control, Rect rect, std::span<const std::string_view> captions) = 0;
  virtual void setTabCaption(int control, int index, std::string_view caption) = 0;
  // A hidden control is not drawn and takes no focus; every control starts visible.
  virtual void setControlVisible(int control, bool visible) = 0;
  // A table of rows under a header of column headings; a tab stop. Letters do not search it.
  // It raises a control event each time the user makes another row the selected one or clicks the
  // selected one, and an activate event for Enter or a double-click on a row. Its selection is set
  // and read like a list's.
  virtual void createTable(int control, Rect rect, std::span<const std::string_view> headings) = 0;
  // Replaces the rows; the selection is left on no row.
  virtual void setTableRows(int control, std::span<const TableRow> rows) = 0;
  // Replaces one row where it is, leaving the selection as it is: what a length filled into one
  // row of a large set costs. An index outside the rows changes nothing.
  virtual void setTableRow(int control, int index, const TableRow& row) = 0;
  // A check box with a caption; a tab stop. A click flips it and raises a control event; its
  // state is set and read like a toggle's.
  virtual void createCheckBox(int control, Rect rect, std::string_view caption) = 0;
  // A key that raises a shortcut event with command only while the control has the focus; it
  // goes before a window-wide binding of the same key.
  virtual void installControlKey(int control, char key, KeyModifiers modifiers, int command) = 0;
  // A right-click on a row of the row list selects nothing and offers these items; choosing one
  // raises a menu event with its command and the row.
  virtual void setContextMenu(int control, std::span<const MenuItem> items) = 0;
  // Watches one file: its changes on disk raise a file-changed event, also after it was replaced
  // by a rename. An empty path watches nothing.
  virtual void watchFile(const std::string& path) = 0;

  // Help text shown when the pointer rests on the control.
  virtual void setToolTip(int control, std::string_view text) = 0;
  // What assistive technology (a screen reader) calls the control, and what it says of it beyond
  // the name: a slider's value with its unit, say. A text line tells its whole text by itself.
  virtual void setAccessibleName(int control, std::string_view name) = 0;
  virtual void setAccessibleDescription(int control, std::string_view text) = 0;
  // The label is the control's for assistive technology, which then names the control by it
  // where the platform names a control by its label rather than by its own name.
  virtual void labelControl(int label, int control) = 0;
  // What assistive technology reads as a slider's value, and sets: its position divided by
  // positionsPerUnit, so that it hears the value the readout shows; 1 until set.
  virtual void setAccessibleValueScale(int control, int positionsPerUnit) = 0;
  // A disabled control is greyed and takes no input; every control starts enabled.
  virtual void setControlEnabled(int control, bool enabled) = 0;

  // The position is clamped to the slider's range.
  virtual void setSliderPosition(int control, int position) = 0;
  virtual int sliderPosition(int control) const = 0;

  // An index outside the items (or rows) leaves nothing selected.
  virtual void setListSelection(int control, int index) = 0;
  // The selected index, or -1 when nothing is selected.
  virtual int listSelection(int control) const = 0;

  // The next pending event, without waiting. Only the user's actions raise events: setting a
  // control from the program never does.
  virtual std::optional<ToolkitEvent> pollEvent() = 0;
  // Sleeps until an event is pending or timeoutMs have passed; nothing waits as long as it
  // takes. Returns at once when an event is pending already. A close request (also one made
  // from a signal) ends the wait like any event.
  virtual void waitForEvent(std::optional<int> timeoutMs) = 0;
};

}  // namespace chirpel
