#pragma once
// The edit history on disk: a text file, one step per line, replaced whole on every write so that
// a crash or a kill leaves the old file or the new one, never a torn one. Writes happen on a
// thread of their own, so that recording a step never holds up the sound.
//
// Line format, fields separated by one tab, each line ending in "\n":
//   ID  PARENT  TIME  CODE  LABEL
// ID is a positive decimal number, unique in the file; PARENT is 0 or the ID of the step this one
// was made from; TIME is UTC as 2026-12-22T08:53:28Z; CODE is a well-formed 132-character sound
// code; LABEL is the rest of the line. One more line, "#current<TAB>ID", names the step that was
// current when the file was written, and a line "#run<TAB>ID" each step that was the first of a
// run of the program; other lines starting with "#" are ignored, as readers before "#run" ignore
// that one too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/LatestWriter.h"
#include "synth/SoundParams.h"

namespace chirpel {

struct HistoryStep {
  uint64_t id = 0;
  uint64_t parent = 0;  // 0: made from no step that is still kept
  int64_t time = 0;     // seconds since 1970-01-01 UTC
  SoundParams params;
  std::string label;      // no tab, line feed or other control character
  bool runStart = false;  // the first step of a run of the program

  bool operator==(const HistoryStep&) const = default;
};

struct HistoryText {
  std::vector<HistoryStep> steps;  // in file order, oldest first
  uint64_t current = 0;            // 0 when the file names none, or one it does not hold
  int badLines = 0;                // lines skipped as malformed
};

// The most steps read from a file, the newest of it, whatever its size; the window keeps as many.
constexpr std::size_t kHistoryFileSteps = 1000;

// The file's text. Control characters in labels become spaces, so every step stays one line.
std::string formatHistory(std::span<const HistoryStep> steps, uint64_t current);

// Reads every well-formed line and counts the rest. A line is bad when a field is missing or
// malformed, or it is the last line and lacks its line feed (a cut write). An ID of 0 or one that
// repeats an earlier one gets a new ID above all others (when those would pass 2^64, every step is
// numbered again from 1), so no step is lost and the IDs returned are unique and nonzero; a PARENT
// that repeats means the latest step of that ID above, and "#current" and "#run" the latest ones.
// A PARENT naming no step of the file becomes 0. Never throws.
HistoryText parseHistory(std::string_view text);

// $XDG_STATE_HOME/chirpel/history, or $HOME/.local/state/chirpel/history when XDG_STATE_HOME is
// unset, empty or not absolute; empty when neither gives an absolute folder.
std::string historyFilePath(const char* xdgStateHome, const char* home);
// The same from this process's environment.
std::string historyFilePath();

// One line of complaint, without a line end; the default writes "chirpel: " + line to stderr.
// A failed write is reported from the writer thread.
using HistoryReport = std::function<void(const std::string& line)>;
void reportToStandardError(const std::string& line);

// The newest kHistoryFileSteps steps of the file at path, for a reader that never writes it. A
// missing file is an empty history; one that cannot be read, or is not a regular file (a FIFO is
// never waited on), is reported in one line and read as empty; bad lines are skipped and reported
// in one line saying how many.
HistoryText readHistory(const std::string& path, const HistoryReport& report);

// Called before each read of a history file when set: a nonzero result fails the read with that
// errno. For the tests of a disk that fails; production code never sets it.
extern int (*historyReadHook)();

// The history file of one window. An empty path keeps the history in memory only.
class HistoryFile {
 public:
  explicit HistoryFile(std::string path, HistoryReport report = reportToStandardError);
  ~HistoryFile();  // waits for the last write
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  const std::string& path() const { return path_; }

  // The stored steps, as readHistory reads them. A file that exists but cannot be read (or is not
  // a regular file) is never written over by this object: every later save is dropped, so the
  // history stays in memory, and the one line that reports it says so. An empty path says once
  // that the history stays in memory.
  HistoryText load();

  // Hands the text to the writer thread and returns at once. Only the newest text waiting is
  // written: a burst of saves costs one write. The folder is created when missing; something
  // other than a regular file at the path is never written into. The first
  // failure is reported in one line; later ones are not, until a write succeeds again.
  void save(std::string text);
  // The same for the steps, formatted on the writer thread.
  void save(std::vector<HistoryStep> steps, uint64_t current);

  // Waits until every text handed over has been written or has failed.
  void flush();

 private:
  void hand(LatestWriter::Text text);
  // On the writer thread, after each write.
  void written(const std::string& reason);

  std::string path_;
  HistoryReport report_;
  std::atomic<bool> untouchable_ =
      false;              // load could not read the file, so no save may replace it
  bool failing_ = false;  // the writer thread's alone
  LatestWriter writer_;   // last: its thread ends before the rest goes
};

}  // namespace chirpel
