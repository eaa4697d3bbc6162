#include "adapters/web/WebClipboard.h"

#include <emscripten.h>

#include <cstdlib>

// clang-format off
EM_JS(char*, jsReadClipboard, (), {
  const text = ChirpelWeb.clipboardText || "";
  const length = lengthBytesUTF8(text) + 1;
  const bytes = _malloc(length);
  stringToUTF8(text, bytes, length);
  return bytes;
});
EM_JS(void, jsWriteClipboard, (const char* text, int length), {
  const value = UTF8ToString(text, length);
  ChirpelWeb.clipboardText = value;
  if (navigator.clipboard && navigator.clipboard.writeText)
    navigator.clipboard.writeText(value).catch(() => {});
});
// clang-format on

namespace chirpel {

std::string WebClipboard::readClipboardText() {
  char* text = jsReadClipboard();
  std::string result(text);
  std::free(text);
  return result;
}

void WebClipboard::writeClipboardText(std::string_view text) {
  const std::string copy(text);
  jsWriteClipboard(copy.c_str(), int(copy.size()));
}

}  // namespace chirpel
