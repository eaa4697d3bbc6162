#pragma once
// File access for sounds: whole-file replacement that never leaves a half-written file behind,
// and reading a file's first line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chirpel {

struct FileResult {
  bool ok = true;
  std::string error;   // "cannot write 'PATH': REASON" when not ok
  std::string reason;  // REASON alone, as the system words it

  explicit operator bool() const { return ok; }
};

// Replaces the file at path with the bytes: they are written to a new file beside it, which then
// takes the path's place, so the old content survives any failure.
FileResult replaceFile(const std::string& path, const uint8_t* data, std::size_t size);
FileResult replaceFile(const std::string& path, std::string_view text);

struct FirstLine {
  std::optional<std::string> line;  // empty when the file could not be read
  std::string error;
  std::string reason;
};

// Whether the path names an existing file or folder.
bool pathExists(const std::string& path);

// The bytes up to the first CR, LF or NUL, or to the end of the file, at most maxLength of them.
FirstLine readFirstLine(const std::string& path, std::size_t maxLength);
// The first maxLength bytes of the file, or all of a shorter one; nothing when it cannot be read.
std::optional<std::string> readFileStart(const std::string& path, std::size_t maxLength);

// The same as readFirstLine, from text already in memory (standard input, say).
std::string firstLineOf(std::string_view text, std::size_t maxLength);

}  // namespace chirpel
