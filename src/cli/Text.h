#pragma once
// Building chirpel-cli's messages. Pieces are appended in one go rather than with
// "literal" + std::string, on whose temporaries GCC 12 gives a false -Wrestrict warning.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace chirpel {

inline std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

// "a", "a or b", "a, b or c".
inline std::string inWords(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace chirpel
