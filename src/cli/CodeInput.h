#pragma once
// Reading sound codes for chirpel-cli. A file or standard input is taken only when its first line
// is a well-formed code, and a code given on the command line only when it is one, so that a typo
// or the wrong file fails the build instead of rendering whatever the lenient decoder makes of it;
// lenient reading is the window's Load. Code lists (one code per line, with an optional name after
// a tab) are read line by line with a cap on each, so that a file of junk cannot grow memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/ExitStatus.h"

namespace chirpel {

// A code ready to decode, or one line saying why there is none.
struct CodeRead {
  std::optional<std::string> code;
  std::string error;  // without the program's name
  int exitCode = kExitOk;

  explicit operator bool() const { return code.has_value(); }
};

// Why text is not a well-formed sound code, in a few words ("its first line has 100 characters,
// a code has 132"); more says that the source holds more than text.
std::string whyNotACode(std::string_view text, bool more = false);

// "SOURCE is not a sound code: WHY (--lenient ...)", the one line for a refused input.
std::string notACodeError(std::string_view source, std::string_view why);

// A code given on the command line; option names it ("--code").
CodeRead codeFromText(std::string_view text, std::string_view option, bool lenient);

// The code in the file at path, or on standard input for "-". Lenient reading takes the first line
// as the window's Load does; strict reading takes a file whose first line is one code, whatever
// follows its line end. A FLAC or Ogg file (by its extension) gives the code in its COMMENT tag,
// as render writes it, leniently or not. When standard input holds several codes, that is a usage
// error ending with severalHint.
CodeRead codeFromFile(const std::string& path, bool lenient, std::string_view severalHint = {});

// Longer lines of a code list are kept only this far, and refused.
inline constexpr std::size_t kMaxCodeLineLength = 4096;
// A line that runs on this far without a line end ends the reading: a list does not hold one, and
// a device or a binary file (/dev/zero, say) may never end it.
inline constexpr std::size_t kMaxLineRun = std::size_t(1) << 20;

// The lines of an open file, each without its "\n", cut at kMaxCodeLineLength bytes. A UTF-8
// byte-order mark that some editors put at the start of a file is not part of line 1.
class LineReader {
 public:
  struct Line {
    std::string text;
    std::size_t number = 0;  // from 1
    bool cut = false;        // the line was longer than the text kept
  };

  explicit LineReader(int fd) : fd_(fd) {}

  // False at the end of the file, when it cannot be read, or at a line past kMaxLineRun bytes;
  // error() and runawayLine() tell which.
  bool next(Line& line);
  int error() const { return error_; }
  // The number of the line that ran past kMaxLineRun bytes, or 0.
  std::size_t runawayLine() const { return runaway_; }

 private:
  bool fill();

  int fd_;
  int error_ = 0;
  std::size_t runaway_ = 0;
  std::size_t number_ = 0;
  char buffer_[65536];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// A line of a code list: the code, then an optional base name after a tab (a trailing "\r" and
// any further fields are dropped).
struct CodeLine {
  std::string_view code;
  std::string_view name;  // empty when the line gives none
};
CodeLine splitCodeLine(std::string_view line);
// Only blanks, tabs and a "\r".
bool isBlankLine(std::string_view line);
// Whether a line of a code list is an input: blank lines and notes (lines whose first character
// other than a blank or tab is "#") are not, and take no number.
bool isListInput(std::string_view line);
// Why name cannot be the base name of an output file, or empty when it can.
std::string whyNotAName(std::string_view name);

}  // namespace chirpel
