#pragma once
// Plain-text clipboard.

#include <string>
#include <string_view>

namespace chirpel {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Empty when the clipboard holds no text or cannot be read.
  virtual std::string readClipboardText() = 0;
  // Replaces the clipboard's content with the text; a clipboard that cannot be opened is left
  // alone.
  virtual void writeClipboardText(std::string_view text) = 0;
};

}  // namespace chirpel
