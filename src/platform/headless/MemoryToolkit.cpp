/*
 * Models the window's controls as plain records in memory, without drawing anything. Creating a
 * slider or list stores its state under its control number, where the setters and getters later
 * look it up; the setters ignore a number they do not find. Simulated key presses become events
 * through postEvent, and pollEvent takes events from the front of the queue.
 */
#include "platform/headless/MemoryToolkit.h"

#include <algorithm>

namespace chirpel {

void MemoryToolkit::openWindow(std::string_view title, int clientWidth, int clientHeight) {
  window_ = Window{std::string(title), clientWidth, clientHeight};
}

void MemoryToolkit::createFrame(int control, Rect, std::string_view) {
  creationOrder_.push_back(control);
}

void MemoryToolkit::createButton(int control, Rect, std::string_view) {
  creationOrder_.push_back(control);
}

void MemoryToolkit::createLabel(int control, Rect, std::string_view) {
  creationOrder_.push_back(control);
}

void MemoryToolkit::installShortcut(char key, bool alt, int command) {
  shortcuts_.push_back({key, alt, command});
}

void MemoryToolkit::focusControl(int control) {
  focused_ = control;
}

void MemoryToolkit::pressKey(char key, bool alt) {
  // The binding installed first wins when two share a key and alt state; an unbound key raises
  // nothing.
  for (const Shortcut& shortcut : shortcuts_) {
    if (shortcut.key == key && shortcut.alt == alt) {
      postEvent({ToolkitEvent::Source::kShortcut, shortcut.command});
      return;
    }
  }
}

void MemoryToolkit::createSlider(int control, Rect, int min, int max) {
  creationOrder_.push_back(control);
  // Starts at the position nearest 0, so 5..20 starts at 5; min must not exceed max for clamp.
  sliders_[control] = Slider{min, max, std::clamp(0, min, max)};
}

void MemoryToolkit::createList(int control, Rect, std::span<const std::string_view> items) {
  creationOrder_.push_back(control);
  lists_[control] = List{int(items.size()), -1};
}

void MemoryToolkit::setSliderPosition(int control, int position) {
  auto found = sliders_.find(control);
  if (found == sliders_.end()) return;
  Slider& slider = found->second;
  slider.position = std::clamp(position, slider.min, slider.max);
}

int MemoryToolkit::sliderPosition(int control) const {
  auto found = sliders_.find(control);
  // An unknown control reads as 0, indistinguishable from a slider standing at 0.
  return found == sliders_.end() ? 0 : found->second.position;
}

void MemoryToolkit::setListSelection(int control, int index) {
  auto found = lists_.find(control);
  if (found == lists_.end()) return;
  List& list = found->second;
  // With 3 items, 2 is kept but 3 clears the selection to -1.
  list.selection = index >= 0 && index < list.itemCount ? index : -1;
}

int MemoryToolkit::listSelection(int control) const {
  auto found = lists_.find(control);
  return found == lists_.end() ? -1 : found->second.selection;
}

std::optional<ToolkitEvent> MemoryToolkit::pollEvent() {
  if (events_.empty()) return std::nullopt;
  // Copied first, because pop_front destroys the queued element.
  const ToolkitEvent event = events_.front();
  events_.pop_front();
  return event;
}

}  // namespace chirpel
