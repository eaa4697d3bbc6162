#include "io/NameKey.h"

#include <unicase.h>
#include <uninorm.h>
#include <unistr.h>

#include <cstdint>
#include <cstdlib>

namespace chirpel {

std::string nameKey(std::string_view name) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  bool ascii = true;
  for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Most names: ASCII is its own canonical form and folds to its lower case.
  if (ascii) {
    std::string key(name);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
  }
  if (u8_check(bytes, name.size()) != nullptr) return std::string(name);
  std::size_t decomposedLength = 0;
  uint8_t* decomposed = u8_normalize(UNINORM_NFD, bytes, name.size(), nullptr, &decomposedLength);
  if (decomposed == nullptr) return std::string(name);
  std::size_t keyLength = 0;
  uint8_t* folded =
      u8_casefold(decomposed, decomposedLength, nullptr, UNINORM_NFC, nullptr, &keyLength);
  std::free(decomposed);
  if (folded == nullptr) return std::string(name);
  std::string key(reinterpret_cast<const char*>(folded), keyLength);
  std::free(folded);
  return key;
}

}  // namespace chirpel
