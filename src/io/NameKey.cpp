#include "io/NameKey.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif

#include <unicase.h>
#include <uninorm.h>
#include <unistr.h>

#include <cstdint>
#include <cstdlib>

#include "io/RuntimeLibrary.h"

#if defined(__EMSCRIPTEN__)
// The page has no libunistring to load: the browser's own Unicode tables fold the name, code point
// by code point, between the decomposition and the composition the desktop makes too. A code
// point's lower case of its upper case is its full case folding (ß and ﬁ expand, a final sigma,
// µ and ſ fold to their letters), done twice for ẞ, whose folding goes through ß; two kinds fold
// otherwise: the dotless i stays itself, and Cherokee folds to its capitals. Bytes that are not
// UTF-8 give nothing: they are their own key.
// clang-format off
EM_JS(char*, jsFoldedName, (const char* name, int length), {
  let text;
  try {
    text = new TextDecoder('utf-8', {fatal: true}).decode(HEAPU8.subarray(name, name + length));
  } catch (error) {
    return 0;
  }
  const fold = (point) => {
    const code = point.codePointAt(0);
    if (code === 0x131) return point;
    if ((code >= 0x13A0 && code <= 0x13FD) || (code >= 0xAB70 && code <= 0xABBF))
      return point.toUpperCase();
    return point.toUpperCase().toLowerCase();
  };
  const once = (value) => Array.from(value, fold).join("");
  const key = once(once(text.normalize('NFD'))).normalize('NFC');
  const size = lengthBytesUTF8(key) + 1;
  const bytes = _malloc(size);
  stringToUTF8(key, bytes, size);
  return bytes;
});
// clang-format on
#endif

namespace chirpel {

namespace {

#if !defined(__EMSCRIPTEN__)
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
#endif

}  // namespace

std::string nameKey(std::string_view name) {
  bool ascii = true;
  for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Most names: ASCII is its own canonical form and folds to its lower case.
  if (ascii) {
    std::string key(name);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
  }
#if defined(__EMSCRIPTEN__)
  char* pageKey = jsFoldedName(name.data(), int(name.size()));
  if (pageKey == nullptr) return std::string(name);
  std::string key(pageKey);
  std::free(pageKey);
  return key;
#else
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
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
#endif
}

}  // namespace chirpel
