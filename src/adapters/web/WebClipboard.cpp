/*
 * Keeps the page's last known clipboard text in ChirpelWeb.clipboardText: a read returns it, and a
 * write replaces it before passing the text to the browser.
 */
#include "adapters/web/WebClipboard.h"

#include <emscripten.h>

#include <cstdlib>

#include "adapters/web/WebText.h"

// clang-format off
EM_JS(char*, jsReadClipboard, (), {
  const text = ChirpelWeb.clipboardText || "";
  return chirpelNewString(text);
});
// The page's own copy is set first, so the text can be read back here even when the browser
// refuses the write.
EM_JS(void, jsWriteClipboard, (const char* text, int length), {
  const value = UTF8ToString(text, length);
  ChirpelWeb.clipboardText = value;
  if (navigator.clipboard && navigator.clipboard.writeText)
    navigator.clipboard.writeText(value).catch(() => {});
});
// clang-format on

namespace chirpel {

std::string WebClipboard::readClipboardText() {
  return takeScriptText(jsReadClipboard()).value_or(std::string());
}

void WebClipboard::writeClipboardText(std::string_view text) {
  // A string_view need not end in a zero byte, which c_str needs to give.
  const std::string copy(text);
  jsWriteClipboard(copy.c_str(), int(copy.size()));
}

}  // namespace chirpel
