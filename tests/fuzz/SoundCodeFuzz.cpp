// The lenient decoder on arbitrary bytes of any length: it never fails, and whatever it makes of
// the text is a record whose code decodes back to it byte for byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "io/SoundCode.h"
#include "FuzzCheck.h"

namespace {

using namespace chirpel;

using fuzz::require;

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParamsImage decoded = toImage(decodeSoundCode(text));

  const std::string code = encodeSoundCode(fromImage(decoded));
  require(code.size() == kSoundCodeLength && code.back() == '=',
          "a code is 132 characters ending in =");
  for (std::size_t i = 0; i + 1 < code.size(); ++i) require(isAlphabet(code[i]), "code alphabet");
  require(toImage(decodeSoundCode(code)) == decoded, "decode(encode(record)) is the record");

  // Only the first 1023 characters count.
  if (text.size() > kMaxDecodedText)
    require(toImage(decodeSoundCode(text.substr(0, kMaxDecodedText))) == decoded,
            "text beyond 1023 characters is ignored");

  // Whatever follows a complete code only yields bytes beyond the record.
  require(toImage(decodeSoundCode(code + std::string(text))) == decoded,
          "text after a code changes nothing");

  // Line ends and tabs at a group boundary are stepped over; the input picks where and which.
  if (size > 0) {
    static constexpr char kSeparators[] = {'\r', '\n', '\t'};
    std::string split = code;
    const std::size_t at = 4 * (data[0] % (kSoundCodeLength / 4 + 1));
    split.insert(at, std::string(1 + data[0] / 64, kSeparators[data[0] % 3]));
    require(toImage(decodeSoundCode(split)) == decoded,
            "separators at a group boundary are skipped");
  }
  return 0;
}
