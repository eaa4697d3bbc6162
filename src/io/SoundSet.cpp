#include "io/SoundSet.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "io/SoundCode.h"

namespace chirpel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kExportTag = "#chirpel-export";
constexpr std::size_t kMaxNameLength = 64;

std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

// The next code point of text from at, moving at past it; nothing for bytes that are not UTF-8
// (a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length;
  char32_t value;
  char32_t least;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  at += length;
  return value;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The C library's own Unicode tables, whatever locale the program runs in; only ASCII is folded
// where that locale is missing.
locale_t unicodeLocale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return locale;
}

// The key names are compared by: each character's lower case of its upper case, so that "COIN",
// "Coin" and "coin" meet, and so do "Straße"'s "ß" and "ẞ", or "ς" and "σ".
std::string foldedName(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  const locale_t locale = unicodeLocale();
  for (std::size_t at = 0; at < name.size();) {
    const std::optional<char32_t> c = nextCodePoint(name, at);
    if (!c) {
      key += name[at++];
      continue;
    }
    char32_t folded = *c;
    if (folded < 0x80) {
      if (folded >= 'A' && folded <= 'Z') folded += 'a' - 'A';
    } else if (locale != locale_t(0)) {
      folded = char32_t(::towlower_l(::towupper_l(wint_t(folded), locale), locale));
    }
    appendUtf8(key, folded);
  }
  return key;
}

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string_view withoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool endsWithCarriageReturn(std::string_view line) {
  return !line.empty() && line.back() == '\r';
}

// As chirpel-cli reads a code list: a line of blanks, or one whose first character other than a
// blank or tab is "#", is not a sound.
bool isKeptLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  return first == std::string_view::npos || line[first] == '#';
}

bool isCode(std::string_view code) {
  return code.size() == kSoundCodeLength && isWellFormedSoundCode(code);
}

std::string whyNotACode(std::string_view code) {
  if (code.size() != kSoundCodeLength)
    return concat({"the code has ", std::to_string(code.size()), " characters, a code has ",
                   std::to_string(kSoundCodeLength)});
  return "the code is not a sound code (131 letters, digits, '+' or '/', then '=')";
}

bool isExportLine(std::string_view line) {
  line = withoutCarriageReturn(line);
  return line.starts_with(kExportTag) &&
         (line.size() == kExportTag.size() || line[kExportTag.size()] == ' ');
}

// Percent-encoding of what would break the header's words: "%", a space and control bytes.
std::string escapeFolder(std::string_view folder) {
  std::string out;
  for (const char c : folder) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '%' || c == ' ' || u < 0x20 || u == 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescapeFolder(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += char(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string numberText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <typename Number>
std::optional<Number> numberFrom(std::string_view text) {
  Number value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string exportLineText(const SetExport& settings) {
  const ExportFormat& format = settings.format;
  std::string line(kExportTag);
  line += " folder=";
  line += escapeFolder(settings.folder);
  line += " format=";
  line += nameOf(format.container);
  line += " rate=";
  line += std::to_string(format.rate);
  if (format.sampleFormat) {
    line += " bits=";
    line += nameOf(*format.sampleFormat);
  }
  if (format.peakDbfs) {
    line += " peak=";
    line += numberText(*format.peakDbfs);
  }
  line += " fade=";
  line += numberText(format.fadeMs);
  line += " on-save=";
  line += settings.onSave ? "yes" : "no";
  return line;
}

// The settings of an export line, or why it is not understood.
std::optional<SetExport> parseExportLine(std::string_view line, std::string& why) {
  line = withoutCarriageReturn(line).substr(kExportTag.size());
  SetExport settings;
  bool hasFolder = false;
  std::vector<std::string_view> seen;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
      why = concat({"'", word, "' is not KEY=VALUE"});
      return std::nullopt;
    }
    const std::string_view key = word.substr(0, equals);
    const std::string_view value = word.substr(equals + 1);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      why = concat({"'", key, "' is given twice"});
      return std::nullopt;
    }
    seen.push_back(key);
    const auto bad = [&] {
      why = concat({"'", value, "' is not a value of ", key});
      return std::nullopt;
    };
    ExportFormat& format = settings.format;
    if (key == "folder") {
      std::optional<std::string> folder = unescapeFolder(value);
      if (!folder) return bad();
      settings.folder = std::move(*folder);
      hasFolder = true;
    } else if (key == "format") {
      const std::optional<Container> container = containerNamed(value);
      if (!container) return bad();
      format.container = *container;
    } else if (key == "rate") {
      const std::optional<int> rate = numberFrom<int>(value);
      if (!rate) return bad();
      format.rate = *rate;
    } else if (key == "bits") {
      const std::optional<SampleFormat> bits = sampleFormatNamed(value);
      if (!bits) return bad();
      format.sampleFormat = bits;
    } else if (key == "peak") {
      const std::optional<double> peak = numberFrom<double>(value);
      if (!peak) return bad();
      format.peakDbfs = peak;
    } else if (key == "fade") {
      const std::optional<double> fade = numberFrom<double>(value);
      if (!fade) return bad();
      format.fadeMs = *fade;
    } else if (key == "on-save") {
      if (value != "yes" && value != "no") return bad();
      settings.onSave = value == "yes";
    } else {
      why = concat({"'", key, "' is not a key it knows"});
      return std::nullopt;
    }
  }
  if (!hasFolder) {
    why = "it names no folder";
    return std::nullopt;
  }
  if (const std::optional<FormatProblem> problem = checkExportFormat(settings.format)) {
    why = formatProblemText(*problem);
    return std::nullopt;
  }
  return settings;
}

std::string entryLineText(const SetEntry& entry, bool carriageReturn) {
  std::string line = entry.code;
  line += '\t';
  line += entry.name;
  if (carriageReturn) line += '\r';
  return line;
}

}  // namespace

std::string whyNotASetName(std::string_view name) {
  if (name.empty()) return "a name may not be empty";
  std::size_t length = 0;
  for (std::size_t at = 0; at < name.size(); ++length) {
    const std::optional<char32_t> c = nextCodePoint(name, at);
    if (!c) return "a name must be UTF-8 text";
    if (isControl(*c)) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "U+%04X", unsigned(*c));
      return concat({"a name may not contain a control character (", shown, ")"});
    }
    if (*c == '/') return concat({"a name may not contain '/' ('", name, "')"});
  }
  if (length > kMaxNameLength)
    return concat({"a name has at most ", std::to_string(kMaxNameLength), " characters, '", name,
                   "' has ", std::to_string(length)});
  if (name.front() == '.') return concat({"a name may not begin with '.' ('", name, "')"});
  if (name.front() == ' ') return concat({"a name may not begin with a space ('", name, "')"});
  return {};
}

SoundSet SoundSet::parse(std::string_view text) {
  SoundSet set;
  if (text.starts_with(kByteOrderMark)) {
    set.byteOrderMark_ = true;
    text.remove_prefix(kByteOrderMark.size());
  }
  set.finalNewline_ = text.empty() || text.back() == '\n';
  if (text.empty()) return set;
  // The last line break ends the last line rather than beginning another.
  const std::string_view body = set.finalNewline_ ? text.substr(0, text.size() - 1) : text;
  std::unordered_map<std::string, std::size_t> lineOfName;
  for (std::size_t at = 0;;) {
    const std::size_t end = body.find('\n', at);
    const std::string_view lineText =
        body.substr(at, end == std::string_view::npos ? end : end - at);
    Line line{std::string(lineText), std::nullopt, {}};
    const std::size_t index = set.lines_.size();
    const std::size_t number = index + 1;
    const auto problem = [&](std::string why) {
      set.problems_.push_back({number, std::move(why)});
    };
    // New lines end as the file's first one does.
    if (index == 0) set.carriageReturns_ = endsWithCarriageReturn(lineText);
    if (isExportLine(lineText)) {
      std::string why;
      if (set.exportLine_) {
        problem(concat({"a second export line (the one on line ",
                        std::to_string(*set.exportLine_ + 1), " counts); kept as a note"}));
      } else if (std::optional<SetExport> settings = parseExportLine(lineText, why)) {
        set.export_ = std::move(settings);
        set.exportLine_ = index;
      } else {
        problem(concat({"the export line is not understood: ", why, "; kept as a note"}));
      }
    } else if (!isKeptLine(lineText)) {
      const std::string_view content = withoutCarriageReturn(lineText);
      const std::size_t tab = content.find('\t');
      const std::string_view code = content.substr(0, tab);
      const std::string_view name =
          tab == std::string_view::npos ? std::string_view() : content.substr(tab + 1);
      std::string why;
      if (!isCode(code)) {
        why = whyNotACode(code);
      } else if (tab == std::string_view::npos) {
        why = "the code has no name (a tab and a name follow it)";
      } else {
        why = whyNotASetName(name);
      }
      std::string key = foldedName(name);
      if (why.empty()) {
        const auto [taken, added] = lineOfName.emplace(key, number);
        if (!added)
          why = concat(
              {"the name '", name, "' is already used on line ", std::to_string(taken->second)});
      }
      if (why.empty()) {
        line.entry = SetEntry{std::string(name), std::string(code)};
        line.key = std::move(key);
        set.entryLines_.push_back(index);
      } else {
        problem(std::move(why));
      }
    }
    set.lines_.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return set;
}

std::string SoundSet::text() const {
  std::string out;
  if (byteOrderMark_) out += kByteOrderMark;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i].text;
    if (i + 1 < lines_.size() || finalNewline_) out += '\n';
  }
  return out;
}

const SetEntry& SoundSet::operator[](std::size_t index) const {
  return *lines_[entryLines_[index]].entry;
}

std::optional<std::size_t> SoundSet::find(std::string_view name) const {
  const std::string key = foldedName(name);
  for (std::size_t i = 0; i < entryLines_.size(); ++i)
    if (lines_[entryLines_[i]].key == key) return i;
  return std::nullopt;
}

std::string SoundSet::whyNotAName(std::string_view name, std::optional<std::size_t> except) const {
  std::string why = whyNotASetName(name);
  if (!why.empty()) return why;
  const std::optional<std::size_t> taken = find(name);
  if (taken && taken != except)
    return concat({"the name '", name, "' is already used by '", (*this)[*taken].name, "'"});
  return {};
}

std::string SoundSet::freeName(std::string_view base) const {
  // What cannot be in a name becomes a space, and what cannot begin one goes.
  std::string clean;
  for (std::size_t at = 0; at < base.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> c = nextCodePoint(base, at);
    if (!c) {
      ++at;
      continue;
    }
    if (isControl(*c) || *c == '/')
      clean += ' ';
    else
      clean.append(base.substr(start, at - start));
  }
  clean.erase(0, std::min(clean.size(), clean.find_first_not_of(". ")));
  if (clean.empty()) clean = "sound";
  const auto cut = [](std::string text, std::size_t characters) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < characters && at < text.size(); ++n) nextCodePoint(text, at);
    text.resize(at);
    return text;
  };
  clean = cut(std::move(clean), kMaxNameLength);
  if (whyNotAName(clean).empty()) return clean;
  // A set whose names all come from one base ("coin", "coin 2"... "coin 30000") tries as many
  // names: the names taken are gathered once rather than searched for each.
  std::unordered_set<std::string_view> taken;
  taken.reserve(entryLines_.size());
  for (const std::size_t line : entryLines_) taken.insert(lines_[line].key);
  for (std::size_t n = 2;; ++n) {
    std::string suffix = " ";
    suffix += std::to_string(n);
    std::string name = cut(clean, kMaxNameLength - suffix.size()) + suffix;
    if (whyNotASetName(name).empty() && !taken.contains(foldedName(name))) return name;
  }
}

void SoundSet::shiftLines(std::size_t from, std::ptrdiff_t by) {
  for (std::size_t& line : entryLines_)
    if (line >= from) line = std::size_t(std::ptrdiff_t(line) + by);
  if (exportLine_ && *exportLine_ >= from)
    exportLine_ = std::size_t(std::ptrdiff_t(*exportLine_) + by);
}

bool SoundSet::insert(std::size_t index, SetEntry entry) {
  if (index > size() || !isCode(entry.code) || !whyNotAName(entry.name).empty()) return false;
  // Before the entry it goes in front of, or after the last one: notes at the end stay there.
  std::size_t at = lines_.size();
  if (index < size())
    at = entryLines_[index];
  else if (!entryLines_.empty())
    at = entryLines_.back() + 1;
  shiftLines(at, 1);
  Line line{entryLineText(entry, carriageReturns_), std::nullopt, foldedName(entry.name)};
  line.entry = std::move(entry);
  lines_.insert(lines_.begin() + std::ptrdiff_t(at), std::move(line));
  entryLines_.insert(entryLines_.begin() + std::ptrdiff_t(index), at);
  return true;
}

bool SoundSet::rename(std::size_t index, std::string_view name) {
  if (index >= size() || !whyNotAName(name, index).empty()) return false;
  Line& line = lines_[entryLines_[index]];
  if (line.entry->name == name) return true;
  line.entry->name = std::string(name);
  line.key = foldedName(name);
  line.text = entryLineText(*line.entry, endsWithCarriageReturn(line.text));
  return true;
}

bool SoundSet::setCode(std::size_t index, std::string_view code) {
  if (index >= size() || !isCode(code)) return false;
  Line& line = lines_[entryLines_[index]];
  if (line.entry->code == code) return true;
  line.entry->code = std::string(code);
  line.text = entryLineText(*line.entry, endsWithCarriageReturn(line.text));
  return true;
}

void SoundSet::remove(std::size_t index) {
  if (index >= size()) return;
  const std::size_t at = entryLines_[index];
  lines_.erase(lines_.begin() + std::ptrdiff_t(at));
  entryLines_.erase(entryLines_.begin() + std::ptrdiff_t(index));
  shiftLines(at + 1, -1);
}

void SoundSet::move(std::size_t from, std::size_t to) {
  if (from >= size() || to >= size() || from == to) return;
  // The entries trade places among the lines that hold entries.
  std::vector<Line> moving;
  const std::size_t low = std::min(from, to);
  const std::size_t high = std::max(from, to);
  for (std::size_t i = low; i <= high; ++i) moving.push_back(std::move(lines_[entryLines_[i]]));
  if (from < to)
    std::rotate(moving.begin(), moving.begin() + 1, moving.end());
  else
    std::rotate(moving.rbegin(), moving.rbegin() + 1, moving.rend());
  for (std::size_t i = low; i <= high; ++i) lines_[entryLines_[i]] = std::move(moving[i - low]);
}

void SoundSet::setExportSettings(std::optional<SetExport> settings) {
  if (settings) {
    if (exportLine_) {
      std::string& text = lines_[*exportLine_].text;
      const bool carriageReturn = endsWithCarriageReturn(text);
      text = exportLineText(*settings);
      if (carriageReturn) text += '\r';
    } else {
      // At the top, where a reader looks for it first.
      shiftLines(0, 1);
      std::string text = exportLineText(*settings);
      if (carriageReturns_) text += '\r';
      lines_.insert(lines_.begin(), Line{std::move(text), std::nullopt, {}});
      exportLine_ = 0;
    }
  } else if (exportLine_) {
    const std::size_t at = *exportLine_;
    lines_.erase(lines_.begin() + std::ptrdiff_t(at));
    exportLine_.reset();
    shiftLines(at + 1, -1);
  }
  export_ = std::move(settings);
}

}  // namespace chirpel
