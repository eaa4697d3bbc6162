/*
 * Turns a SetState into text and back, and keeps that text on disk through a writer thread. save()
 * formats the state into pending_, run() takes it from there and replaces the file, and flush()
 * waits until nothing is pending or being written. One mutex guards what both threads touch, and
 * one condition variable wakes the writer and the waiting callers alike. An existing file that
 * cannot be read is protected from saves once load() has met it, so load() belongs before the
 * first save().
 */
#include "io/SetStateFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "io/Files.h"

namespace chirpel {

namespace {

// The line feed is part of the match, so a first line that merely begins like this one, such as
// "chirpel-set-state 10", is refused.
constexpr std::string_view kFirstLine = "chirpel-set-state 1\n";
constexpr std::string_view kPathKey = "path\t";
constexpr std::string_view kUnsavedLine = "unsaved\n";

// A backslash in the path is doubled as well, so a folder name holding a real backslash and "n"
// comes back as those two characters and not as a line feed.
std::string escaped(std::string_view path) {
  std::string text;
  for (const char c : path) {
    if (c == '\\')
      text += "\\\\";
    else if (c == '\n')
      text += "\\n";
    else
      text += c;
  }
  return text;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      path += text[i];
      continue;
    }
    // A lone backslash at the end has nothing to stand for, so the whole path is refused.
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '\\')
      path += '\\';
    else if (text[i] == 'n')
      path += '\n';
    else
      return std::nullopt;
  }
  return path;
}

}  // namespace

std::string formatSetState(const SetState& state) {
  std::string text(kFirstLine);
  text += kPathKey;
  text += escaped(state.path);
  text += '\n';
  if (state.unsaved) {
    text += kUnsavedLine;
    text += *state.unsaved;
  }
  return text;
}

std::optional<SetState> parseSetState(std::string_view text) {
  if (!text.starts_with(kFirstLine)) return std::nullopt;
  text.remove_prefix(kFirstLine.size());
  if (!text.starts_with(kPathKey)) return std::nullopt;
  text.remove_prefix(kPathKey.size());
  // An escaped path holds no raw line feed, so the first one found ends the path.
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::optional<std::string> path = unescaped(text.substr(0, end));
  if (!path) return std::nullopt;
  text.remove_prefix(end + 1);
  SetState state{std::move(*path), std::nullopt};
  if (text.empty()) return state;
  if (!text.starts_with(kUnsavedLine)) return std::nullopt;
  // With nothing after the marker this is an empty string, which still differs from nullopt:
  // unsaved changes that left an empty text, against no unsaved changes.
  state.unsaved = std::string(text.substr(kUnsavedLine.size()));
  return state;
}

std::string setStatePathBeside(const std::string& historyPath) {
  if (historyPath.empty()) return {};
  const std::size_t slash = historyPath.rfind('/');
  // The slash stays with the folder: "/a/history" gives "/a/sound-set", and a bare "history" gives
  // "sound-set".
  return (slash == std::string::npos ? std::string() : historyPath.substr(0, slash + 1)) +
         "sound-set";
}

SetStateFile::SetStateFile(std::string path) : path_(std::move(path)) {}

SetStateFile::~SetStateFile() {
  {
    // Set under the mutex, so the writer cannot test its condition, miss this change and then
    // sleep through the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

SetStateRead SetStateFile::load() {
  if (path_.empty()) return {};
  // A save still on its way is written first, so that the file read is not older than the last
  // state handed over.
  flush();
  struct stat status;
  if (::stat(path_.c_str(), &status) != 0) {
    // A missing file is no error and leaves later saves allowed.
    if (errno == ENOENT) return {};
    std::lock_guard lock(mutex_);
    untouchable_ = true;
    return {std::nullopt, std::strerror(errno)};
  }
  std::string why;
  std::optional<SetState> state;
  // Tested before opening, because opening a FIFO for reading would wait for someone to write to
  // it.
  if (!S_ISREG(status.st_mode)) {
    why = "not a regular file";
  } else {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || in.bad()) {
      why = std::strerror(errno ? errno : EIO);
    } else if (!(state = parseSetState(text.str()))) {
      why = "not a sound set state of this version";
    }
  }
  if (!state) {
    // Writing over it would lose what it holds.
    std::lock_guard lock(mutex_);
    untouchable_ = true;
    return {std::nullopt, why};
  }
  return {std::move(state), {}};
}

void SetStateFile::save(const SetState& state) {
  if (path_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (untouchable_) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    // Replaces a state the writer has not taken yet, so a burst of saves ends in the newest one.
    pending_ = formatSetState(state);
  }
  changed_.notify_all();
}

void SetStateFile::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_ && !writing_; });
}

std::string SetStateFile::lastError() {
  std::lock_guard lock(mutex_);
  return error_;
}

void SetStateFile::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    // Pending text is looked at before stopping_, so a state handed over just before destruction
    // is still written.
    if (!pending_) return;
    const std::string text = std::move(*pending_);
    pending_.reset();
    // Set before the mutex is released; otherwise flush() could see neither a pending nor a
    // running write and return too early.
    writing_ = true;
    lock.unlock();
    std::string reason;
    if (const int err = createParentFolders(path_); err != 0)
      reason = std::strerror(err);
    else if (const FileResult written = replaceFile(path_, text); !written)
      reason = written.reason;
    lock.lock();
    writing_ = false;
    error_ = reason.empty() ? std::string() : "cannot write '" + path_ + "': " + reason;
    changed_.notify_all();
  }
}

}  // namespace chirpel
