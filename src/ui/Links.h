#pragma once
// A sound or a set as a link to the page that runs the window: the page's address, "#" and the
// sound's code, or "#set=" and the set file's text in base64url (RFC 4648, no padding). The set's
// text goes as it is, not deflated: its lines are mostly codes, Base64 already, which deflate
// shrinks by a quarter at best, and a plain encoding can be read back here with no library.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "io/SoundSet.h"

namespace chirpel {

// The longest link made: what every browser, chat and mail program passes on whole.
inline constexpr std::size_t kMaxLinkLength = 8000;
// What comes after "#" in a set's link.
inline constexpr std::string_view kSetLinkPrefix = "set=";

std::string base64UrlEncode(std::string_view bytes);
// Nothing for text that is not base64url without padding (or with it).
std::optional<std::string> base64UrlDecode(std::string_view text);

// page: the address up to the "#" ("https://example.org/chirpel/").
std::string soundLink(std::string_view page, std::string_view code);

// The link, or why none is made.
struct SetLink {
  std::string link;
  std::string refusal;
};
SetLink setLink(std::string_view page, const SoundSet& set);

// What a link's fragment (after the "#", percent escapes allowed) holds.
struct LinkContent {
  enum class Kind { kNone, kSound, kSet, kBad };
  Kind kind = Kind::kNone;
  std::string code;     // kSound
  std::string setText;  // kSet
  std::string why;      // kBad: what is wrong with it
};
LinkContent readLink(std::string_view fragment);

}  // namespace chirpel
