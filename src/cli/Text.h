#pragma once
// Building chirpel-cli's messages. Pieces are appended in one go rather than with
// "literal" + std::string, on whose temporaries GCC 12 gives a false -Wrestrict warning.

#include <initializer_list>
#include <string>
#include <string_view>

namespace chirpel {

inline std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

}  // namespace chirpel
