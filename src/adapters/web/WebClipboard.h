#pragma once
// The clipboard through navigator.clipboard. The browser reads it only asynchronously, so reading
// gives what the page last saw there: its own copies, a paste anywhere on the page, and what the
// page read for a command that reads the clipboard before that command's event was handed out
// (WebToolkit::readsClipboard).

#include "platform/Clipboard.h"

namespace chirpel {

class WebClipboard final : public Clipboard {
 public:
  std::string readClipboardText() override;
  void writeClipboardText(std::string_view text) override;
};

}  // namespace chirpel
