/*
 * Carries out the toolkit's calls by calling methods of the page's ChirpelWeb object. Arguments
 * are gathered in a JsonArgs, sent as one JSON array by call or callInt, and spread into
 * parameters again on the script side; sample arrays, file bytes, drops and events cross by
 * bridges of their own, which read or write the program's memory directly. Both sides know a
 * control by the caller's integer. Controls' positions, texts and toggles are read back from the
 * page, and the methods here keep state only in views_: createWaveformView adds an entry,
 * showWaveform fills it, and setPlayhead needs the waveform left there.
 */
#include "adapters/web/WebToolkit.h"

#include <emscripten.h>

#include <cstdlib>
#include <string>

#include "adapters/web/WebText.h"

// Each call hands its numbers and UTF-8 texts to the page's script; lists go as JSON.
// clang-format off
EM_JS(void, jsCall, (const char* method, const char* json), {
  const args = JSON.parse(UTF8ToString(json));
  ChirpelWeb[UTF8ToString(method)].apply(ChirpelWeb, args);
});
// The | 0 turns whatever the script answers into a 32-bit integer: true becomes 1, undefined or
// null becomes 0, 3.7 becomes 3, and -1 stays -1. A script method may therefore answer with a flag
// as well as a number.
EM_JS(int, jsInt, (const char* method, const char* json), {
  const args = JSON.parse(UTF8ToString(json));
  return ChirpelWeb[UTF8ToString(method)].apply(ChirpelWeb, args) | 0;
});
EM_JS(char*, jsEditText, (int control), {
  const text = ChirpelWeb.editText(control);
  return chirpelNewString(text);
});
// HEAP32 is indexed in four-byte steps while out is a byte address, hence the shift: address 4096
// gives index 1024, and the fields land in 1024 to 1027. Their order is the one pollEvent unpacks.
// With no event, out is left untouched.
EM_JS(int, jsNextEvent, (int* out), {
  const event = ChirpelWeb.nextEvent();
  if (!event) return 0;
  HEAP32[(out >> 2) + 0] = event.source;
  HEAP32[(out >> 2) + 1] = event.number;
  HEAP32[(out >> 2) + 2] = event.drag;
  HEAP32[(out >> 2) + 3] = event.row;
  return 1;
});
EM_JS(int, jsPending, (), { return ChirpelWeb.pending() ? 1 : 0; });
// The pointers are halved because HEAP16 counts two-byte elements. slice copies the columns, so
// the picture stays valid after showWaveform's local vectors are gone. One count serves both
// arrays, which must be equally long.
EM_JS(void, jsShowWaveform, (int control, const char* json, const int16_t* mins,
                             const int16_t* maxs, int columns), {
  const picture = JSON.parse(UTF8ToString(json));
  picture.mins = HEAP16.slice(mins >> 1, (mins >> 1) + columns);
  picture.maxs = HEAP16.slice(maxs >> 1, (maxs >> 1) + columns);
  ChirpelWeb.showWaveform(control, picture);
});
// subarray is a view of the program's memory, not a copy as slice makes, so it shows the file only
// while the caller's bytes stay in place. HEAPU8 counts single bytes, so the pointer is the index
// as it stands.
EM_JS(void, jsSetDragFile, (int control, const char* name, const uint8_t* bytes, int length), {
  ChirpelWeb.setDragFile(control, UTF8ToString(name), HEAPU8.subarray(bytes, bytes + length));
});
// The dropped file into the page's file system; its path, the dropped text, or nothing. The
// texts come back as one malloc'ed block: the path, a NUL, the text, a NUL.
EM_JS(char*, jsTakeDrop, (), {
  const drop = ChirpelWeb.takeDrop();
  const path = drop.path;
  const first = lengthBytesUTF8(path) + 1;
  const second = lengthBytesUTF8(drop.text) + 1;
  const bytes = _malloc(first + second);
  stringToUTF8(path, bytes, first);
  stringToUTF8(drop.text, bytes + first, second);
  return bytes;
});
// clang-format on

namespace chirpel {

namespace {

// The method text must be the exact name of a ChirpelWeb method: it is looked up at run time, so a
// misspelt one compiles and fails in the page. The JSON text needs to live only through the call,
// since the script decodes it before returning.
void call(const char* method, const JsonArgs& args) {
  jsCall(method, args.text().c_str());
}

int callInt(const char* method, const JsonArgs& args) {
  return jsInt(method, args.text().c_str());
}

// Starts the argument list the create methods share; whatever they append follows the height. A
// slider 7 at x 10, y 20, 100 wide and 24 high with range 0 to 50 sends [7,10,20,100,24,0,50].
JsonArgs placed(int control, Rect rect) {
  JsonArgs args;
  args.add(control).add(rect.x).add(rect.y).add(rect.width).add(rect.height);
  return args;
}

}  // namespace

void WebToolkit::openWindow(std::string_view title, int clientWidth, int clientHeight) {
  call("openWindow", JsonArgs().add(title).add(clientWidth).add(clientHeight));
}

void WebToolkit::setWindowTitle(std::string_view title) {
  call("setWindowTitle", JsonArgs().add(title));
}

void WebToolkit::createFrame(int control, Rect rect, std::string_view caption) {
  call("createFrame", placed(control, rect).add(caption));
}

void WebToolkit::createButton(int control, Rect rect, std::string_view caption) {
  call("createButton", placed(control, rect).add(caption));
}

void WebToolkit::createLabel(int control, Rect rect, std::string_view caption) {
  call("createLabel", placed(control, rect).add(caption));
}

void WebToolkit::installShortcut(char key, KeyModifiers modifiers, int command) {
  // The key travels as its character code, 'A' as 65, not as a one-letter text.
  call("installShortcut", JsonArgs().add(int(key)).add(int(modifiers)).add(command));
}

void WebToolkit::installControlKey(int control, char key, KeyModifiers modifiers, int command) {
  call("installControlKey", JsonArgs().add(control).add(int(key)).add(int(modifiers)).add(command));
}

void WebToolkit::readsClipboard(int number) {
  call("readsClipboard", JsonArgs().add(number));
}

void WebToolkit::focusControl(int control) {
  call("focusControl", JsonArgs().add(control));
}

int WebToolkit::focusedControl() const {
  return callInt("focusedControl", JsonArgs());
}

void WebToolkit::createSlider(int control, Rect rect, int min, int max) {
  call("createSlider", placed(control, rect).add(min).add(max));
}

void WebToolkit::createList(int control, Rect rect, std::span<const std::string_view> items) {
  JsonArgs list;
  for (const std::string_view item : items) list.add(item);
  // The items go as one nested array in sixth place, so their number does not change the script's
  // parameter list.
  call("createList", placed(control, rect).addArray(list));
}

void WebToolkit::createRowList(int control, Rect rect) {
  call("createRowList", placed(control, rect));
}

void WebToolkit::setRows(int control, std::span<const ListRow> rows) {
  JsonArgs list;
  for (const ListRow& row : rows) {
    JsonObject object;
    // The page receives each row as an object with these keys, so the key strings are part of the
    // interface with its script, as argument order is elsewhere.
    object.add("label", row.label).add("time", row.time).add("toolTip", row.toolTip);
    object.add("mark", row.mark);
    list.addObject(object);
  }
  call("setRows", JsonArgs().add(control).addArray(list));
}

void WebToolkit::setContextMenu(int control, std::span<const MenuItem> items) {
  JsonArgs list;
  for (const MenuItem& item : items) {
    JsonObject object;
    object.add("caption", item.caption).add("command", item.command);
    list.addObject(object);
  }
  call("setContextMenu", JsonArgs().add(control).addArray(list));
}

void WebToolkit::createReadout(int control, Rect rect) {
  call("createReadout", placed(control, rect));
}

void WebToolkit::openEditor(int control) {
  call("openEditor", JsonArgs().add(control));
}

std::string WebToolkit::editText(int control) const {
  // When no text comes back, the caller gets an empty string, so it cannot tell that case from an
  // empty edit field.
  return takeScriptText(jsEditText(control)).value_or(std::string());
}

void WebToolkit::endEdit(int control, bool accepted) {
  call("endEdit", JsonArgs().add(control).add(accepted));
}

void WebToolkit::createTextLine(int control, Rect rect) {
  call("createTextLine", placed(control, rect));
}

void WebToolkit::setControlText(int control, std::string_view text) {
  call("setControlText", JsonArgs().add(control).add(text));
}

void WebToolkit::createToggle(int control, Rect rect) {
  call("createToggle", placed(control, rect));
}

void WebToolkit::setToggled(int control, bool on) {
  call("setToggled", JsonArgs().add(control).add(on));
}

bool WebToolkit::toggled(int control) const {
  return callInt("toggled", JsonArgs().add(control)) != 0;
}

void WebToolkit::createWaveformView(int control, Rect rect) {
  call("createWaveformView", placed(control, rect));
  // Indexing the map adds an empty View if there is none yet; without this entry showWaveform and
  // setPlayhead return without doing anything.
  views_[control];
}

void WebToolkit::showWaveform(int control, std::span<const int16_t> samples) {
  const auto found = views_.find(control);
  if (found == views_.end()) return;
  View& view = found->second;
  view.samples.assign(samples.begin(), samples.end());
  // The width is asked of the page each time, because it decides how the samples are divided into
  // columns. The result stays in the view, so that setPlayhead later maps samples onto the same
  // columns that were drawn.
  const int width = callInt("waveformPlotWidth", JsonArgs().add(control));
  computeWaveform(view.samples, width, view.waveform);
  const Waveform& waveform = view.waveform;
  // The column structs are split into two flat arrays, filled in step, which the script can read
  // straight from memory.
  std::vector<int16_t> mins;
  std::vector<int16_t> maxs;
  for (const WaveformColumn& column : waveform.columns) {
    mins.push_back(column.min);
    maxs.push_back(column.max);
  }
  JsonArgs ticks;
  // tickCount, not the size of ticks, says how many entries hold a tick.
  for (int k = 0; k < waveform.tickCount; ++k) {
    const WaveformTick& tick = waveform.ticks[std::size_t(k)];
    JsonObject object;
    object.add("x", tick.x).add("label", std::to_string(tick.ms) + " ms");
    ticks.addObject(object);
  }
  JsonObject picture;
  picture.add("summary",
              view.samples.empty() ? std::string("No sound") : waveformSummary(waveform));
  // -1 stands for no peak column.
  picture.add("peakColumn", waveform.peakColumn().value_or(-1));
  // The page gets the sample's value, not its index. An empty sound has no element to look up, so
  // the value is then 0.
  picture.add("peakSample", view.samples.empty() ? 0 : int(view.samples[waveform.peakSample]));
  picture.addArray("ticks", ticks);
  jsShowWaveform(control, picture.text().c_str(), mins.data(), maxs.data(), int(mins.size()));
}

// Translates a sample index into a column of the waveform last computed by showWaveform, so that
// call has to come first. Without a column the second argument is an explicit null, keeping the
// argument count at two.
void WebToolkit::setPlayhead(int control, std::optional<std::size_t> sample) {
  const auto found = views_.find(control);
  if (found == views_.end()) return;
  std::optional<int> column;
  if (sample) column = found->second.waveform.columnOf(*sample);
  JsonArgs args;
  args.add(control);
  if (column)
    args.add(*column);
  else
    args.addNull();
  call("setPlayheadColumn", args);
}

void WebToolkit::setDragFile(int control, std::string_view name, std::span<const uint8_t> bytes) {
  // A string_view need not end in a NUL, but UTF8ToString reads up to one, hence the copy.
  const std::string text(name);
  jsSetDragFile(control, text.c_str(), bytes.data(), int(bytes.size()));
}

// Unpacks the block jsTakeDrop allocates. For the path "/dropped/a.wav", 14 bytes long, the NUL is
// at offset 14 and the text starts at 15. The block is freed last, since both assignments read
// from it.
Drop WebToolkit::takeDrop() {
  char* texts = jsTakeDrop();
  Drop drop;
  drop.file = texts;
  drop.text = texts + drop.file.size() + 1;
  std::free(texts);
  return drop;
}

void WebToolkit::createTabBar(int control, Rect rect, std::span<const std::string_view> captions) {
  JsonArgs list;
  for (const std::string_view caption : captions) list.add(caption);
  call("createTabBar", placed(control, rect).addArray(list));
}

void WebToolkit::setTabCaption(int control, int index, std::string_view caption) {
  call("setTabCaption", JsonArgs().add(control).add(index).add(caption));
}

void WebToolkit::setControlVisible(int control, bool visible) {
  call("setControlVisible", JsonArgs().add(control).add(visible));
}

namespace {

// Gives setTableRows and setTableRow the same row shape, so the page can treat a single replaced
// row like one from a full list.
JsonObject tableRowObject(const TableRow& row) {
  JsonArgs cells;
  for (const std::string& cell : row.cells) cells.add(cell);
  JsonObject object;
  object.addArray("cells", cells).add("marked", row.marked);
  return object;
}

}  // namespace

void WebToolkit::createTable(int control, Rect rect, std::span<const std::string_view> headings) {
  JsonArgs list;
  for (const std::string_view heading : headings) list.add(heading);
  call("createTable", placed(control, rect).addArray(list));
}

void WebToolkit::setTableRows(int control, std::span<const TableRow> rows) {
  JsonArgs list;
  for (const TableRow& row : rows) list.addObject(tableRowObject(row));
  call("setTableRows", JsonArgs().add(control).addArray(list));
}

void WebToolkit::setTableRow(int control, int index, const TableRow& row) {
  call("setTableRow", JsonArgs().add(control).add(index).addObject(tableRowObject(row)));
}

void WebToolkit::createCheckBox(int control, Rect rect, std::string_view caption) {
  call("createCheckBox", placed(control, rect).add(caption));
}

void WebToolkit::setToolTip(int control, std::string_view text) {
  call("setToolTip", JsonArgs().add(control).add(text));
}

void WebToolkit::setAccessibleName(int control, std::string_view name) {
  call("setAccessibleName", JsonArgs().add(control).add(name));
}

void WebToolkit::setAccessibleDescription(int control, std::string_view text) {
  call("setAccessibleDescription", JsonArgs().add(control).add(text));
}

// Both arguments are plain integers, so swapping them would compile; the label goes first.
void WebToolkit::labelControl(int label, int control) {
  call("labelControl", JsonArgs().add(label).add(control));
}

void WebToolkit::setAccessibleValueScale(int control, int positionsPerUnit) {
  call("setAccessibleValueScale", JsonArgs().add(control).add(positionsPerUnit));
}

void WebToolkit::setControlEnabled(int control, bool enabled) {
  call("setControlEnabled", JsonArgs().add(control).add(enabled));
}

void WebToolkit::setSliderPosition(int control, int position) {
  call("setSliderPosition", JsonArgs().add(control).add(position));
}

// Asked of the page at each call, as toggled and listSelection are: no copy is kept here that
// could fall behind the user's actions.
int WebToolkit::sliderPosition(int control) const {
  return callInt("sliderPosition", JsonArgs().add(control));
}

void WebToolkit::setListSelection(int control, int index) {
  call("setListSelection", JsonArgs().add(control).add(index));
}

int WebToolkit::listSelection(int control) const {
  return callInt("listSelection", JsonArgs().add(control));
}

// Hands out at most one event per call, so a caller empties the queue by repeating until it gets
// nullopt.
std::optional<ToolkitEvent> WebToolkit::pollEvent() {
  int fields[4] = {};
  if (!jsNextEvent(fields)) return std::nullopt;
  ToolkitEvent event;
  // The script's number is cast without a check, so its source numbers must agree with the values
  // of ToolkitEvent::Source.
  event.source = ToolkitEvent::Source(fields[0]);
  event.number = fields[1];
  event.drag = fields[2];
  event.row = fields[3];
  return event;
}

void WebToolkit::showEnded() {
  // The page's method goes by a different name here: closed.
  call("closed", JsonArgs());
}

// Asks through pending rather than nextEvent, which is the call that hands an event out.
bool WebToolkit::eventPending() const {
  return jsPending() != 0;
}

}  // namespace chirpel
