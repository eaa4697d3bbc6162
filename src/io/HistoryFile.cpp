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
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "io/Files.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

// A file of the writer's own holds at most 1000 steps of a few hundred bytes: read whole. A larger
// one is read from its ends in blocks.
constexpr std::size_t kWholeFileBytes = std::size_t(1) << 20;
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
constexpr std::size_t kMaxHeadBytes = std::size_t(4) << 20;
// A step line is a few hundred bytes; a longer line is bad, and is not gathered in memory.
constexpr std::size_t kMaxLineBytes = std::size_t(64) << 10;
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
  // An id of 0 is no id, but the step is still one: parseHistory gives it a new id.
  if (!idValue || !parentValue || !timeValue) return std::nullopt;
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

// Reads up to length bytes at offset, fewer only at the end of the file.
bool readRange(int fd, uint64_t offset, std::size_t length, std::string& out, int& err) {
  out.resize(length);
  std::size_t got = 0;
  while (got < length) {
    if (historyReadHook != nullptr)
      if (const int injected = historyReadHook(); injected != 0) {
        err = injected;
        return false;
      }
    const ssize_t n = ::pread(fd, out.data() + got, length - got, off_t(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  out.resize(got);
  return true;
}

bool keptFromTail(std::string_view line) {
  if (line.front() == '#') return line.starts_with(kCurrentTag) || line.starts_with(kRunTag);
  return parseStep(line).has_value();
}

// A file too large to read whole: the "#" lines at its top, where the writer puts "#current" and
// "#run", then blocks from the end until they hold the newest kHistoryFileSteps steps. Bad lines
// met on the way are counted but not kept, so memory stays bounded whatever the file holds.
bool readHeadAndTail(int fd, uint64_t size, std::string& text, int& badLines, int& err) {
  std::string block;
  uint64_t headEnd = 0;
  text.clear();
  for (bool inHead = true; inHead && headEnd < kMaxHeadBytes;) {
    if (!readRange(fd, headEnd, kBlockBytes, block, err)) return false;
    std::size_t at = 0;
    for (std::size_t feed; (feed = block.find('\n', at)) != std::string::npos; at = feed + 1) {
      if (at != feed && block[at] != '#') {
        inHead = false;
        break;
      }
      text.append(block, at, feed + 1 - at);
    }
    headEnd += at;
    if (at == 0) break;  // a line longer than a block, or the end: no more head lines
  }
  std::vector<std::string> pieces;  // newest first
  std::string carry;                // the end of a line that began further up
  bool dropped = false;             // the carry was a line too long to be a step, and went
  std::size_t steps = 0;
  std::size_t tags = 0;
  for (uint64_t end = size; end > headEnd && steps < kHistoryFileSteps;) {
    const uint64_t start = end - std::min<uint64_t>(kBlockBytes, end - headEnd);
    if (!readRange(fd, start, std::size_t(end - start), block, err)) return false;
    const bool cutEnd =
        carry.empty() && !dropped;  // a last piece without its line feed is a cut write
    block += carry;
    carry.clear();
    std::size_t from = 0;
    if (start > headEnd) {
      const std::size_t feed = block.find('\n');
      const bool sameLine = feed == std::string::npos;  // the line goes on further up
      from = sameLine ? block.size() : feed + 1;
      carry = block.substr(0, from);
      if (!sameLine) dropped = false;
      if (carry.size() > kMaxLineBytes) {
        if (!dropped) ++badLines;
        dropped = true;
        carry.clear();
      }
    }
    std::string kept;
    for (std::size_t at = from, feed; at < block.size(); at = feed + 1) {
      feed = block.find('\n', at);
      const bool cut = feed == std::string::npos;
      if (cut) feed = block.size();
      const std::string_view line(block.data() + at, feed - at);
      if (line.empty()) continue;
      if (cut) {
        if (cutEnd) ++badLines;
        continue;
      }
      const bool tag = line.front() == '#';
      if (!keptFromTail(line)) {
        if (!tag) ++badLines;
        continue;
      }
      if (tag && tags >= kHistoryFileSteps * 2) continue;
      ++(tag ? tags : steps);
      kept.append(line).append(1, '\n');
    }
    pieces.push_back(std::move(kept));
    end = start;
  }
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) text += *piece;
  return true;
}

ReadStatus readStored(const std::string& path, std::string& text, int& badLines,
                      std::string& reason) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the open up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    // A file where a folder should be holds no history either; the first write will say why.
    if (err == ENOENT || err == ENOTDIR) return ReadStatus::missing;
    reason = std::strerror(err);
    return ReadStatus::failed;
  }
  struct stat status;
  int err = 0;
  bool ok = false;
  if (::fstat(fd, &status) != 0) {
    err = errno;
  } else if (S_ISDIR(status.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(status.st_mode)) {
    reason = "not a regular file";
  } else if (uint64_t(status.st_size) <= kWholeFileBytes) {
    ok = readRange(fd, 0, kWholeFileBytes, text, err);
  } else {
    ok = readHeadAndTail(fd, uint64_t(status.st_size), text, badLines, err);
  }
  ::close(fd);
  if (ok) return ReadStatus::ok;
  if (reason.empty()) reason = std::strerror(err);
  return ReadStatus::failed;
}

// The newest kHistoryFileSteps steps; links to the older ones and a current one among them go.
void keepNewest(HistoryText& history) {
  std::vector<HistoryStep>& steps = history.steps;
  if (steps.size() <= kHistoryFileSteps) return;
  steps.erase(steps.begin(), steps.end() - std::ptrdiff_t(kHistoryFileSteps));
  std::unordered_set<uint64_t> kept;
  for (const HistoryStep& step : steps) kept.insert(step.id);
  for (HistoryStep& step : steps)
    if (!kept.contains(step.parent)) step.parent = 0;
  if (!kept.contains(history.current)) history.current = 0;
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
  uint64_t named = 0;
  std::unordered_map<uint64_t, int> runLines;  // how many "#run" lines name each id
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
        if (const auto id = parseNumber(line.substr(kRunTag.size()))) ++runLines[*id];
      continue;
    }
    std::optional<HistoryStep> step;
    if (!cut) step = parseStep(line);
    if (!step) {
      ++history.badLines;
      continue;
    }
    history.steps.push_back(std::move(*step));
  }
  std::vector<HistoryStep>& steps = history.steps;

  // Where each id stands in the file. A repeated id (as an id that wrapped past 2^64 once wrote)
  // or a zero one is still a step: it gets a new id above every other, or, when those would run
  // past 2^64, every step is numbered again from 1 in file order.
  std::unordered_map<uint64_t, std::vector<std::size_t>> places;
  uint64_t largest = 0;
  std::size_t renamed = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::vector<std::size_t>& at = places[steps[i].id];
    if (steps[i].id == 0 || !at.empty()) ++renamed;
    at.push_back(i);
    largest = std::max(largest, steps[i].id);
  }
  std::vector<uint64_t> ids(steps.size());
  const bool fromOne = renamed > std::numeric_limits<uint64_t>::max() - largest;
  uint64_t fresh = largest;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const uint64_t id = steps[i].id;
    if (fromOne)
      ids[i] = i + 1;
    else if (id != 0 && places[id].front() == i)
      ids[i] = id;
    else
      ids[i] = ++fresh;
  }
  // A step was made before the steps made from it, so a repeated parent id means the latest
  // step of that id above; a parent only below (a hand-edited file) means the first of them.
  const auto placeOf = [&](uint64_t id, std::size_t before) -> std::optional<std::size_t> {
    if (id == 0) return std::nullopt;
    const auto found = places.find(id);
    if (found == places.end()) return std::nullopt;
    const std::vector<std::size_t>& at = found->second;
    const auto above = std::lower_bound(at.begin(), at.end(), before);
    return above == at.begin() ? at.front() : *std::prev(above);
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::optional<std::size_t> parent = placeOf(steps[i].parent, i);
    steps[i].parent = parent ? ids[*parent] : 0;
  }
  // "#current" and "#run" were written for the newest steps of an id.
  const std::optional<std::size_t> current = placeOf(named, steps.size());
  history.current = current ? ids[*current] : 0;
  for (const auto& [id, count] : runLines) {
    const auto found = places.find(id);
    if (found == places.end()) continue;
    const std::vector<std::size_t>& at = found->second;
    for (std::size_t k = 0; k < at.size() && k < std::size_t(count); ++k)
      steps[at[at.size() - 1 - k]].runStart = true;
  }
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i].id = ids[i];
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
    : path_(std::move(path)),
      report_(std::move(report)),
      writer_(path_, [this](const std::string& reason) { written(reason); }) {}

HistoryFile::~HistoryFile() = default;

namespace {

// One line for a bad-line count, or "" when there are none.
std::string badLinesReport(int badLines, const std::string& path) {
  if (badLines == 0) return {};
  return "skipped " + std::to_string(badLines) + (badLines == 1 ? " bad line" : " bad lines") +
         " in history '" + path + "'";
}

// The file's newest steps, or the reason it could not be read.
std::optional<HistoryText> readNewest(const std::string& path, std::string& reason) {
  std::string text;
  int tailBadLines = 0;
  switch (readStored(path, text, tailBadLines, reason)) {
    case ReadStatus::missing:
      return HistoryText{};
    case ReadStatus::failed:
      return std::nullopt;
    case ReadStatus::ok:
      break;
  }
  HistoryText history = parseHistory(text);
  history.badLines += tailBadLines;
  keepNewest(history);
  return history;
}

}  // namespace

int (*historyReadHook)() = nullptr;

HistoryText readHistory(const std::string& path, const HistoryReport& report) {
  std::string reason;
  std::optional<HistoryText> history = readNewest(path, reason);
  if (!history) {
    report("cannot read history '" + path + "': " + reason);
    return {};
  }
  if (const std::string bad = badLinesReport(history->badLines, path); !bad.empty()) report(bad);
  return std::move(*history);
}

HistoryText HistoryFile::load() {
  if (path_.empty()) {
    report_(
        "neither XDG_STATE_HOME nor HOME is an absolute folder, so this run's history stays in "
        "memory");
    return {};
  }
  // A save still on its way would otherwise be read as the file before it.
  flush();
  std::string reason;
  std::optional<HistoryText> history = readNewest(path_, reason);
  if (!history) {
    // Writing over it would lose what it holds: a permission to mend, a disk to replace.
    untouchable_ = true;
    report_("cannot read history '" + path_ + "': " + reason +
            "; it is left as it is, and this run's history stays in memory");
    return {};
  }
  if (const std::string bad = badLinesReport(history->badLines, path_); !bad.empty()) report_(bad);
  return std::move(*history);
}

void HistoryFile::save(std::string text) {
  hand([text = std::move(text)] { return text; });
}

void HistoryFile::save(std::vector<HistoryStep> steps, uint64_t current) {
  hand([steps = std::move(steps), current] { return formatHistory(steps, current); });
}

void HistoryFile::hand(LatestWriter::Text text) {
  if (path_.empty() || untouchable_) return;
  writer_.hand(std::move(text));
}

void HistoryFile::flush() {
  writer_.flush();
}

void HistoryFile::written(const std::string& reason) {
  if (reason.empty()) {
    failing_ = false;
    return;
  }
  if (failing_) return;
  failing_ = true;
  report_("cannot write history '" + path_ + "': " + reason + "; keeping it in memory");
}

}  // namespace chirpel
