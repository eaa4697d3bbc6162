#pragma once
// The whole window as the program builds it, the panel included, active and with nothing queued:
// the fixture of the tests of what was added around the original controls.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "adapters/qt/QtToolkit.h"
#include "ui/Controls.h"

namespace chirpel::test {

// Every event queued, as source and number.
inline std::vector<std::pair<ToolkitEvent::Source, int>> drainEvents(Toolkit& toolkit) {
  std::vector<std::pair<ToolkitEvent::Source, int>> events;
  while (const std::optional<ToolkitEvent> event = toolkit.pollEvent())
    events.emplace_back(event->source, event->number);
  return events;
}

class FullWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit_.openWindow(kWindowTitle, kClientWidth, kClientHeight);
    buildMainWindow(toolkit_);
    buildPanelControls(toolkit_);
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    drainEvents(toolkit_);
  }

  QWidget* window() { return toolkit_.window(); }

  QtToolkit toolkit_;
};

}  // namespace chirpel::test
