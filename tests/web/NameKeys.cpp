// The keys sound names are told apart by (io/NameKey), one per line: the desktop folds them with
// libunistring, the page with the browser's Unicode, and both must give the same keys, or a set
// made in one holds names the other takes for one.

#include <cstdio>
#include <string>
#include <string_view>

#include "io/NameKey.h"

int main() {
  for (const std::string_view name : {"coin",       "Coin",    "café",     "cafe\xcc\x81",
                                      "CAFÉ",       "Straße",  "STRASSE",  "ﬁre",
                                      "FIRE",       "ΣΊΣΥΦΟΣ", "σίσυφος",  "İstanbul",
                                      "ǅemal",      "Ǆemal",   "Ångström", "Å",
                                      "ﬀ",          "ΐ",       "Ϊ́",        "ŉ",
                                      "ǰ",          "ẞ",       "µ",        "Μ",
                                      "ﬆ",          "ı",       "Ꭰ",        "ꭰ",
                                      "Ⅻ",          "ⓐⒶ",      "Ｆｕｌｌ", "日本語",
                                      "😀 boom",     "a\xff",   "\xc3",     "ok\xe2\x82",
                                      "tab\there",  "ß",       "ς",        "ϐ",
                                      "ᾳ",          "ᾼ",       "ſ",        "\xe2\x84\xaa",
                                      "ꭰꭱ Ꭰ", "ΐΰ"}) {
    // In hexadecimal, since the page's output is read as UTF-8.
    for (const char c : name) std::printf("%02x", static_cast<unsigned char>(c));
    std::printf("\t");
    for (const char c : chirpel::nameKey(name)) std::printf("%02x", static_cast<unsigned char>(c));
    std::printf("\n");
  }
  return 0;
}
