/*
 * Runs the shared ToolkitContract tests against MemoryToolkit and checks its event queue. The
 * factory hands the contract a toolkit that already has the bound, panel and set controls, so the
 * contract can use them without building any.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapters/headless/MemoryToolkit.h"
#include "ui/ToolkitContract.h"

namespace chirpel {
namespace {

struct MemoryToolkitFactory {
  static std::unique_ptr<Toolkit> make() {
    auto toolkit = std::make_unique<MemoryToolkit>();
    buildBoundControls(*toolkit);
    buildPanelControls(*toolkit);
    buildSetControls(*toolkit);
    return toolkit;
  }
};

struct FactoryName {
  template <class>
  static std::string GetName(int) {
    return "MemoryToolkit";
  }
};

}  // namespace

namespace test {
INSTANTIATE_TYPED_TEST_SUITE_P(Headless, ToolkitContract, ::testing::Types<MemoryToolkitFactory>,
                               FactoryName);
}  // namespace test

namespace {

TEST(MemoryToolkit, DeliversPostedEventsInOrder) {
  MemoryToolkit toolkit;
  toolkit.postEvent({ToolkitEvent::Source::kControl, 24});
  toolkit.postEvent({ToolkitEvent::Source::kShortcut, 3});
  const auto first = toolkit.pollEvent();
  const auto second = toolkit.pollEvent();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->source, ToolkitEvent::Source::kControl);
  EXPECT_EQ(first->number, 24);
  EXPECT_EQ(second->source, ToolkitEvent::Source::kShortcut);
  EXPECT_EQ(second->number, 3);
  // An empty queue gives no event instead of waiting, which lets a caller poll until nothing is
  // left.
  EXPECT_FALSE(toolkit.pollEvent());
}

}  // namespace
}  // namespace chirpel
