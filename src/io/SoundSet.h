#pragma once
// A sound set: a game's sounds as one UTF-8 text file (NAME.bsfset), one sound per line as its
// code, a tab and its name, which is also a `chirpel-cli render --codes` list. Blank lines and
// lines that begin with "#" are the user's and are kept where they are, as they are; so is a line
// that is not a good entry (a bad code, a bad or repeated name), so that opening and saving a set
// never loses a line. An entry that is not edited keeps its line byte for byte, so one changed
// sound is one changed line in version control.
//
// The set also remembers where and how it is exported, in a header line of its own
// ("#chirpel-export ..."), which older readers take for a note. An entry's own settings (its
// loudness offset, its variations and their locks) are a note line directly above it
// ("#chirpel-entry loudness=+3 variations=4 locks=waveType,baseFreq"), which goes with the entry
// wherever it moves.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/ExportFormat.h"
#include "io/Loudness.h"

namespace chirpel {

// A set's file extension, matched in any case ("GAME.BSFSET" is a set) and written in this one.
inline constexpr std::string_view kSetExtension = "bsfset";
// Set files are read whole: far more than any game's sounds (a line is about 140 bytes); a bigger
// file is not a set.
inline constexpr std::size_t kMaxSetBytes = std::size_t(64) << 20;

// Whether the path names a set by its extension.
bool isSetPath(std::string_view path);
// The path with the set extension added, unless it has one in any case already.
std::string withSetExtension(std::string path);
// The set's name as shown: the file's name without its set extension ("game" for
// "sfx/GAME.BSFSET").
std::string setNameOf(std::string_view path);

// Why name cannot name a sound of a set (and so a file, on any system a set travels to), or empty
// when it can: 1 to 64 characters (UTF-8 code points) and at most 255 bytes with the longest
// export extension; none of / \ : * ? " < > |, no control character and no mark that turns the
// text's direction; no leading "." or space, no trailing "." or space; and not a Windows device
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9) with or without an extension, in any case.
std::string whyNotASetName(std::string_view name);

// Far more than any game's sounds (a line is about 140 bytes); a bigger file is not a set.
inline constexpr std::size_t kMaxSetFileSize = std::size_t(64) << 20;

// A line of a set file that is not taken as an entry, and why.
struct SetProblem {
  std::size_t line = 0;  // from 1
  std::string why;       // "the name 'coin' is already used on line 3"
};

// Where and how a set is exported.
struct SetExport {
  std::string folder;  // as written: relative to the set file's folder, or absolute
  ExportFormat format;
  bool onSave = false;  // export again at every save
  // A loudness every entry is matched to (plus its own offset), in place of the peak level, and
  // the true peak none is scaled past (kDefaultTruePeakCeilingDbtp when not given).
  std::optional<double> loudnessLufs;
  std::optional<double> truePeakDbtp;

  std::optional<LoudnessMatch> loudnessMatch() const {
    if (!loudnessLufs) return std::nullopt;
    return LoudnessMatch{*loudnessLufs, truePeakDbtp.value_or(kDefaultTruePeakCeilingDbtp), 0.0};
  }
};

// The most variations an entry may ask for: two digits in their names.
inline constexpr int kMaxVariations = 99;
// The loudness offset an entry may ask for, either way, in LU.
inline constexpr double kMaxLoudnessOffsetLu = 48;

// What an entry asks of its export beyond its sound; the defaults ask nothing, and an entry with
// them has no settings line.
struct EntrySettings {
  double loudnessOffsetLu = 0;  // louder (+) or quieter (-) than the set's target
  int variations = 0;           // mutations exported besides the sound, 0 to kMaxVariations
  // The fields its variations keep as the entry has them, by their `chirpel-cli show` names, in
  // record order, each once.
  std::vector<std::string> locks;

  bool operator==(const EntrySettings&) const = default;
  bool isDefault() const { return *this == EntrySettings{}; }
};

// Why settings cannot be an entry's, or empty.
std::string whyNotEntrySettings(const EntrySettings& settings);

// The name of an entry's variation number (from 1): "coin~01". The two digits and the "~", which
// sorts after the "." of the entry's own file, keep an entry's files together and in order.
std::string variationName(std::string_view name, int number);

struct SetEntry {
  SetEntry() = default;
  SetEntry(std::string name, std::string code, EntrySettings settings = {})
      : name(std::move(name)), code(std::move(code)), settings(std::move(settings)) {}

  std::string name;
  std::string code;  // a well-formed 132-character sound code
  EntrySettings settings;
};

// Why the entries' variations cannot be exported, or empty: a variation's name must be a good
// set name and must not meet an entry's name, or another variation's, in nameKey's comparison,
// or one file would overwrite the other.
std::string whyNotVariationNames(const std::vector<SetEntry>& entries);

class SoundSet;

// A set file read whole, through links. Only a regular file of at most kMaxSetBytes is read: a
// set is read and written back, and a FIFO would hold the reader until someone writes into it.
struct SetRead;
SetRead readSetFile(const std::string& path);

// "'game.bsfset' line 3: WHY".
std::string problemLine(const std::string& path, const SetProblem& problem);

// The folder a set's export line names, as seen from here: an absolute one as it is, a relative
// one from the set file's folder ("sfx/" + "out" for "sfx/game.bsfset").
std::string exportFolderOf(const std::string& setPath, const SetExport& settings);

// The export folder beneath the set file's folder: base is that folder ("." for a bare name, or
// the path's folder with its "/"), within the export folder from it. A folder outside the set's
// is refused with why: the set file may come from anyone, and only the user names a folder
// elsewhere.
struct ExportFolderWithin {
  std::string base;
  std::string within;
  std::string why;  // empty when the folder is beneath the set's
};
ExportFolderWithin exportFolderWithin(const std::string& setPath, const SetExport& settings);

class SoundSet {
 public:
  // Never fails: lines that are not good entries are kept as they are and listed in problems().
  static SoundSet parse(std::string_view text);
  // The file's text: every kept line and every entry, in order, each ending in "\n" but the last
  // of a file that did not end in one. A byte-order mark at the start stays, and new lines end
  // in "\r\n" when the first line did.
  std::string text() const;

  const std::vector<SetProblem>& problems() const { return problems_; }
  std::size_t size() const { return entryLines_.size(); }
  const SetEntry& operator[](std::size_t index) const;
  // The entry with this name, ignoring case and normalization (nameKey): "Coin" meets "COIN",
  // "ﬁre" meets "FIRE", and "café" composed meets it decomposed.
  std::optional<std::size_t> find(std::string_view name) const;

  // Why the name cannot be given to an entry (the one at except, if any, may already have it),
  // or empty. Renaming the entry at except is refused too while a kept line repeats its name:
  // that line would be the entry when the file is read again.
  std::string whyNotAName(std::string_view name, std::optional<std::size_t> except = {}) const;
  // Why the entry cannot be removed, or moved, or empty. A line kept because it repeats an
  // entry's name must stay behind that entry, or it would be the one read as that name.
  std::string whyNotRemove(std::size_t index) const;
  std::string whyNotMove(std::size_t from, std::size_t to) const;
  // A free name from base: "coin", then "coin 2", "coin 3"...
  std::string freeName(std::string_view base) const;

  // Edits; each returns false and changes nothing when it would break the rules.
  bool insert(std::size_t index, SetEntry entry);  // index up to size()
  bool rename(std::size_t index, std::string_view name);
  bool setCode(std::size_t index, std::string_view code);
  // Settings that whyNotEntrySettings refuses change nothing; the defaults remove the line.
  bool setSettings(std::size_t index, const EntrySettings& settings);
  bool remove(std::size_t index);
  // An entry taken out with its line as it stood, so that an undo puts it back where it was,
  // byte for byte, into the set as the removal left it.
  struct RemovedEntry {
    std::size_t index = 0;
    std::size_t line = 0;
    std::string text;
    std::string settingsText;  // its settings line, or empty for none
    SetEntry entry;
  };
  // Nothing when the removal is refused (whyNotRemove says why).
  std::optional<RemovedEntry> take(std::size_t index);  // index < size()
  void putBack(RemovedEntry removed);
  // Moves an entry to another index among the entries; the kept lines stay where they are.
  bool move(std::size_t from, std::size_t to);

  const std::optional<SetExport>& exportSettings() const { return export_; }
  void setExportSettings(std::optional<SetExport> settings);

 private:
  // The private part is the implementation's to shape.
  struct Line {
    std::string text;  // the line as read, without its "\n"; for an entry, until it is edited
    std::optional<SetEntry> entry;
    std::string key;  // an entry's name as compared, or the name a repeating line repeats
    // An entry's settings line as read, without its "\n", until they are edited; empty for none.
    std::string settingsText;
  };
  // The line's number in the file, from 1: settings lines count too.
  std::size_t lineNumber(std::size_t index) const;
  // The first kept line that repeats the key, if any.
  std::optional<std::size_t> firstRepeat(const std::string& key) const;
  // Why an edit that leaves no entry with the key at index's line cannot be made, or empty.
  std::string whyNotLeave(std::size_t index) const;
  // Moves the indexes of lines from the line at from on by the given count.
  void shiftLines(std::size_t from, std::ptrdiff_t by);

  std::vector<Line> lines_;
  std::vector<std::size_t> entryLines_;  // indexes into lines_ of the entries, in order
  // Lines kept because they repeat an entry's name, in order: rarely any.
  std::vector<std::size_t> repeatLines_;
  std::vector<SetProblem> problems_;
  std::optional<SetExport> export_;
  std::optional<std::size_t> exportLine_;  // the line of the export settings, when there is one
  bool byteOrderMark_ = false;
  bool finalNewline_ = true;
  bool carriageReturns_ = false;
};

struct SetRead {
  std::optional<SoundSet> set;
  std::string error;     // "cannot read 'PATH': REASON", or why it is no set file
  bool missing = false;  // the path names nothing
};

}  // namespace chirpel
