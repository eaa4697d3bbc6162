/*
 * Turns a sound's code or a whole set into the fragment of a page link, and reads such a fragment
 * back. Writing a set encodes its text and then measures the whole link, so the limit counts the
 * page address too. Reading works in a fixed order: drop a leading "#", undo percent escapes, look
 * for the set prefix, and otherwise take the text as a sound code. Failures come back as words in
 * the result, not as exceptions.
 */
#include "ui/Links.h"

#include <array>
#include <optional>

#include "io/SoundCode.h"

namespace chirpel {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet, with a slot for every byte value so that any character can index it:
// 'A' gives 0, '_' gives 63 and '+', outside the alphabet, gives -1.
constexpr auto kValues = [] {
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[std::size_t(kAlphabet[i])] = int(i);
  return values;
}();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Mail and chat programs escape what they like in a link they pass on: "%2B" for "+", say.
std::string unescaped(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hex. Otherwise the '%' is kept as an ordinary character, so a
    // malformed escape stays in the text.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        plain += char(high * 16 + low);
        i += 2;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    // The cast keeps a char above 127 from spreading its sign bits over those already held. Older
    // bits drift off the top of the word, and the mask below hides them.
    bits = (bits << 8) | uint8_t(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      text += kAlphabet[(bits >> held) & 63];
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right. The one byte "A" (65) gives 16 and
  // then 1 shifted to 16, so "QQ".
  if (held > 0) text += kAlphabet[(bits << (6 - held)) & 63];
  return text;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A lone last character holds less than a byte: no encoder writes one.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int value = kValues[uint8_t(c)];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | uint32_t(value);
    held += 6;
    // At most one byte is ready per character. "QQ" gathers 12 bits, yields 65 and leaves 4 filler
    // bits, which are dropped.
    if (held >= 8) {
      held -= 8;
      bytes += char((bits >> held) & 0xff);
    }
  }
  return bytes;
}

std::string soundLink(std::string_view page, std::string_view code) {
  std::string link(page);
  link += '#';
  link += code;
  return link;
}

SetLink setLink(std::string_view page, const SoundSet& set) {
  if (set.size() == 0) return {{}, "The set holds no sounds: there is nothing to link"};
  std::string link(page);
  link += '#';
  link += kSetLinkPrefix;
  link += base64UrlEncode(set.text());
  // Base64 takes 4 characters for 3 bytes: a page address of 35 characters leaves 7960 for the
  // set, or 5970 bytes of its text.
  if (link.size() > kMaxLinkLength)
    return {{},
            "The set is too large for a link: " + counted(set.size(), "sound", "sounds") +
                "; save it as a file instead"};
  return {std::move(link), {}};
}

LinkContent readLink(std::string_view fragment) {
  if (!fragment.empty() && fragment.front() == '#') fragment.remove_prefix(1);
  if (fragment.empty()) return {};
  const std::string text = unescaped(fragment);
  if (text.starts_with(kSetLinkPrefix)) {
    std::optional<std::string> setText =
        base64UrlDecode(std::string_view(text).substr(kSetLinkPrefix.size()));
    if (!setText)
      return {LinkContent::Kind::kBad,
              {},
              {},
              "The link's set is damaged: it is not base64url text (it may have been cut short)"};
    // The parse only checks that there is a sound to open; the caller gets the text itself.
    if (SoundSet::parse(*setText).size() == 0)
      return {LinkContent::Kind::kBad, {}, {}, "The link's set holds no sounds"};
    return {LinkContent::Kind::kSet, {}, std::move(*setText), {}};
  }
  if (!isWellFormedSoundCode(text))
    return {LinkContent::Kind::kBad,
            {},
            {},
            "The link holds no sound code: a code is " + std::to_string(kSoundCodeLength) +
                " characters ending in \"=\", and it has " + std::to_string(text.size())};
  return {LinkContent::Kind::kSound, text, {}, {}};
}

}  // namespace chirpel
