#include "cli/CodeInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/Text.h"
#include "io/AudioExport.h"
#include "io/Files.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

// A code and the byte after it: enough to tell whether a file's first line is a code.
constexpr std::size_t kCodeFileRead = kSoundCodeLength + 1;
// Standard input is read this far to tell one code from several.
constexpr std::size_t kStandardInputRead = 2 * kMaxCodeLineLength;

bool isCodeCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isLineEnd(char c) {
  return c == '\r' || c == '\n' || c == '\0';
}

std::string readFailure(const std::string& path, int err) {
  return readError(path, std::strerror(err));
}

CodeRead failed(std::string error, int exitCode) {
  return {std::nullopt, std::move(error), exitCode};
}

// Up to limit bytes of the open file; more tells whether it holds further bytes. A terminal gives
// a line per read: with untilLineEnd, reading stops at the first one.
bool readUpTo(int fd, std::size_t limit, std::string& text, bool& more, int& err,
              bool untilLineEnd = false) {
  text.assign(limit + 1, '\0');
  std::size_t got = 0;
  while (got < limit + 1) {
    const ssize_t n = ::read(fd, text.data() + got, limit + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    if (n == 0) break;
    got += std::size_t(n);
    if (untilLineEnd && std::memchr(text.data() + got - std::size_t(n), '\n', std::size_t(n)))
      break;
  }
  more = got > limit;
  text.resize(std::min(got, limit));
  return true;
}

std::string_view withoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Whether text's first line is a well-formed code. What follows the line end is not looked at, as
// the window's Load does not: editors and version control leave CRLF, notes or a second line.
bool startsWithCodeLine(std::string_view text) {
  if (text.size() < kSoundCodeLength) return false;
  if (text.size() > kSoundCodeLength && text[kSoundCodeLength] != '\n' &&
      text[kSoundCodeLength] != '\r')
    return false;
  return isWellFormedSoundCode(text.substr(0, kSoundCodeLength));
}

// Whether standard input's text starts with a code line and its next non-blank line is a code too.
bool holdsSeveralCodes(std::string_view text) {
  std::size_t codes = 0;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = withoutCarriageReturn(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!first && isBlankLine(line)) continue;
    if (!isWellFormedSoundCode(line)) return false;
    if (++codes == 2) return true;
    first = false;
  }
  return false;
}

// The window's Load from a stream: the first line, up to "\n" and at most kMaxDecodedText bytes;
// read as a stream rather than reopened by name, so that a socket or a half-read pipe works too.
CodeRead leniently(std::FILE* in) {
  std::string text;
  int c = 0;
  while (text.size() < kMaxDecodedText && (c = std::getc(in)) != EOF && c != '\n') text += char(c);
  if (std::ferror(in)) {
    std::string message = "cannot read standard input: ";
    message += std::strerror(errno);
    return failed(std::move(message), kExitIo);
  }
  return {firstLineOf(text, kMaxDecodedText), {}, kExitOk};
}

CodeRead standardInput(bool lenient, std::string_view severalHint) {
  if (lenient) return leniently(stdin);
  std::string text;
  bool more = false;
  int err = 0;
  // A code typed at a terminal ends with Enter.
  const bool typed = ::isatty(STDIN_FILENO) == 1;
  if (!readUpTo(STDIN_FILENO, kStandardInputRead, text, more, err, typed)) {
    std::string message = "cannot read standard input: ";
    message += std::strerror(err);
    return failed(std::move(message), kExitIo);
  }
  // Several codes stay a usage error, since the first alone is rarely what a pipe meant.
  if (holdsSeveralCodes(text)) {
    std::string message = "standard input holds more than one code";
    if (!severalHint.empty()) {
      message += "; ";
      message += severalHint;
    }
    return failed(std::move(message), kExitUsage);
  }
  if (startsWithCodeLine(text)) return {text.substr(0, kSoundCodeLength), {}, kExitOk};
  return failed(notACodeError("standard input", whyNotACode(text, more)), kExitIo);
}

}  // namespace

std::string whyNotACode(std::string_view text, bool more) {
  if (text.empty() && !more) return "it is empty";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    return "it begins with a byte-order mark (bytes EF BB BF)";
  std::size_t length = 0;
  while (length < text.size() && !isLineEnd(text[length])) ++length;
  if (length != kSoundCodeLength) {
    // A text of one line is not told about lines.
    const std::string_view what =
        length == text.size() && !more ? "it has " : "its first line has ";
    if (length == text.size() && more)
      return concat(
          {"its first line is longer than ", std::to_string(kSoundCodeLength), " characters"});
    return concat({what, std::to_string(length), " characters, a code has ",
                   std::to_string(kSoundCodeLength)});
  }
  for (std::size_t i = 0; i + 1 < kSoundCodeLength; ++i) {
    if (isCodeCharacter(text[i])) continue;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char shown[16];
    if (c > ' ' && c < 127)
      std::snprintf(shown, sizeof shown, "'%c'", c);
    else
      std::snprintf(shown, sizeof shown, "byte 0x%02X", c);
    return concat(
        {"character ", std::to_string(i + 1), " is ", shown, ", not a letter, digit, '+' or '/'"});
  }
  if (text[kSoundCodeLength - 1] != '=') return "it does not end in '='";
  return "more follows the code";
}

std::string notACodeError(std::string_view source, std::string_view why) {
  std::string message(source);
  message += " is not a sound code: ";
  message += why;
  message += " (--lenient reads it anyway)";
  return message;
}

CodeRead codeFromText(std::string_view text, std::string_view option, bool lenient) {
  if (lenient || isWellFormedSoundCode(text)) return {std::string(text), {}, kExitOk};
  return failed(notACodeError(option, whyNotACode(text)), kExitIo);
}

// A FLAC or Ogg file made from a sound carries its code in a comment; --lenient has nothing more
// to read in one without.
CodeRead codeFromAudioFile(const std::string& path) {
  ReadTags tags = readSoundTags(path);
  if (tags.code) return {std::move(tags.code), {}, kExitOk};
  if (!tags.error.empty()) return failed(readError(path, tags.error), kExitIo);
  return failed(concat({"'", path, "' carries no sound code (no COMMENT tag '", kCodeCommentPrefix,
                        "CODE')"}),
                kExitIo);
}

CodeRead codeFromFile(const std::string& path, bool lenient, std::string_view severalHint) {
  if (path == "-") return standardInput(lenient, severalHint);
  if (const std::optional<Container> container = containerForPath(path);
      container && carriesTags(*container))
    return codeFromAudioFile(path);
  if (lenient) {
    FirstLine first = readFirstLine(path, kMaxDecodedText);
    if (!first.line) return failed(std::move(first.error), kExitIo);
    return {std::move(first.line), {}, kExitOk};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(readFailure(path, errno), kExitIo);
  std::string text;
  bool more = false;
  int err = 0;
  const bool read = readUpTo(fd, kCodeFileRead, text, more, err);
  ::close(fd);
  if (!read) return failed(readFailure(path, err), kExitIo);
  if (startsWithCodeLine(text)) return {text.substr(0, kSoundCodeLength), {}, kExitOk};
  std::string source = "'";
  source += path;
  source += "'";
  return failed(notACodeError(source, whyNotACode(text, more)), kExitIo);
}

bool LineReader::fill() {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return false;
    }
    at_ = 0;
    end_ = std::size_t(n);
    eof_ = n == 0;
    return n > 0;
  }
}

bool LineReader::next(Line& line) {
  line.text.clear();
  line.cut = false;
  if (runaway_ != 0) return false;
  bool any = false;
  std::size_t run = 0;
  for (;;) {
    if (at_ == end_ && (eof_ || error_ != 0 || !fill())) {
      if (error_ != 0) return false;
      if (!any) return false;
      break;
    }
    any = true;
    const char* start = buffer_ + at_;
    const void* newline = std::memchr(start, '\n', end_ - at_);
    const std::size_t span =
        newline ? std::size_t(static_cast<const char*>(newline) - start) : end_ - at_;
    const std::size_t room = kMaxCodeLineLength - std::min(kMaxCodeLineLength, line.text.size());
    line.text.append(start, std::min(span, room));
    if (span > room) line.cut = true;
    at_ += span;
    run += span;
    if (newline) {
      ++at_;
      break;
    }
    if (run > kMaxLineRun) {
      runaway_ = number_ + 1;
      return false;
    }
  }
  line.number = ++number_;
  if (line.number == 1 && line.text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
    line.text.erase(0, kByteOrderMark.size());
  return true;
}

CodeLine splitCodeLine(std::string_view line) {
  line = withoutCarriageReturn(line);
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return {line, {}};
  std::string_view name = line.substr(tab + 1);
  name = name.substr(0, name.find('\t'));
  return {line.substr(0, tab), name};
}

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool isListInput(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  return first != std::string_view::npos && line[first] != '#';
}

std::string whyNotAName(std::string_view name) {
  if (name == "." || name == "..") return concat({"'", name, "' is not a file name"});
  if (name.find('/') != std::string_view::npos) return "a name may not contain '/'";
  if (name.find('\0') != std::string_view::npos) return "a name may not contain a NUL byte";
  return {};
}

}  // namespace chirpel
