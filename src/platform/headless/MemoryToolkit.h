#pragma once
// Controls that live in memory only: what the tests and the command-line tool use in place of a
// window. They keep positions and selections exactly as the real controls do.

#include <deque>
#include <map>

#include "platform/Toolkit.h"

namespace chirpel {

class MemoryToolkit final : public Toolkit {
 public:
  void createSlider(int control, Rect rect, int min, int max) override;
  void createList(int control, Rect rect, std::span<const std::string_view> items) override;

  // Setting or reading a control that was never created does nothing and reads as 0, or as -1
  // for a list, like a call on a missing window handle.
  void setSliderPosition(int control, int position) override;
  int sliderPosition(int control) const override;
  void setListSelection(int control, int index) override;
  int listSelection(int control) const override;

  std::optional<ToolkitEvent> pollEvent() override;

  // Queues an event as if the user had raised it.
  void postEvent(ToolkitEvent event) { events_.push_back(event); }

 private:
  struct Slider {
    int min = 0;
    int max = 0;
    int position = 0;
  };
  struct List {
    int itemCount = 0;
    int selection = -1;
  };

  std::map<int, Slider> sliders_;
  std::map<int, List> lists_;
  std::deque<ToolkitEvent> events_;
};

}  // namespace chirpel
