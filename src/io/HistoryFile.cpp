// The history file: its line format both ways, where it lives, and the writer thread that keeps
// the file current without making a step wait for the disk.

#include "io/HistoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "io/Files.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

constexpr std::size_t kMaxHistoryBytes = std::size_t(16) << 20;
constexpr std::string_view kCurrentTag = "#current\t";
constexpr std::string_view kRunTag = "#run\t";

// Years 0000 to 9999, the ones the four-digit TIME field can hold; formatting clamps to them so
// that every line it writes reads back.
constexpr int64_t kEarliestTime = -62167219200;  // 0000-01-01T00:00:00Z
constexpr int64_t kLatestTime = 253402300799;    // 9999-12-31T23:59:59Z
constexpr std::size_t kTimeLength = 20;          // 2026-12-22T08:53:28Z

bool isControl(char c) {
  return uint8_t(c) < 0x20 || c == 0x7F;
}

void appendLabel(std::string& out, std::string_view label) {
  for (char c : label) out += isControl(c) ? ' ' : c;
}

// value has at most width digits here: the clamp keeps every field in range.
void appendDigits(std::string& out, int value, int width) {
  char digits[4];
  for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = char('0' + value % 10);
  out.append(digits, std::size_t(width));
}

void appendTime(std::string& out, int64_t time) {
  const time_t clamped = time_t(std::clamp(time, kEarliestTime, kLatestTime));
  struct tm utc {};
  ::gmtime_r(&clamped, &utc);  // cannot fail within the clamped range
  appendDigits(out, utc.tm_year + 1900, 4);
  out += '-';
  appendDigits(out, utc.tm_mon + 1, 2);
  out += '-';
  appendDigits(out, utc.tm_mday, 2);
  out += 'T';
  appendDigits(out, utc.tm_hour, 2);
  out += ':';
  appendDigits(out, utc.tm_min, 2);
  out += ':';
  appendDigits(out, utc.tm_sec, 2);
  out += 'Z';
}

// Digits only: no sign, no blank, nothing after them, and within 64 bits.
std::optional<uint64_t> parseNumber(std::string_view field) {
  if (field.empty() || field.front() < '0' || field.front() > '9') return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<int64_t> parseTime(std::string_view field) {
  if (field.size() != kTimeLength || field[4] != '-' || field[7] != '-' || field[10] != 'T' ||
      field[13] != ':' || field[16] != ':' || field[19] != 'Z')
    return std::nullopt;
  const auto year = digits(field, 0, 4), month = digits(field, 5, 2), day = digits(field, 8, 2);
  const auto hour = digits(field, 11, 2), minute = digits(field, 14, 2);
  const auto second = digits(field, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // A leap second would read back as the next minute's first, so it is refused like 24:00.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 59)
    return std::nullopt;
  struct tm utc {};
  utc.tm_year = *year - 1900;
  utc.tm_mon = *month - 1;
  utc.tm_mday = *day;
  utc.tm_hour = *hour;
  utc.tm_min = *minute;
  utc.tm_sec = *second;
  // timegm carries a day past the month's end (February 30) into the next month, in its argument
  // too; the date read back from the result shows it.
  struct tm normalized = utc;
  const time_t time = ::timegm(&normalized);
  struct tm back {};
  if (::gmtime_r(&time, &back) == nullptr || back.tm_year != utc.tm_year ||
      back.tm_mon != utc.tm_mon || back.tm_mday != utc.tm_mday)
    return std::nullopt;
  return int64_t(time);
}

// Only the encoder's own output: the lenient decoder would make something of any text, and a
// step must come back as the very code that was stored.
std::optional<SoundParams> parseCode(std::string_view field) {
  if (field.size() != kSoundCodeLength || !isWellFormedSoundCode(field)) return std::nullopt;
  SoundParams params = decodeSoundCode(field);
  if (encodeSoundCode(params) != field) return std::nullopt;
  return params;
}

// Splits off the text before the next tab; false when there is none.
bool nextField(std::string_view& rest, std::string_view& field) {
  const std::size_t tab = rest.find('\t');
  if (tab == std::string_view::npos) return false;
  field = rest.substr(0, tab);
  rest.remove_prefix(tab + 1);
  return true;
}

std::optional<HistoryStep> parseStep(std::string_view line) {
  std::string_view id, parent, time, code;
  if (!nextField(line, id) || !nextField(line, parent) || !nextField(line, time) ||
      !nextField(line, code))
    return std::nullopt;
  HistoryStep step;
  const auto idValue = parseNumber(id);
  const auto parentValue = parseNumber(parent);
  const auto timeValue = parseTime(time);
  if (!idValue || *idValue == 0 || !parentValue || !timeValue) return std::nullopt;
  const auto params = parseCode(code);
  if (!params) return std::nullopt;
  step.id = *idValue;
  step.parent = *parentValue;
  step.time = *timeValue;
  step.params = *params;
  // A hand-edited file may hold a tab or a CR here; the label in memory never does.
  appendLabel(step.label, line);
  return step;
}

enum class ReadStatus { ok, missing, failed };

ReadStatus readCapped(const std::string& path, std::string& text, int& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    // A file where a folder should be holds no history either; the first write will say why.
    return err == ENOENT || err == ENOTDIR ? ReadStatus::missing : ReadStatus::failed;
  }
  text.clear();
  char buffer[65536];
  while (text.size() < kMaxHistoryBytes) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, kMaxHistoryBytes - text.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return ReadStatus::failed;
    }
    if (got == 0) break;
    text.append(buffer, std::size_t(got));
  }
  ::close(fd);
  return ReadStatus::ok;
}

// Creates the folders above path that are missing, private to the user as a state folder should
// be. Returns 0 or the errno of the folder that could not be made.
int createParentFolders(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  const std::string folder = path.substr(0, slash);
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  if (const int err = createParentFolders(folder); err != 0) return err;
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

std::string joinPath(std::string folder, const char* rest) {
  if (folder.back() != '/') folder += '/';
  return folder + rest;
}

}  // namespace

std::string formatHistory(std::span<const HistoryStep> steps, uint64_t current) {
  std::string text;
  text.reserve(steps.size() * (kSoundCodeLength + 64) + 32);
  if (current != 0) {
    text += kCurrentTag;
    text += std::to_string(current);
    text += '\n';
  }
  for (const HistoryStep& step : steps) {
    if (!step.runStart) continue;
    text += kRunTag;
    text += std::to_string(step.id);
    text += '\n';
  }
  for (const HistoryStep& step : steps) {
    text += std::to_string(step.id);
    text += '\t';
    text += std::to_string(step.parent);
    text += '\t';
    appendTime(text, step.time);
    text += '\t';
    text += encodeSoundCode(step.params);
    text += '\t';
    appendLabel(text, step.label);
    text += '\n';
  }
  return text;
}

HistoryText parseHistory(std::string_view text) {
  HistoryText history;
  std::unordered_set<uint64_t> ids;
  uint64_t named = 0;
  std::unordered_set<uint64_t> runStarts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const bool cut = end == std::string_view::npos;
    const std::string_view line = text.substr(0, cut ? text.size() : end);
    text.remove_prefix(cut ? text.size() : end + 1);
    if (line.empty()) continue;
    if (line.front() == '#') {
      // A cut "#current" line may have lost digits, so it names nothing.
      if (!cut && line.starts_with(kCurrentTag))
        named = parseNumber(line.substr(kCurrentTag.size())).value_or(0);
      if (!cut && line.starts_with(kRunTag))
        if (const auto id = parseNumber(line.substr(kRunTag.size()))) runStarts.insert(*id);
      continue;
    }
    std::optional<HistoryStep> step;
    if (!cut) step = parseStep(line);
    if (!step || !ids.insert(step->id).second) {
      ++history.badLines;
      continue;
    }
    history.steps.push_back(std::move(*step));
  }
  for (HistoryStep& step : history.steps) {
    if (step.parent != 0 && !ids.contains(step.parent)) step.parent = 0;
    step.runStart = runStarts.contains(step.id);
  }
  history.current = ids.contains(named) ? named : 0;
  return history;
}

std::string historyFilePath(const char* xdgStateHome, const char* home) {
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/')
    return joinPath(xdgStateHome, "chirpel/history");
  if (home != nullptr && home[0] == '/') return joinPath(home, ".local/state/chirpel/history");
  return {};
}

std::string historyFilePath() {
  return historyFilePath(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

void reportToStandardError(const std::string& line) {
  // One write, so that lines from the writer thread and the main thread do not interleave.
  const std::string message = "chirpel: " + line + "\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
}

HistoryFile::HistoryFile(std::string path, HistoryReport report)
    : path_(std::move(path)), report_(std::move(report)) {}

HistoryFile::~HistoryFile() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

HistoryText HistoryFile::load() {
  if (path_.empty()) return {};
  // A save still on its way would otherwise be read as the file before it.
  flush();
  std::string text;
  int err = 0;
  switch (readCapped(path_, text, err)) {
    case ReadStatus::missing:
      return {};
    case ReadStatus::failed:
      report_("cannot read history '" + path_ + "': " + std::strerror(err));
      return {};
    case ReadStatus::ok:
      break;
  }
  HistoryText history = parseHistory(text);
  if (history.badLines > 0)
    report_("skipped " + std::to_string(history.badLines) +
            (history.badLines == 1 ? " bad line" : " bad lines") + " in history '" + path_ + "'");
  return history;
}

void HistoryFile::save(std::string text) {
  hand(Pending{std::move(text), {}, 0, true});
}

void HistoryFile::save(std::vector<HistoryStep> steps, uint64_t current) {
  hand(Pending{{}, std::move(steps), current, false});
}

void HistoryFile::hand(Pending pending) {
  if (path_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    pending_ = std::move(pending);
  }
  changed_.notify_all();
}

void HistoryFile::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_ && !writing_; });
}

void HistoryFile::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    if (!pending_) return;  // stopping, and nothing left to write
    Pending pending = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    write(pending.formatted ? pending.text : formatHistory(pending.steps, pending.current));
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

// On the writer thread only, which alone touches failing_.
void HistoryFile::write(const std::string& text) {
  std::string reason;
  if (const int err = createParentFolders(path_); err != 0) {
    reason = std::strerror(err);
  } else if (const FileResult written = replaceFile(path_, text); !written) {
    reason = written.reason;
  }
  if (reason.empty()) {
    failing_ = false;
    return;
  }
  if (failing_) return;
  failing_ = true;
  report_("cannot write history '" + path_ + "': " + reason + "; keeping it in memory");
}

}  // namespace chirpel
