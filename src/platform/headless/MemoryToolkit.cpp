#include "platform/headless/MemoryToolkit.h"

#include <algorithm>

namespace chirpel {

void MemoryToolkit::createSlider(int control, Rect, int min, int max) {
  sliders_[control] = Slider{min, max, std::clamp(0, min, max)};
}

void MemoryToolkit::createList(int control, Rect, std::span<const std::string_view> items) {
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
  return found == sliders_.end() ? 0 : found->second.position;
}

void MemoryToolkit::setListSelection(int control, int index) {
  auto found = lists_.find(control);
  if (found == lists_.end()) return;
  List& list = found->second;
  list.selection = index >= 0 && index < list.itemCount ? index : -1;
}

int MemoryToolkit::listSelection(int control) const {
  auto found = lists_.find(control);
  return found == lists_.end() ? -1 : found->second.selection;
}

std::optional<ToolkitEvent> MemoryToolkit::pollEvent() {
  if (events_.empty()) return std::nullopt;
  const ToolkitEvent event = events_.front();
  events_.pop_front();
  return event;
}

}  // namespace chirpel
