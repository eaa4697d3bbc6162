#pragma once
// The window's sound set between runs, in the state folder beside the history: which set file
// was open and, while it has changes that are not saved, the set's whole text. Written on a thread
// of its own as the changes happen, each time whole (replaceFile), so that a crash, a kill or a
// power cut leaves the last state or the one before, and the next start restores it.
//
// The file: a first line "chirpel-set-state 1", a line "path<TAB>PATH" (PATH with "\" and line
// feeds escaped as "\\" and "\n"; empty for a set never saved), and for unsaved changes a line
// "unsaved" followed by the set's text to the end of the file.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace chirpel {

struct SetState {
  std::string path;
  std::optional<std::string> unsaved;  // the set's text while it has unsaved changes
  bool operator==(const SetState&) const = default;
};

std::string formatSetState(const SetState& state);
// Nothing for a text that is not a state file of this format.
std::optional<SetState> parseSetState(std::string_view text);

// The state file beside the history file at historyPath: its folder's "sound-set". Empty for an
// empty historyPath.
std::string setStatePathBeside(const std::string& historyPath);

struct SetStateRead {
  std::optional<SetState> state;  // none when there is no file, or it could not be read
  std::string error;              // why it could not be read; empty for no file
};

class SetStateFile {
 public:
  explicit SetStateFile(std::string path);
  ~SetStateFile();  // waits for the last write
  SetStateFile(const SetStateFile&) = delete;
  SetStateFile& operator=(const SetStateFile&) = delete;

  const std::string& path() const { return path_; }

  // The stored state. A file that exists but cannot be read, or is not one of ours, is never
  // written over by this object: every later save is dropped, and error says why.
  SetStateRead load();
  // Hands the state to the writer thread; only the newest waiting is written. The folder is made
  // when missing. The first failure of a run of them is the one lastError() tells.
  void save(const SetState& state);
  void flush();
  std::string lastError();

 private:
  void run();

  std::string path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  bool untouchable_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace chirpel
