#include "io/NameKey.h"

#include <unicase.h>
#include <uninorm.h>
#include <unistr.h>

#include <cstdint>
#include <cstdlib>

#include "io/RuntimeLibrary.h"

namespace chirpel {

namespace {

// libunistring, loaded the first time a name is not ASCII: most runs compare none, and linked it
// was loaded and bound at every start.
struct UnistringCalls {
  decltype(&::u8_check) check = nullptr;
  decltype(&::u8_normalize) normalize = nullptr;
  decltype(&::u8_casefold) casefold = nullptr;
  uninorm_t nfd = nullptr;  // the data behind UNINORM_NFD and UNINORM_NFC
  uninorm_t nfc = nullptr;
};

const UnistringCalls* unistringCalls() {
  static const RuntimeLibrary<UnistringCalls> loaded = [] {
    UnistringCalls c;
    return loadRuntimeLibrary(
        "libunistring.so.2", c,
        {runtimeSymbol("u8_check", c.check), runtimeSymbol("u8_normalize", c.normalize),
         runtimeSymbol("u8_casefold", c.casefold), runtimeSymbol("uninorm_nfd", c.nfd),
         runtimeSymbol("uninorm_nfc", c.nfc)});
  }();
  std::string unused;
  return loaded.use(unused);
}

}  // namespace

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
  // Without the library (the package depends on it) a name is its own key, as invalid UTF-8 is.
  const UnistringCalls* unistring = unistringCalls();
  if (unistring == nullptr || unistring->check(bytes, name.size()) != nullptr)
    return std::string(name);
  std::size_t decomposedLength = 0;
  uint8_t* decomposed =
      unistring->normalize(unistring->nfd, bytes, name.size(), nullptr, &decomposedLength);
  if (decomposed == nullptr) return std::string(name);
  std::size_t keyLength = 0;
  uint8_t* folded = unistring->casefold(decomposed, decomposedLength, nullptr, unistring->nfc,
                                        nullptr, &keyLength);
  std::free(decomposed);
  if (folded == nullptr) return std::string(name);
  std::string key(reinterpret_cast<const char*>(folded), keyLength);
  std::free(folded);
  return key;
}

}  // namespace chirpel
