// The lenient decoder on arbitrary bytes of any length: it never fails, and whatever it makes of
// the text is a record whose code decodes back to it byte for byte. The library's C entry points
// agree on the same bytes: its strict check with isWellFormedSoundCode, its lenient decode and
// encode with decodeSoundCode and encodeSoundCode, and its strict decode with both.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "chirpel/chirpel.h"
#include "io/SoundCode.h"

namespace {

using namespace chirpel;

using fuzz::require;

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

void checkCEntryPoints(std::string_view text, const std::string& code) {
  // An empty input may come without a buffer; the C functions take no NULL text.
  if (text.data() == nullptr) text = "";
  const bool wellFormed = isWellFormedSoundCode(text);
  const chirpel_status check = chirpel_check_code(text.data(), text.size());
  require(check == (wellFormed ? CHIRPEL_OK : CHIRPEL_ERROR_NOT_A_CODE),
          "chirpel_check_code is isWellFormedSoundCode");

  chirpel_sound lenient = CHIRPEL_SOUND_INIT;
  require(chirpel_decode(text.data(), text.size(), &lenient) == CHIRPEL_OK,
          "chirpel_decode never fails");
  char encoded[CHIRPEL_CODE_LENGTH + 1];
  std::size_t size = 0;
  require(chirpel_encode(&lenient, encoded, sizeof encoded, &size) == CHIRPEL_OK &&
              size == sizeof encoded && encoded[CHIRPEL_CODE_LENGTH] == '\0',
          "a decoded record encodes");
  require(code == encoded,
          "chirpel_decode and chirpel_encode are decodeSoundCode and encodeSoundCode");

  chirpel_sound strict;
  std::memset(&strict, 0xA5, sizeof strict);
  strict.size = sizeof strict;
  const chirpel_sound untouched = strict;
  const chirpel_status status = chirpel_decode_strict(text.data(), text.size(), &strict);
  if (wellFormed) {
    require(status == CHIRPEL_OK && std::memcmp(&strict, &lenient, sizeof strict) == 0,
            "a well-formed code decodes strictly as it does leniently");
  } else {
    require(
        status == CHIRPEL_ERROR_NOT_A_CODE && std::memcmp(&strict, &untouched, sizeof strict) == 0,
        "anything else is refused and leaves the record alone");
  }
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
  checkCEntryPoints(text, code);
  return 0;
}
