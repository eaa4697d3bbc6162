#pragma once
// The sound code: the record's 98-byte image in standard Base64, 132 characters ending in "=".
// The decoder is lenient and never fails, because codes arrive from clipboards and hand-edited
// files; what it makes of imperfect text is fixed, so a given text always gives the same record.

#include <cstddef>
#include <string>
#include <string_view>

#include "synth/SoundParams.h"

namespace chirpel {

inline constexpr std::size_t kSoundCodeLength = 132;
// Longer text is decoded from its first kMaxDecodedText characters only.
inline constexpr std::size_t kMaxDecodedText = 1023;

std::string encodeSoundCode(const SoundParams& params);

// Every byte the text does not yield is 0.
SoundParams decodeSoundCode(std::string_view text);

// Whether the text is a sound code as written: exactly 132 characters, 131 of the code alphabet
// and the closing "=", followed by at most one line break ("\n", "\r\n" or "\r").
bool isWellFormedSoundCode(std::string_view text);

}  // namespace chirpel
