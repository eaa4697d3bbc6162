#pragma once
// Sound records as chirpel-cli prints them: the show lines, one JSON object, and a printer that
// writes one code (or object) per line as each sound is made and flushes often enough that a
// reader at the other end of a pipe sees the lines while the command runs.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "synth/SoundParams.h"

namespace chirpel {

// "name value" per field in record order, each line ending in "\n"; floats as %.9g.
std::string recordLines(const SoundParams& params);

// One JSON object with the field names of recordLines, preceded by "code" when one is given.
// Floats keep %.9g's digits, enough to give back the same float; NaN and infinities, which JSON
// cannot hold, are null.
std::string recordJson(const SoundParams& params, std::optional<std::string_view> code = {});

class CodePrinter {
 public:
  CodePrinter(std::FILE* stream, bool json) : stream_(stream), json_(json) {}

  // False once the stream cannot be written; error() then says why.
  bool print(const SoundParams& params);
  // Flushes what is left; false when it cannot.
  bool finish();
  const std::string& error() const { return error_; }

 private:
  bool flush();

  std::FILE* stream_;
  bool json_;
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
  std::string error_;
};

}  // namespace chirpel
