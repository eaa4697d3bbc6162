/*
 * Formats sound records as text lines or as a JSON object, and prints them as a stream. Both
 * formats walk kFloatFields, so a field added to that table appears in both. CodePrinter encodes
 * each sound and writes its line, but flushes only at intervals, so finish() must follow the last
 * print.
 */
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

}  // namespace

std::string recordLines(const SoundParams& params) {
  std::string lines = concat({"waveType ", std::to_string(params.waveType), "\n"});
  for (const FloatField& field : kFloatFields) {
    lines += field.name;
    lines += ' ';
    lines += floatText(params.*field.member);
    lines += '\n';
  }
  lines += concat({"superSample ", std::to_string(int(params.superSample)), "\n"});
  lines += concat({"padByte ", std::to_string(int(params.padByte)), "\n"});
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
  // Has no comma of its own, because the code part ends with one; each later field starts with its
  // comma.
  json += concat({"\"waveType\": ", std::to_string(params.waveType)});
  for (const FloatField& field : kFloatFields) {
    const float value = params.*field.member;
    json += ", \"";
    json += field.name;
    json += "\": ";
    json += std::isfinite(value) ? floatText(value) : "null";
  }
  json += concat({", \"superSample\": ", std::to_string(int(params.superSample))});
  json += concat({", \"padByte\": ", std::to_string(int(params.padByte))});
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
