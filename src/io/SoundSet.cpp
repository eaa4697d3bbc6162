/*
 * Turns the text of a sound set into lines and back, so that a set can be edited while the lines
 * no edit touches keep their exact bytes. SoundSet::parse() sorts each line into an entry, an
 * export line or a note, and folds an entry's settings line into the line of its entry. The lists
 * of entries and repeats and the export line are indexes into lines_, so an edit that adds or
 * drops a line must shift them in the same step. The editing methods first ask the whyNot
 * functions, which answer with an empty text when the change is allowed, and then rewrite the
 * line's text from its fields. The free functions at the end read a set file and work out where
 * its exports go.
 */
#include "io/SoundSet.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "io/BeneathFolder.h"
#include "io/Files.h"
#include "io/NameKey.h"
#include "io/Paths.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kExportTag = "#chirpel-export";
constexpr std::string_view kEntryTag = "#chirpel-entry";
// Counted in code points, not bytes; maxNameBytes() sets the separate limit in bytes.
constexpr std::size_t kMaxNameLength = 64;

// The pieces are only views, but a temporary such as std::to_string(n) in the braces lives until
// the call's full expression ends, so it may be passed directly. Don't keep such a list in a
// variable and pass it later.
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

// The next code point of text from at, moving at past it; nothing for bytes that are not UTF-8
// (a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
  // Requires at < text.size(). On failure at stays where it was, so a caller that wants to go on
  // has to step over the bad byte itself, as freeName() does.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length;
  char32_t value;
  char32_t least;
  // The lead byte's high bits give the length and its low bits the first part of the value; least
  // is the smallest value that needs that length. For C3 A9 the lead gives 3, and (3 << 6) | 0x29
  // is 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut short by the end of the text is refused before its bytes are read.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // An overlong form shows as a value below least: C0 80 decodes to 0, which is less than 0x80.
  // Surrogates and values past U+10FFFF fit the bit pattern too, so they need their own tests.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  at += length;
  return value;
}

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// What a file name on Windows or macOS cannot hold ('/' aside, which none can).
bool isForbiddenInFileNames(char32_t c) {
  // These are all ASCII, which whyNotASetName() relies on when it shows the character as a single
  // char.
  return c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
         c == '|';
}

// The marks that turn text's direction: a name holding one shows as another name.
bool isBidirectionalControl(char32_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// What a name may not hold anywhere.
bool isRefusedInNames(char32_t c) {
  return isControl(c) || c == '/' || isForbiddenInFileNames(c) || isBidirectionalControl(c);
}

std::string codePointText(char32_t c) {
  char shown[16];
  std::snprintf(shown, sizeof shown, "U+%04X", unsigned(c));
  return shown;
}

// The bytes a name may have: its file, with the longest extension of the export formats, must
// fit the 255 bytes most file systems give a name.
std::size_t maxNameBytes() {
  // Worked out on the first call and kept, since whyNotASetName() asks for it with each name of a
  // set.
  static const std::size_t bytes = [] {
    std::size_t longest = 0;
    for (const Container container : allContainers())
      longest = std::max(longest, extensionOf(container).size());
    return 255 - longest;
  }();
  return bytes;
}

// The names Windows keeps for devices, whatever extension follows them; it takes the superscript
// digits for ports too.
// clang-format off
constexpr std::string_view kWindowsDevices[] = {
    "CON", "PRN", "AUX", "NUL",
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
    "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3",
    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
    "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3",
};
// clang-format on

// The part of a name that Windows takes for a device ("CON", "nul.txt", "Com1.wav"), or empty.
std::string_view windowsDeviceName(std::string_view name) {
  // The stem ends at the first dot, not the last, so "nul.tar.gz" gives "nul"; without a dot
  // find() returns npos and the whole name is the stem.
  std::string_view stem = name.substr(0, name.find('.'));
  // Windows also drops the spaces that end it.
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // Only ASCII letters are raised to capitals, so the bytes of the superscript digits are compared
  // as they are. The result is a view of the start of name in its own spelling, and freeName()
  // uses its length as a place in the name.
  for (const std::string_view device : kWindowsDevices) {
    if (stem.size() != device.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < stem.size() && same; ++i) {
      char c = stem[i];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      same = c == device[i];
    }
    if (same) return stem;
  }
  return {};
}

// Lines are split at "\n" alone, so a file with "\r\n" leaves a "\r" on each line. It stays in the
// stored text and is taken off only where the content is read.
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
  // "\r" counts as a blank here so that an empty line of a "\r\n" file is kept as a note and not
  // reported as a bad code.
  const std::size_t first = line.find_first_not_of(" \t\r");
  return first == std::string_view::npos || line[first] == '#';
}

// The length is tested as well because isWellFormedSoundCode() also accepts a line break after the
// code; a field of 133 characters ending in "\r" must not pass as a code.
bool isCode(std::string_view code) {
  return code.size() == kSoundCodeLength && isWellFormedSoundCode(code);
}

std::string whyNotACode(std::string_view code) {
  if (code.size() != kSoundCodeLength)
    return concat({"the code has ", std::to_string(code.size()), " characters, a code has ",
                   std::to_string(kSoundCodeLength)});
  return "the code is not a sound code (131 letters, digits, '+' or '/', then '=')";
}

// The tag must be the whole line or be followed by a space, so "#chirpel-exports" is an ordinary
// note. The parsers cut the tag off by its length and count on this test having passed.
bool isTaggedLine(std::string_view line, std::string_view tag) {
  line = withoutCarriageReturn(line);
  return line.starts_with(tag) && (line.size() == tag.size() || line[tag.size()] == ' ');
}

bool isExportLine(std::string_view line) {
  return isTaggedLine(line, kExportTag);
}

// Percent-encoding of what would break the header's words: "%", a space and control bytes.
std::string escapeFolder(std::string_view folder) {
  // "%" is encoded too, or a folder really named "a%20b" would come back as "a b". "My Sounds"
  // becomes "My%20Sounds" and "100%" becomes "100%25". Bytes from 0x80 up pass through unchanged,
  // so UTF-8 stays readable.
  std::string out;
  for (const char c : folder) {
    // Where char is signed, a UTF-8 byte would be negative and so pass the test for control bytes;
    // the cast prevents that.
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

// Takes small letters as well, though escapeFolder() writes capitals, because the line may be
// edited by hand. -1 marks a character that is no hex digit.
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
    // Two digits must follow the "%": in "a%2" i is 1 and i + 2 is 3, the size, so the text is
    // refused rather than read past its end.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += char(high * 16 + low);
    i += 2;
  }
  return out;
}

// to_chars writes the shortest text that reads back as the same double and ignores the locale, so
// a value survives saving and loading and its decimal mark is a point everywhere.
std::string numberText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The whole text must be the number: "44100x" stops before the "x" and is refused, as are an empty
// text and a value out of the type's range. For a double "nan" and "inf" do parse, so a caller
// that needs a range has to test it.
template <typename Number>
std::optional<Number> numberFrom(std::string_view text) {
  Number value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Writes words that kExportKeys reads back, so a key added here needs a row there. Optional values
// that are not set are left out and come back as not set; folder, format, rate, fade and on-save
// are written each time.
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
  if (settings.loudnessLufs) {
    line += " loudness=";
    line += numberText(*settings.loudnessLufs);
  }
  if (settings.truePeakDbtp) {
    line += " true-peak=";
    line += numberText(*settings.truePeakDbtp);
  }
  line += " fade=";
  line += numberText(format.fadeMs);
  line += " on-save=";
  line += settings.onSave ? "yes" : "no";
  return line;
}

// A settings line's key and what its value sets; false for a value the key does not take.
template <typename Settings>
struct KeyRow {
  // take is a plain function pointer so that the tables can be constexpr; their lambdas must
  // therefore capture nothing.
  std::string_view key;
  bool (*take)(std::string_view value, Settings& settings);
};
using ExportKey = KeyRow<SetExport>;

// Reads a line's KEY=VALUE words, separated by spaces, into settings through the table, each key
// at most once (seen marks those given); false with why for a word the table does not take.
template <typename Settings, std::size_t kKeys>
bool readKeys(std::string_view line, const std::array<KeyRow<Settings>, kKeys>& keys,
              Settings& settings, std::bitset<kKeys>& seen, std::string& why) {
  // Words are handled from left to right and settings is filled along the way, so after a false
  // return it may hold the values of earlier words. Both callers then drop it.
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    // The separating space stays at the front of the rest and is skipped in the next round, so
    // several spaces in a row or at the end do no harm.
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    // The first "=" splits the word, so a value may hold more of them: "folder=a=b" gives the
    // folder "a=b".
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
      why = concat({"'", word, "' is not KEY=VALUE"});
      return false;
    }
    const std::string_view key = word.substr(0, equals);
    const std::string_view value = word.substr(equals + 1);
    const auto row = std::find_if(keys.begin(), keys.end(),
                                  [&](const KeyRow<Settings>& known) { return known.key == key; });
    if (row == keys.end()) {
      why = concat({"'", key, "' is not a key it knows"});
      return false;
    }
    const std::size_t index = std::size_t(row - keys.begin());
    // A repeated key is refused rather than letting the last one win, so a line edited by hand
    // cannot hide one of its values.
    if (seen.test(index)) {
      why = concat({"'", key, "' is given twice"});
      return false;
    }
    seen.set(index);
    if (!row->take(value, settings)) {
      why = concat({"'", value, "' is not a value of ", key});
      return false;
    }
  }
  return true;
}

// Leaves into as it was when there is no value, so a default survives a refused word. The overload
// below serves fields that are themselves optional; there Value cannot be deduced for this one, so
// the choice is never ambiguous.
template <typename Value>
bool takeInto(std::optional<Value> value, Value& into) {
  if (value) into = std::move(*value);
  return value.has_value();
}

template <typename Value>
bool takeInto(std::optional<Value> value, std::optional<Value>& into) {
  into = value;
  return value.has_value();
}

// Each row only turns text into a value. Whether the values fit together is tested in
// parseExportLine() once the whole line is read, because the keys may come in any order.
constexpr auto kExportKeys = std::to_array<ExportKey>({
    {"folder",
     [](std::string_view value, SetExport& settings) {
       return takeInto(unescapeFolder(value), settings.folder);
     }},
    {"format",
     [](std::string_view value, SetExport& settings) {
       return takeInto(containerNamed(value), settings.format.container);
     }},
    {"rate",
     [](std::string_view value, SetExport& settings) {
       return takeInto(numberFrom<int>(value), settings.format.rate);
     }},
    {"bits",
     [](std::string_view value, SetExport& settings) {
       return takeInto(sampleFormatNamed(value), settings.format.sampleFormat);
     }},
    {"peak",
     [](std::string_view value, SetExport& settings) {
       return takeInto(numberFrom<double>(value), settings.format.peakDbfs);
     }},
    {"fade",
     [](std::string_view value, SetExport& settings) {
       return takeInto(numberFrom<double>(value), settings.format.fadeMs);
     }},
    {"loudness",
     [](std::string_view value, SetExport& settings) {
       return takeInto(numberFrom<double>(value), settings.loudnessLufs);
     }},
    {"true-peak",
     [](std::string_view value, SetExport& settings) {
       return takeInto(numberFrom<double>(value), settings.truePeakDbtp);
     }},
    {"on-save",
     [](std::string_view value, SetExport& settings) {
       if (value != "yes" && value != "no") return false;
       settings.onSave = value == "yes";
       return true;
     }},
});
// Without a folder an export line says nothing; the other keys have defaults.
constexpr std::size_t kFolderKey = 0;
// seen is indexed by row, so moving the folder row without changing kFolderKey would make another
// key the required one; this stops the build instead.
static_assert(kExportKeys[kFolderKey].key == "folder");

// The settings of an export line, or why it is not understood.
std::optional<SetExport> parseExportLine(std::string_view line, std::string& why) {
  // Starts from the defaults of SetExport, which stand for the keys the line leaves out. The
  // caller must have tested the line with isExportLine(), since the tag is cut off by length
  // alone.
  SetExport settings;
  std::bitset<kExportKeys.size()> seen;
  if (!readKeys(withoutCarriageReturn(line).substr(kExportTag.size()), kExportKeys, settings, seen,
                why))
    return std::nullopt;
  if (!seen.test(kFolderKey)) {
    why = "it names no folder";
    return std::nullopt;
  }
  // The format and the loudness settings are checked after all keys are in, so the reason given
  // can depend on several of them together.
  if (const std::optional<FormatProblem> problem = checkExportFormat(settings.format)) {
    why = formatProblemText(*problem);
    return std::nullopt;
  }
  if (std::string problem = loudnessSettingProblem(settings.loudnessLufs, settings.truePeakDbtp);
      !problem.empty()) {
    why = std::move(problem);
    return std::nullopt;
  }
  return settings;
}

// "+3", "-6", "+0.5": the sign always shown, so that the offset reads as one.
std::string offsetText(double lu) {
  // Negative zero compares equal to 0 and is replaced, or it would be written as "-0".
  std::string text = numberText(lu == 0 ? 0.0 : lu);
  if (!text.starts_with('-')) text.insert(0, "+");
  return text;
}

// The lockable field called name, as its row's index in kSoundFields.
std::optional<std::size_t> lockableRow(std::string_view name) {
  for (std::size_t i = 0; i < kSoundFieldCount; ++i)
    if (kSoundFields[i].lockable && name == kSoundFields[i].name) return i;
  return std::nullopt;
}

// The lock names in record order, each once; nothing when one names no lockable field.
std::optional<std::vector<std::string>> orderedLocks(const std::vector<std::string>& names) {
  // Marking rows and then walking them both sorts the names and merges repeats: the fields of rows
  // 7, 2 and 7 come back as rows 2 and 7. Equal sets of locks thus compare equal and give the same
  // line.
  std::vector<bool> locked(kSoundFieldCount, false);
  for (const std::string& name : names) {
    const std::optional<std::size_t> row = lockableRow(name);
    if (!row) return std::nullopt;
    locked[*row] = true;
  }
  std::vector<std::string> ordered;
  for (std::size_t i = 0; i < kSoundFieldCount; ++i)
    if (locked[i]) ordered.emplace_back(kSoundFields[i].name);
  return ordered;
}

// Only values that differ from the default are written. With all of them default this would be the
// bare tag, so insert() and setSettings() call it only for settings that are not, and store an
// empty text otherwise.
std::string entrySettingsText(const EntrySettings& settings, bool carriageReturn) {
  std::string line(kEntryTag);
  if (settings.loudnessOffsetLu != 0) line += " loudness=" + offsetText(settings.loudnessOffsetLu);
  if (settings.variations != 0) line += " variations=" + std::to_string(settings.variations);
  if (!settings.locks.empty()) {
    line += " locks=";
    for (std::size_t i = 0; i < settings.locks.size(); ++i) {
      if (i > 0) line += ',';
      line += settings.locks[i];
    }
  }
  if (carriageReturn) line += '\r';
  return line;
}

constexpr auto kEntryKeys = std::to_array<KeyRow<EntrySettings>>({
    {"loudness",
     [](std::string_view value, EntrySettings& settings) {
       // from_chars takes no "+", which the line writes; "+-3" is no number.
       const std::string_view number = value.starts_with('+') ? value.substr(1) : value;
       // Once the "+" is off, "+-3" would read as -3, so the pair of signs is refused here.
       if (value.starts_with('+') && number.starts_with('-')) return false;
       const std::optional<double> lu = numberFrom<double>(number);
       // Written as "not at most" because a NaN fails every comparison: with "greater than" the
       // value "nan" would get through.
       if (!lu || !(std::abs(*lu) <= kMaxLoudnessOffsetLu)) return false;
       settings.loudnessOffsetLu = *lu == 0 ? 0.0 : *lu;
       return true;
     }},
    {"variations",
     [](std::string_view value, EntrySettings& settings) {
       const std::optional<int> count = numberFrom<int>(value);
       if (!count || *count < 0 || *count > kMaxVariations) return false;
       settings.variations = *count;
       return true;
     }},
    {"locks",
     [](std::string_view value, EntrySettings& settings) {
       std::vector<std::string> names;
       for (std::size_t at = 0;;) {
         const std::size_t comma = value.find(',', at);
         // At the last name comma is npos; comma - at is then still far longer than the text, and
         // substr() stops at its end.
         names.emplace_back(value.substr(at, comma - at));
         if (comma == std::string_view::npos) break;
         at = comma + 1;
       }
       // The locks are stored in record order even when the line lists them otherwise. One unknown
       // name refuses the whole list and with it the settings line.
       return takeInto(orderedLocks(names), settings.locks);
     }},
});

// The settings of an entry's settings line, or why it is not understood.
std::optional<EntrySettings> parseEntrySettingsLine(std::string_view line, std::string& why) {
  EntrySettings settings;
  std::bitset<kEntryKeys.size()> seen;
  if (!readKeys(withoutCarriageReturn(line).substr(kEntryTag.size()), kEntryKeys, settings, seen,
                why))
    return std::nullopt;
  return settings;
}

// The reverse of how parse() splits an entry at its first tab. It is unambiguous because neither a
// code nor a name can hold a tab.
std::string entryLineText(const SetEntry& entry, bool carriageReturn) {
  std::string line = entry.code;
  line += '\t';
  line += entry.name;
  if (carriageReturn) line += '\r';
  return line;
}

}  // namespace

std::string whyNotEntrySettings(const EntrySettings& settings) {
  // The comparison is negated so that a NaN offset is refused too. insert() and setSettings()
  // depend on the locks test below: they use the result of orderedLocks() without checking it.
  if (!(std::abs(settings.loudnessOffsetLu) <= kMaxLoudnessOffsetLu))
    return concat(
        {"a loudness offset is at most ", numberText(kMaxLoudnessOffsetLu), " LU either way"});
  if (settings.variations < 0 || settings.variations > kMaxVariations)
    return concat({"an entry has 0 to ", std::to_string(kMaxVariations), " variations"});
  for (const std::string& name : settings.locks)
    if (!lockableRow(name)) return concat({"'", name, "' is not a field that can be locked"});
  return {};
}

// The number has at least two digits: 3 gives "coin~03" and 120 gives "coin~120".
std::string variationName(std::string_view name, int number) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "~%02d", number);
  return concat({name, suffix});
}

// All entries are entered before any variation, so a clash with an entry further down is found as
// well. With "coin" at 2 variations and an entry "coin~02", number 1 is free and number 2 is
// refused. Variations are added as they are tried, so they are also checked against each other.
std::string whyNotVariationNames(const std::vector<SetEntry>& entries) {
  std::unordered_map<std::string, std::string> owners;  // by key: the entry or variation's name
  for (const SetEntry& entry : entries) owners.emplace(nameKey(entry.name), entry.name);
  for (const SetEntry& entry : entries) {
    for (int n = 1; n <= entry.settings.variations; ++n) {
      const std::string name = variationName(entry.name, n);
      // A name can be fine while its variations are not: 62 characters and "~01" make 65, one more
      // than a name may have.
      if (const std::string why = whyNotASetName(name); !why.empty())
        return concat({"the variations of '", entry.name, "' cannot be named '", name, "': ", why});
      const auto [owner, added] = owners.emplace(nameKey(name), name);
      if (!added)
        return concat({"variation ", std::to_string(n), " of '", entry.name, "' would be named '",
                       name, "', which is '", owner->second,
                       "' already; rename one of them or change the variations"});
    }
  }
  return {};
}

// Returns the first reason found, empty for a good name. The text is decoded first, so the tests
// below can count on UTF-8 that is not empty. Whether the name is free in a set is a matter for
// whyNotAName().
std::string whyNotASetName(std::string_view name) {
  if (name.empty()) return "a name may not be empty";
  std::size_t length = 0;
  for (std::size_t at = 0; at < name.size(); ++length) {
    const std::optional<char32_t> c = nextCodePoint(name, at);
    if (!c) return "a name must be UTF-8 text";
    if (isControl(*c))
      return concat({"a name may not contain a control character (", codePointText(*c), ")"});
    if (isBidirectionalControl(*c))
      return concat({"a name may not contain a mark that turns the text's direction (",
                     codePointText(*c), ")"});
    if (*c == '/' || isForbiddenInFileNames(*c)) {
      // The closing 0 is needed because the array becomes a string_view, which finds its length by
      // looking for it.
      const char shown[] = {char(*c), 0};
      return concat({"a name may not contain '", shown, "', which no file name on Windows or ",
                     "macOS may hold ('", name, "')"});
    }
  }
  if (length > kMaxNameLength)
    return concat({"a name has at most ", std::to_string(kMaxNameLength), " characters, '", name,
                   "' has ", std::to_string(length)});
  if (name.size() > maxNameBytes())
    return concat({"a name has at most ", std::to_string(maxNameBytes()),
                   " bytes of UTF-8, so that its file's name fits 255, '", name, "' has ",
                   std::to_string(name.size())});
  if (name.front() == '.') return concat({"a name may not begin with '.' ('", name, "')"});
  if (name.front() == ' ') return concat({"a name may not begin with a space ('", name, "')"});
  if (name.back() == '.' || name.back() == ' ')
    return concat({"a name may not end in '.' or a space, which Windows drops ('", name, "')"});
  if (const std::string_view device = windowsDeviceName(name); !device.empty())
    return concat({"a name may not be '", device, "', a device on Windows, with or without an ",
                   "extension ('", name, "')"});
  return {};
}

// Does not fail: a line it cannot use is kept as a note and reported in problems_, so saving the
// set loses nothing that was in the file.
SoundSet SoundSet::parse(std::string_view text) {
  SoundSet set;
  if (text.starts_with(kByteOrderMark)) {
    set.byteOrderMark_ = true;
    text.remove_prefix(kByteOrderMark.size());
  }
  // An empty text counts as ending in a line break, so the first entry put into a new set gets
  // one.
  set.finalNewline_ = text.empty() || text.back() == '\n';
  if (text.empty()) return set;
  // The last line break ends the last line rather than beginning another.
  const std::string_view body = set.finalNewline_ ? text.substr(0, text.size() - 1) : text;
  // Maps a name's key to the file line that first used it. That entry keeps the name; later lines
  // with the same key become repeats.
  std::unordered_map<std::string, std::size_t> lineOfName;
  std::size_t exportNumber = 0;
  // A good settings line just read, the last of lines_ for now: the entry on the next line takes
  // it, and any other line leaves it a note.
  std::optional<EntrySettings> pending;
  // number counts lines of the file and can run ahead of the indexes of lines_, because a settings
  // line and its entry share one place there. Messages use number, the stored indexes use
  // lines_.size().
  for (std::size_t at = 0, number = 1;; ++number) {
    const std::size_t end = body.find('\n', at);
    const std::string_view lineText =
        body.substr(at, end == std::string_view::npos ? end : end - at);
    Line line{std::string(lineText), std::nullopt, {}, {}};
    // Emptied on each line, so settings reach only the line directly below them.
    std::optional<EntrySettings> settings = std::exchange(pending, std::nullopt);
    const auto problem = [&](std::string why) {
      set.problems_.push_back({number, std::move(why)});
    };
    // New lines end as the file's first one does.
    if (number == 1) set.carriageReturns_ = endsWithCarriageReturn(lineText);
    // The tagged lines are tested before isKeptLine(), which would take them for notes because of
    // their "#".
    if (isExportLine(lineText)) {
      std::string why;
      // exportLine_ is set only by a line that was understood, so after a broken export line a
      // later good one still counts.
      if (set.exportLine_) {
        problem(concat({"a second export line (the one on line ", std::to_string(exportNumber),
                        " counts); kept as a note"}));
      } else if (std::optional<SetExport> settings = parseExportLine(lineText, why)) {
        set.export_ = std::move(settings);
        set.exportLine_ = set.lines_.size();
        exportNumber = number;
      } else {
        problem(concat({"the export line is not understood: ", why, "; kept as a note"}));
      }
    } else if (isTaggedLine(lineText, kEntryTag)) {
      std::string why;
      pending = parseEntrySettingsLine(lineText, why);
      if (!pending)
        problem(concat({"the entry's settings line is not understood: ", why, "; kept as a note"}));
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
      std::string key = nameKey(name);
      if (why.empty()) {
        // The key is copied into the map because the line needs it below, as an entry or as a
        // repeat.
        const auto [taken, added] = lineOfName.emplace(key, number);
        if (!added) {
          why = concat(
              {"the name '", name, "' is already used on line ", std::to_string(taken->second)});
          // A repeat keeps its key though it is no entry: firstRepeat() looks for it when the
          // entry that holds the name is to go away or move down.
          line.key = std::move(key);
          set.repeatLines_.push_back(set.lines_.size());
        }
      }
      if (why.empty()) {
        line.entry = SetEntry{std::string(name), std::string(code), {}};
        line.key = std::move(key);
        if (settings) {
          // The settings line above becomes part of the entry's line.
          line.entry->settings = std::move(*settings);
          // The settings line was pushed in the round before, so it is still the last of lines_.
          // It has to go before the entry's index is taken in entryLines_, or that index would be
          // one too high.
          line.settingsText = std::move(set.lines_.back().text);
          set.lines_.pop_back();
        }
        set.entryLines_.push_back(set.lines_.size());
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

// Gives back the text that was parsed, byte for byte, when nothing was edited: the stored lines
// still have their "\r", and the last one gets a line break only if the file had it.
std::string SoundSet::text() const {
  std::string out;
  if (byteOrderMark_) out += kByteOrderMark;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].settingsText.empty()) {
      out += lines_[i].settingsText;
      out += '\n';
    }
    out += lines_[i].text;
    if (i + 1 < lines_.size() || finalNewline_) out += '\n';
  }
  return out;
}

// index counts entries, not lines, and must be below size(); it is not checked.
const SetEntry& SoundSet::operator[](std::size_t index) const {
  return *lines_[entryLines_[index]].entry;
}

// Compares keys rather than the names as written, by the same rule parse() uses for repeats.
// Repeat lines are not searched. The search is linear, which is why freeName() gathers the keys
// first.
std::optional<std::size_t> SoundSet::find(std::string_view name) const {
  const std::string key = nameKey(name);
  for (std::size_t i = 0; i < entryLines_.size(); ++i)
    if (lines_[entryLines_[i]].key == key) return i;
  return std::nullopt;
}

std::string SoundSet::whyNotAName(std::string_view name, std::optional<std::size_t> except) const {
  std::string why = whyNotASetName(name);
  if (!why.empty()) return why;
  const std::optional<std::size_t> taken = find(name);
  // The two optionals are compared whole: without except a name found counts as taken, and with it
  // the entry's own name does not.
  if (taken && taken != except)
    return concat({"the name '", name, "' is already used by '", (*this)[*taken].name, "'"});
  // A new name gives up the old key, which a repeat line below may be waiting for. If the key
  // stays the same nothing is given up, so this is asked only when the name was not found.
  if (except && *except < size() && !taken) return whyNotLeave(*except);
  return {};
}

std::size_t SoundSet::lineNumber(std::size_t index) const {
  std::size_t number = index + 1;
  for (std::size_t i = 0; i <= index && i < lines_.size(); ++i)
    number += !lines_[i].settingsText.empty();
  return number;
}

// The first match is also the highest in the file, since parse() adds repeats from top to bottom
// and shiftLines() keeps their order.
std::optional<std::size_t> SoundSet::firstRepeat(const std::string& key) const {
  for (const std::size_t line : repeatLines_)
    if (lines_[line].key == key) return line;
  return std::nullopt;
}

std::string SoundSet::whyNotLeave(std::size_t index) const {
  // The first line with a name owns it. Were this entry to go, the next reading of the saved text
  // would make the repeat an entry, and a sound would turn up that no one added.
  const std::optional<std::size_t> repeat = firstRepeat(lines_[entryLines_[index]].key);
  if (!repeat) return {};
  return concat({"line ", std::to_string(lineNumber(*repeat)), " also names '", (*this)[index].name,
                 "' and would become it; mend or remove that line first"});
}

std::string SoundSet::whyNotRemove(std::size_t index) const {
  if (index >= size()) return "there is no such sound";
  return whyNotLeave(index);
}

// Places are entry indexes. Passing a repeat would put it first, so the next reading would take
// the repeat for the entry and the moved entry for the repeat.
std::string SoundSet::whyNotMove(std::size_t from, std::size_t to) const {
  if (from >= size() || to >= size()) return "there is no such place";
  if (repeatLines_.empty()) return {};
  // Only an entry that goes further down can pass a line that repeats its name: the one moved
  // down, or those that make way for one moved up.
  const auto passes = [&](std::size_t entry, std::size_t line) -> std::string {
    const std::optional<std::size_t> repeat = firstRepeat(lines_[entryLines_[entry]].key);
    if (!repeat || *repeat > line) return {};
    return concat({"'", (*this)[entry].name, "' cannot go past line ",
                   std::to_string(lineNumber(*repeat)),
                   ", which also names it; mend or remove that line first"});
  };
  // Moving down, only the one entry changes its order against the repeats that matter, and it
  // lands on the line of entry to.
  if (from < to) return passes(from, entryLines_[to]);
  // Moving up, each entry from to up to from - 1 goes one place down: for a move from 3 to 1,
  // entry 1 takes the line of entry 2 and entry 2 that of entry 3.
  for (std::size_t i = to; i < from; ++i)
    if (std::string why = passes(i, entryLines_[i + 1]); !why.empty()) return why;
  return {};
}

std::string SoundSet::freeName(std::string_view base) const {
  // What cannot be in a name becomes a space, and what cannot begin or end one goes.
  std::string clean;
  for (std::size_t at = 0; at < base.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> c = nextCodePoint(base, at);
    if (!c) {
      // nextCodePoint() did not move, so the bad byte is skipped here; without this the loop would
      // not end.
      ++at;
      continue;
    }
    if (isRefusedInNames(*c))
      clean += ' ';
    else
      clean.append(base.substr(start, at - start));
  }
  const auto trimEnd = [](std::string& text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  };
  // With nothing but dots and spaces the search gives npos, which min() turns into the size, so
  // all of it is erased.
  clean.erase(0, std::min(clean.size(), clean.find_first_not_of(". ")));
  trimEnd(clean);
  if (clean.empty()) clean = "sound";
  // A device's name keeps its look with a mark after it: "CON_", "nul_.txt".
  if (const std::string_view device = windowsDeviceName(clean); !device.empty())
    clean.insert(device.size(), "_");
  // Cuts at whole code points, within both limits, so no UTF-8 sequence is split. The end is
  // trimmed again because the cut can leave a space or dot last that stood in the middle before.
  const auto cut = [&](std::string text, std::size_t characters, std::size_t bytes) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < characters && at < text.size(); ++n) {
      std::size_t next = at;
      nextCodePoint(text, next);
      if (next > bytes) break;
      at = next;
    }
    text.resize(at);
    trimEnd(text);
    return text;
  };
  clean = cut(std::move(clean), kMaxNameLength, maxNameBytes());
  if (whyNotAName(clean).empty()) return clean;
  // A set whose names all come from one base ("coin", "coin 2"... "coin 30000") tries as many
  // names: the names taken are gathered once rather than searched for each.
  std::unordered_set<std::string_view> taken;
  taken.reserve(entryLines_.size());
  for (const std::size_t line : entryLines_) taken.insert(lines_[line].key);
  for (std::size_t n = 2;; ++n) {
    std::string suffix = " ";
    suffix += std::to_string(n);
    std::string name =
        cut(clean, kMaxNameLength - suffix.size(), maxNameBytes() - suffix.size()) + suffix;
    if (whyNotASetName(name).empty() && !taken.contains(nameKey(name))) return name;
  }
}

// Moves the stored indexes only; the caller changes lines_ itself. For a line added at n call it
// with n and 1, for one removed from n with n + 1 and -1. An index missed here would point at the
// wrong line.
void SoundSet::shiftLines(std::size_t from, std::ptrdiff_t by) {
  for (std::vector<std::size_t>* lines : {&entryLines_, &repeatLines_})
    for (std::size_t& line : *lines)
      if (line >= from) line = std::size_t(std::ptrdiff_t(line) + by);
  if (exportLine_ && *exportLine_ >= from)
    exportLine_ = std::size_t(std::ptrdiff_t(*exportLine_) + by);
}

bool SoundSet::insert(std::size_t index, SetEntry entry) {
  // All refusals come before the first change, so false means the set is as it was. The tests also
  // make sure that orderedLocks() below has a value.
  if (index > size() || !isCode(entry.code) || !whyNotAName(entry.name).empty() ||
      !whyNotEntrySettings(entry.settings).empty())
    return false;
  entry.settings.locks = *orderedLocks(entry.settings.locks);
  // Before the entry it goes in front of, or after the last one: notes at the end stay there.
  std::size_t at = lines_.size();
  if (index < size())
    at = entryLines_[index];
  else if (!entryLines_.empty())
    at = entryLines_.back() + 1;
  // Runs before the new index goes into entryLines_; the other way round the new entry would be
  // shifted as well.
  shiftLines(at, 1);
  // The texts and the key are made from entry before it is moved into the line.
  Line line{entryLineText(entry, carriageReturns_), std::nullopt, nameKey(entry.name), {}};
  if (!entry.settings.isDefault())
    line.settingsText = entrySettingsText(entry.settings, carriageReturns_);
  line.entry = std::move(entry);
  lines_.insert(lines_.begin() + std::ptrdiff_t(at), std::move(line));
  entryLines_.insert(entryLines_.begin() + std::ptrdiff_t(index), at);
  return true;
}

bool SoundSet::rename(std::size_t index, std::string_view name) {
  if (index >= size() || !whyNotAName(name, index).empty()) return false;
  Line& line = lines_[entryLines_[index]];
  // Returning early leaves the line's text alone. A change of spelling that keeps the key goes on,
  // as the names are compared here and not the keys.
  if (line.entry->name == name) return true;
  line.entry->name = std::string(name);
  line.key = nameKey(name);
  // The line keeps its own ending rather than taking the set's, so a file with mixed endings
  // changes only where it was edited.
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

// Replaces all the settings of the entry; those at their default are not written, and if all are,
// the settings line goes.
bool SoundSet::setSettings(std::size_t index, const EntrySettings& settings) {
  if (index >= size() || !whyNotEntrySettings(settings).empty()) return false;
  Line& line = lines_[entryLines_[index]];
  EntrySettings ordered = settings;
  ordered.locks = *orderedLocks(settings.locks);
  if (ordered.loudnessOffsetLu == 0) ordered.loudnessOffsetLu = 0;  // no "-0"
  // Equal settings keep the line as it was read, with its own spacing and order of keys, so
  // setting the same values again does not alter the file.
  if (line.entry->settings == ordered) return true;
  line.settingsText = ordered.isDefault()
                          ? std::string()
                          : entrySettingsText(ordered, endsWithCarriageReturn(line.text));
  line.entry->settings = std::move(ordered);
  return true;
}

// The settings line goes with its entry, as both are one Line. The notes around it stay.
bool SoundSet::remove(std::size_t index) {
  if (!whyNotRemove(index).empty()) return false;
  const std::size_t at = entryLines_[index];
  lines_.erase(lines_.begin() + std::ptrdiff_t(at));
  entryLines_.erase(entryLines_.begin() + std::ptrdiff_t(index));
  // The entry's own index is out of entryLines_ by now, so only the lines below it move up by one.
  shiftLines(at + 1, -1);
  return true;
}

// index must be that of an existing entry. The copy is made before remove() because the line is
// gone afterwards; if remove() refuses, the copy is dropped and the set is unchanged.
std::optional<SoundSet::RemovedEntry> SoundSet::take(std::size_t index) {
  const std::size_t at = entryLines_[index];
  RemovedEntry removed{index, at, lines_[at].text, lines_[at].settingsText, *lines_[at].entry};
  if (!remove(index)) return std::nullopt;
  return removed;
}

// Undoes take() with the original texts, so the line comes back byte for byte. It does not check
// the name again and expects the set as take() left it, with later edits undone first; places past
// the end are ignored without a word.
void SoundSet::putBack(RemovedEntry removed) {
  if (removed.index > size() || removed.line > lines_.size()) return;
  shiftLines(removed.line, 1);
  Line line{std::move(removed.text), std::nullopt, nameKey(removed.entry.name),
            std::move(removed.settingsText)};
  line.entry = std::move(removed.entry);
  lines_.insert(lines_.begin() + std::ptrdiff_t(removed.line), std::move(line));
  entryLines_.insert(entryLines_.begin() + std::ptrdiff_t(removed.index), removed.line);
}

bool SoundSet::move(std::size_t from, std::size_t to) {
  if (!whyNotMove(from, to).empty()) return false;
  if (from == to) return true;
  // The entries trade places among the lines that hold entries.
  std::vector<Line> moving;
  // Only the entries from low to high change places. Their slots in lines_ stay, so entryLines_
  // needs no change and notes and repeats keep their positions.
  const std::size_t low = std::min(from, to);
  const std::size_t high = std::max(from, to);
  for (std::size_t i = low; i <= high; ++i) moving.push_back(std::move(lines_[entryLines_[i]]));
  // With A B C, a move from 0 to 2 rotates left and gives B C A; a move from 2 to 0 does the same
  // from the back and gives C A B. The others keep their order.
  if (from < to)
    std::rotate(moving.begin(), moving.begin() + 1, moving.end());
  else
    std::rotate(moving.rbegin(), moving.rbegin() + 1, moving.rend());
  // Whole lines are moved, so each entry brings its key and settings line along.
  for (std::size_t i = low; i <= high; ++i) lines_[entryLines_[i]] = std::move(moving[i - low]);
  return true;
}

// Without settings the export line is removed. The values are written as given, so the caller has
// to pass ones that parseExportLine() accepts, or the line will be read back as a note.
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
      lines_.insert(lines_.begin(), Line{std::move(text), std::nullopt, {}, {}});
      exportLine_ = 0;
    }
  } else if (exportLine_) {
    const std::size_t at = *exportLine_;
    lines_.erase(lines_.begin() + std::ptrdiff_t(at));
    // Cleared before the shift, which would otherwise still treat it as a line of the set.
    exportLine_.reset();
    shiftLines(at + 1, -1);
  }
  export_ = std::move(settings);
}

bool isSetPath(std::string_view path) {
  return hasExtension(path, kSetExtension);
}

std::string withSetExtension(std::string path) {
  if (!isSetPath(path)) {
    path += '.';
    path += kSetExtension;
  }
  return path;
}

std::string setNameOf(std::string_view path) {
  std::string name = fileName(path);
  // A name that is the extension alone keeps it: ".bsfset" is no empty name.
  if (name.size() > kSetExtension.size() + 1 && isSetPath(name))
    name.resize(name.size() - kSetExtension.size() - 1);
  return name;
}

// Either set or error is filled. Lines that are not understood are no error here; they are in the
// problems of the set. missing lets a caller tell a file that does not exist from one it cannot
// read.
SetRead readSetFile(const std::string& path) {
  SetRead result;
  const WholeFile file = readRegularFile(path, kMaxSetBytes);
  if (file.text)
    result.set = SoundSet::parse(*file.text);
  else if (file.notRegular)
    result.error = "'" + path + "' is not a regular file; a set is read whole";
  else if (file.tooLarge)
    result.error = "'" + path + "' is larger than a sound set can be (64 MiB)";
  else {
    result.missing = file.errorNumber == ENOENT;
    result.error = readError(path, std::strerror(file.errorNumber));
  }
  return result;
}

std::string problemLine(const std::string& path, const SetProblem& problem) {
  return "'" + path + "' line " + std::to_string(problem.line) + ": " + problem.why;
}

// A relative folder is taken from the set's folder, not the current one: "out" for
// "/a/coin.bsfset" gives "/a/out". Nothing is normalized, so a ".." stays in the result.
std::string exportFolderOf(const std::string& setPath, const SetExport& settings) {
  if (settings.folder.starts_with('/')) return settings.folder;
  std::string folder(folderPrefix(setPath));
  folder += settings.folder.empty() ? "." : settings.folder;
  return folder;
}

// The stricter companion of exportFolderOf(): it answers with a folder inside the set's own, in
// within, or with the reason in why, so callers must look at which of them is set.
ExportFolderWithin exportFolderWithin(const std::string& setPath, const SetExport& settings) {
  ExportFolderWithin result;
  const std::string_view prefix = folderPrefix(setPath);
  // A set named without a folder lies in the current one, which needs a name before it can be made
  // absolute.
  result.base = prefix.empty() ? std::string(".") : std::string(prefix);
  std::error_code error;
  const std::optional<std::string> within =
      pathBeneath(std::filesystem::absolute(result.base, error).string(), settings.folder);
  if (within)
    result.within = *within;
  else
    result.why = "the set's export folder '" + settings.folder +
                 "' is outside the set's folder; name it with -o to write there";
  return result;
}

}  // namespace chirpel
