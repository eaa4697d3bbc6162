// The window's set state file on arbitrary contents: what the parser takes formats back to what
// reads the same, and any path and unsaved text, however odd (line feeds, backslashes, NUL, a
// text that looks like the file's own lines), come back from the file exactly as they went in.

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "io/SetStateFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace chirpel;
  using fuzz::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<SetState> state = parseSetState(text)) {
    const std::optional<SetState> again = parseSetState(formatSetState(*state));
    require(again.has_value(), "a formatted state reads back");
    require(*again == *state, "format then parse gives the same state");
  }

  // The bytes as a state of their own: up to the first 0xFF the path, after it the unsaved text.
  SetState made;
  const std::size_t cut = text.find('\xff');
  made.path = std::string(text.substr(0, cut));
  if (cut != std::string_view::npos) made.unsaved = std::string(text.substr(cut + 1));
  const std::optional<SetState> read = parseSetState(formatSetState(made));
  require(read.has_value(), "every state formats to a file that reads");
  require(*read == made, "a state comes back exactly as it was written");
  return 0;
}
