#pragma once
// The system clipboard as plain text, through QClipboard. Needs a QGuiApplication.

#include "platform/Clipboard.h"

namespace chirpel {

class QtClipboard final : public Clipboard {
 public:
  std::string readClipboardText() override;
  void writeClipboardText(std::string_view text) override;
};

}  // namespace chirpel
