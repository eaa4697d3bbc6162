#pragma once
// The window's unsaved sound sets between runs, in a folder of the state folder beside the history
// ("sound-sets"): one state file for each set a window has open, named after a hash of the set's
// real path ("untitled" for a set never saved), holding which set file it is and, while it has
// changes that are not saved, the set's whole text. Written on a thread of its own as the changes
// happen, each time whole (a LatestWriter: a regular file only), so that a crash, a kill or a power
// cut leaves the last state or the one before, and the next start offers it back.
//
// A window holds a lock on each state file it writes (flock on NAME.lock beside it, released by
// the kernel when the window's process dies), so that two windows never write into one file: the
// second window on the same set, or a second untitled set, writes "KEY-2", "KEY-3"... A file
// whose lock no one holds is left from a run that ended; it is claimed by the next window that
// looks.
//
// The file: a first line "chirpel-set-state 1", a line "path<TAB>PATH" (PATH with "\" and line
// feeds escaped as "\\" and "\n"; empty for a set never saved), and for unsaved changes a line
// "unsaved" followed by the set's text to the end of the file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/LatestWriter.h"

namespace chirpel {

struct SetState {
  std::string path;
  std::optional<std::string> unsaved;  // the set's text while it has unsaved changes
  bool operator==(const SetState&) const = default;
};

std::string formatSetState(const SetState& state);
// Nothing for a text that is not a state file of this format.
std::optional<SetState> parseSetState(std::string_view text);

// The folder of the state files beside the history file at historyPath: its folder's
// "sound-sets". Empty for an empty historyPath.
std::string setStateFolderBeside(const std::string& historyPath);

// One state file, held by this window: its lock is held from the claim until the object goes.
class SetStateFile {
 public:
  SetStateFile(std::string path, int lockFd);
  ~SetStateFile();  // waits for the last write, then lets go of the lock
  SetStateFile(const SetStateFile&) = delete;
  SetStateFile& operator=(const SetStateFile&) = delete;

  const std::string& path() const { return path_; }

  // Hands the state to the writer thread; only the newest waiting is written. The first failure
  // of a run of them is the one lastError() tells.
  void save(const SetState& state);
  void flush();
  std::string lastError();
  // Removes the file: the set it kept has nothing left to keep, or its unsaved changes were given
  // up by the user.
  void discard();

 private:
  std::string path_;
  int lockFd_;
  LatestWriter writer_;  // after path_, which it is made from
};

// A state file left by a run that ended, claimed by this window, and what it holds.
struct KeptSet {
  std::unique_ptr<SetStateFile> file;
  SetState state;
  int64_t writtenNs = 0;  // its modification time
};

// The folder of the state files.
class SetStateFolder {
 public:
  explicit SetStateFolder(std::string folder);  // an empty folder keeps nothing

  const std::string& folder() const { return folder_; }

  struct Scan {
    std::vector<KeptSet> kept;        // newest first
    std::vector<std::string> errors;  // "'PATH': REASON" of the files that cannot be read
  };
  // Every state file that no live window holds, claimed. A file that cannot be read, or is not
  // one of ours, is never claimed, so never written over: it is left as it is and named in
  // errors. A state file of the version before (one file for every window, "sound-set" beside
  // the folder) is moved into the folder first.
  Scan scan();

  struct Claim {
    std::unique_ptr<SetStateFile> file;  // none when the folder keeps nothing or cannot be made
    // The unsaved changes to this set of a run that ended, which the file claimed holds: the
    // caller takes them back or gives them up, and writes the file either way.
    std::optional<SetState> found;
    std::string error;  // why no file could be had
  };
  // The first state file for the set at setPath (empty for a set never saved) that no live window
  // holds, that can be read and, when skipKept, that keeps no unsaved changes.
  Claim claim(const std::string& setPath, bool skipKept = false);

 private:
  std::string folder_;
};

// The name of the state files of the set at setPath, without its "-N" and ending: a hash of the
// set's real path, or "untitled".
std::string setStateKey(const std::string& setPath);

}  // namespace chirpel
