#include "io/SetStateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "io/Files.h"

namespace chirpel {

namespace {

constexpr std::string_view kFirstLine = "chirpel-set-state 1\n";
constexpr std::string_view kPathKey = "path\t";
constexpr std::string_view kUnsavedLine = "unsaved\n";
constexpr std::string_view kEnding = ".state";
constexpr std::string_view kLockEnding = ".lock";
// The one state file of the version before, beside the folder.
constexpr std::string_view kOldStateName = "sound-set";
// A set's state is kept with the set's text: a set file is at most 64 MiB.
constexpr std::size_t kMaxStateBytes = (std::size_t(64) << 20) + 4096;
// More windows than this on one set are not expected; past it nothing more is kept.
constexpr int kMostFilesOfASet = 64;

// The lock of a state file, held; -1 when another window holds it or it cannot be made. The lock
// file may be removed by its last holder, so a lock taken on a file no longer at the path is let
// go and taken again on the one there now.
int takeLock(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return -1;
    }
    struct stat held, there;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &there) == 0 &&
        held.st_dev == there.st_dev && held.st_ino == there.st_ino)
      return fd;
    ::close(fd);
  }
}

std::string lockPathOf(std::string_view statePath) {
  std::string path(statePath.substr(0, statePath.size() - kEnding.size()));
  return path += kLockEnding;
}

struct ReadState {
  std::optional<SetState> state;  // none: no file, or it cannot be read (why says why)
  std::string why;
  int64_t writtenNs = 0;
};

ReadState readState(const std::string& path) {
  ReadState read;
  const WholeFile file = readRegularFile(path, kMaxStateBytes);
  if (!file.text) {
    if (file.errorNumber == ENOENT) return read;
    read.why = file.notRegular ? "not a regular file"
               : file.tooLarge ? "larger than a sound set's state can be"
                               : std::strerror(file.errorNumber ? file.errorNumber : EIO);
    return read;
  }
  read.state = parseSetState(*file.text);
  if (!read.state) read.why = "not a sound set state of this version";
  struct stat status;
  if (::stat(path.c_str(), &status) == 0)
    read.writtenNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return read;
}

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

std::string setStateFolderBeside(const std::string& historyPath) {
  if (historyPath.empty()) return {};
  return std::string(folderPrefix(historyPath)) + "sound-sets";
}

std::string setStateKey(const std::string& setPath) {
  if (setPath.empty()) return "untitled";
  // The real path, so that a set reached through a link or another spelling is the same set.
  std::error_code error;
  std::filesystem::path real = std::filesystem::weakly_canonical(setPath, error);
  if (error) real = std::filesystem::absolute(setPath, error).lexically_normal();
  // FNV-1a, 64 bits: stable across builds and machines, unlike std::hash.
  uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char c : real.string()) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

SetStateFile::SetStateFile(std::string path, int lockFd)
    : path_(std::move(path)), lockFd_(lockFd), writer_(path_) {}

SetStateFile::~SetStateFile() {
  writer_.flush();
  if (lockFd_ >= 0) {
    // Removed while still held, so that no one takes a lock on a file that is going.
    ::unlink(lockPathOf(path_).c_str());
    ::close(lockFd_);
  }
}

void SetStateFile::save(const SetState& state) {
  writer_.hand(formatSetState(state));
}

void SetStateFile::flush() {
  writer_.flush();
}

std::string SetStateFile::lastError() {
  const std::string reason = writer_.lastReason();
  return reason.empty() ? std::string() : writeError(path_, reason);
}

void SetStateFile::discard() {
  writer_.drop();
  ::unlink(path_.c_str());
}

SetStateFolder::SetStateFolder(std::string folder) : folder_(std::move(folder)) {}

SetStateFolder::Claim SetStateFolder::claim(const std::string& setPath, bool skipKept) {
  Claim claim;
  if (folder_.empty()) return claim;
  if (const int err = createParentFolders(folder_ + "/" + std::string(kEnding)); err != 0) {
    claim.error = "cannot make '" + folder_ + "': " + std::strerror(err);
    return claim;
  }
  const std::string key = setStateKey(setPath);
  for (int n = 1; n <= kMostFilesOfASet; ++n) {
    const std::string name = n == 1 ? key : key + "-" + std::to_string(n);
    const std::string path = folder_ + "/" + name + std::string(kEnding);
    const int lock = takeLock(lockPathOf(path));
    if (lock < 0) continue;
    auto file = std::make_unique<SetStateFile>(path, lock);
    ReadState read = readState(path);
    // What cannot be read may hold someone's work; what holds another set's (a hash shared by
    // two paths) or is kept from an earlier run when that is not wanted stays as it is.
    if (!read.why.empty()) continue;
    if (read.state && read.state->unsaved) {
      if (skipKept || read.state->path != setPath) continue;
      claim.found = std::move(read.state);
    }
    claim.file = std::move(file);
    return claim;
  }
  claim.error = "every state file of the set is held or kept";
  return claim;
}

SetStateFolder::Scan SetStateFolder::scan() {
  Scan scan;
  if (folder_.empty()) return scan;
  const std::filesystem::path folder(folder_);
  // The version before kept one file for every window; its set moves into a file of its own.
  const std::string old = (folder.parent_path() / kOldStateName).string();
  if (const int lock = takeLock(old + std::string(kLockEnding)); lock >= 0) {
    SetStateFile holder(old + std::string(kEnding), lock);
    const ReadState read = readState(old);
    if (!read.why.empty()) {
      scan.errors.push_back("'" + old + "': " + read.why);
    } else if (read.state && read.state->unsaved) {
      Claim moved = claim(read.state->path, true);
      if (moved.file) {
        moved.file->save(*read.state);
        moved.file->flush();
        if (moved.file->lastError().empty()) ::unlink(old.c_str());
      }
    } else if (read.state) {
      ::unlink(old.c_str());
    }
  }
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return scan;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() > kEnding.size() && name.ends_with(kEnding)) names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string path = folder_ + "/" + name;
    const int lock = takeLock(lockPathOf(path));
    if (lock < 0) continue;  // a live window's
    auto file = std::make_unique<SetStateFile>(path, lock);
    ReadState read = readState(path);
    if (!read.why.empty()) {
      scan.errors.push_back("'" + path + "': " + read.why);
      continue;
    }
    if (!read.state) continue;  // gone since it was listed
    scan.kept.push_back({std::move(file), std::move(*read.state), read.writtenNs});
  }
  std::sort(scan.kept.begin(), scan.kept.end(),
            [](const KeptSet& a, const KeptSet& b) { return a.writtenNs > b.writtenNs; });
  return scan;
}

}  // namespace chirpel
