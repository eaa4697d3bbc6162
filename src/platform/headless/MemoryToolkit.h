#pragma once
// Controls that live in memory only: what the tests and the command-line tool use in place of a
// window. They keep positions and selections exactly as the real controls do.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/Toolkit.h"

namespace chirpel {

class MemoryToolkit final : public Toolkit {
 public:
  void openWindow(std::string_view title, int clientWidth, int clientHeight) override;
  void createFrame(int control, Rect rect, std::string_view caption) override;
  void createButton(int control, Rect rect, std::string_view caption) override;
  void createLabel(int control, Rect rect, std::string_view caption) override;
  void installShortcut(char key, bool alt, int command) override;
  void focusControl(int control) override;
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
  // A key press as the window would see it: an installed shortcut queues its event, any other key
  // goes to the focused control and raises nothing here.
  void pressKey(char key, bool alt = false);

  struct Window {
    std::string title;
    int clientWidth = 0;
    int clientHeight = 0;
  };
  struct Shortcut {
    char key;
    bool alt;
    int command;
    bool operator==(const Shortcut&) const = default;
  };
  // The window as opened, every control in creation order, and the shortcuts as installed.
  const std::optional<Window>& window() const { return window_; }
  const std::vector<int>& creationOrder() const { return creationOrder_; }
  const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
  // The focused control, or -1.
  int focused() const { return focused_; }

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

  std::optional<Window> window_;
  std::vector<int> creationOrder_;
  std::vector<Shortcut> shortcuts_;
  int focused_ = -1;
  std::map<int, Slider> sliders_;
  std::map<int, List> lists_;
  std::deque<ToolkitEvent> events_;
};

}  // namespace chirpel
