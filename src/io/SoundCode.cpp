/*
 * Converts a record to its sound code and back, and tests whether a text is a code exactly as the
 * encoder writes it. Both directions go through the ParamsImage bytes, three bytes to four
 * characters. The test is strict while the decoder takes any text, so a caller that must refuse
 * bad codes has to run the test itself.
 */
#include "io/SoundCode.h"

#include <array>
#include <cstdint>

namespace chirpel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index in the alphabet; every other character, "=" included, counts as 0.
constexpr std::array<uint8_t, 256> makeValues() {
  std::array<uint8_t, 256> values{};
  for (int i = 0; i < 64; ++i) values[uint8_t(kAlphabet[i])] = uint8_t(i);
  return values;
}
constexpr std::array<uint8_t, 256> kValues = makeValues();

// A table of its own, because kValues gives 0 both for "A" and for characters outside the
// alphabet.
constexpr std::array<bool, 256> makeMembers() {
  std::array<bool, 256> members{};
  for (int i = 0; i < 64; ++i) members[uint8_t(kAlphabet[i])] = true;
  return members;
}
constexpr std::array<bool, 256> kInAlphabet = makeMembers();

bool isGroupSeparator(char c) {
  return c == '\r' || c == '\n' || c == '\t';
}

}  // namespace

bool isWellFormedSoundCode(std::string_view text) {
  if (text.size() < kSoundCodeLength) return false;
  const std::string_view rest = text.substr(kSoundCodeLength);
  if (!rest.empty() && rest != "\n" && rest != "\r\n" && rest != "\r") return false;
  // One test at the end: a code's characters are as good as random, and a branch on each of
  // them would mispredict.
  bool inAlphabet = true;
  for (std::size_t i = 0; i + 1 < kSoundCodeLength; ++i)
    inAlphabet &= kInAlphabet[uint8_t(text[i])];
  return inAlphabet && text[kSoundCodeLength - 1] == '=';
}

std::string encodeSoundCode(const SoundParams& params) {
  const ParamsImage image = toImage(params);
  std::string code;
  code.reserve(kSoundCodeLength);
  std::size_t i = 0;
  for (; i + 3 <= image.size(); i += 3) {
    const uint32_t group = uint32_t(image[i]) << 16 | uint32_t(image[i + 1]) << 8 | image[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) code += kAlphabet[(group >> shift) & 63];
  }
  // 98 bytes are 32 groups of three and two bytes over: 128 characters, then three more and one
  // "=", which makes 132.
  const std::size_t rest = image.size() - i;
  if (rest > 0) {
    const uint32_t group = uint32_t(image[i]) << 16 | (rest > 1 ? uint32_t(image[i + 1]) << 8 : 0);
    code += kAlphabet[(group >> 18) & 63];
    code += kAlphabet[(group >> 12) & 63];
    code += rest > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    code += '=';
  }
  return code;
}

SoundParams decodeSoundCode(std::string_view text) {
  if (text.size() > kMaxDecodedText) text = text.substr(0, kMaxDecodedText);
  ParamsImage image{};
  std::size_t produced = 0;
  auto append = [&](uint32_t byte) {
    // Bytes past the end of the image are dropped, so long text cannot write outside it.
    if (produced < image.size()) image[produced] = uint8_t(byte);
    ++produced;
  };

  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && isGroupSeparator(text[pos])) ++pos;
    // Separators are skipped between groups only; one inside a group counts as a character of
    // value 0. A last group of fewer than four characters yields nothing.
    if (text.size() - pos < 4) break;
    const uint32_t a = kValues[uint8_t(text[pos])];
    const uint32_t b = kValues[uint8_t(text[pos + 1])];
    const uint32_t c = kValues[uint8_t(text[pos + 2])];
    const uint32_t d = kValues[uint8_t(text[pos + 3])];
    // For "TWFu" the values are 19, 22, 5 and 46: 19*4 + 22/16 = 77, then (22*16 + 5/4) % 256 =
    // 97, then (5*64 + 46) % 256 = 110.
    append((a * 4 + b / 16) % 256);
    // Padding shortens its own group but does not end the decoding; groups after it are still
    // read.
    if (text[pos + 2] != '=') {
      append((b * 16 + c / 4) % 256);
      if (text[pos + 3] != '=') append((c * 64 + d) % 256);
    }
    pos += 4;
  }
  return fromImage(image);
}

}  // namespace chirpel
