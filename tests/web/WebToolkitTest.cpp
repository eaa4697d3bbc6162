// The toolkit contract that the in-memory and the Qt toolkits keep (tests/ui/ToolkitContract.h),
// kept by the page's toolkit too: built for WebAssembly and run in headless Chromium over the
// DOM (web.toolkit_contract).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adapters/web/WebToolkit.h"
#include "ui/Controls.h"
#include "ui/ToolkitContract.h"

namespace chirpel {
namespace {

struct WebToolkitFactory {
  static std::unique_ptr<Toolkit> make() {
    auto toolkit = std::make_unique<WebToolkit>();
    toolkit->openWindow(kWindowTitle, kClientWidth, kClientHeight);
    buildBoundControls(*toolkit);
    buildPanelControls(*toolkit);
    buildSetControls(*toolkit);
    return toolkit;
  }
};

struct FactoryName {
  template <class>
  static std::string GetName(int) {
    return "WebToolkit";
  }
};

}  // namespace

namespace test {
INSTANTIATE_TYPED_TEST_SUITE_P(Web, ToolkitContract, ::testing::Types<WebToolkitFactory>,
                               FactoryName);
}  // namespace test

}  // namespace chirpel
