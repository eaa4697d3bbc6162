#include "cli/Records.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "cli/Text.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

// A reader waiting on a pipe sees lines at least this often.
constexpr std::chrono::milliseconds kFlushEvery{50};

std::string floatText(float value) {
  // The longest results, such as -1.17549435e-38, have 15 characters, so 32 bytes are ample.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", double(value));
  return text;
}

// A field's value as show and JSON write it: integers in decimal, floats as %.9g.
std::string valueText(const SoundParams& params, const SoundField& field) {
  if (field.kind == FieldKind::kFloat) return floatText(params.*field.floatMember);
  return std::to_string(int64_t(fieldValue(params, field)));
}

}  // namespace

std::string recordLines(const SoundParams& params) {
  std::string lines;
  for (const SoundField& field : kSoundFields)
    lines += concat({field.name, " ", valueText(params, field), "\n"});
  return lines;
}

std::string recordJson(const SoundParams& params, std::optional<std::string_view> code) {
  std::string json = "{";
  if (code) {
    // A code is Base64, so it needs no escapes.
    json += "\"code\": \"";
    json += *code;
    json += "\", ";
  }
  for (std::size_t i = 0; i < kSoundFieldCount; ++i) {
    const SoundField& field = kSoundFields[i];
    const bool finite = std::isfinite(fieldValue(params, field));
    json += concat(
        {i > 0 ? ", \"" : "\"", field.name, "\": ", finite ? valueText(params, field) : "null"});
  }
  json += "}";
  return json;
}

bool CodePrinter::print(const SoundParams& params) {
  const std::string code = encodeSoundCode(params);
  std::string line = json_ ? recordJson(params, code) : code;
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size()) {
    error_ = std::strerror(errno);
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  // The line may still wait in the stream's buffer here, so a full disk may only show at a later
  // print or in finish().
  if (now - lastFlush_ < kFlushEvery) return true;
  lastFlush_ = now;
  return flush();
}

bool CodePrinter::finish() {
  return flush();
}

bool CodePrinter::flush() {
  if (std::fflush(stream_) == 0) return true;
  error_ = std::strerror(errno);
  return false;
}

}  // namespace chirpel
