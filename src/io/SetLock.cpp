#include "io/SetLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "io/Paths.h"

namespace chirpel {

namespace {

// The folder of the file the path finally names: every holder of one set meets in one folder,
// whichever link it came by. A link that cannot be read stops the walk where it is.
std::string folderOfTarget(const std::string& path) {
  std::string current = path;
  for (int links = 0; links < 40; ++links) {
    struct stat status;
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    std::vector<char> target(std::size_t(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || std::size_t(length) >= target.size()) break;
    std::string next(target.data(), std::size_t(length));
    if (!next.starts_with('/')) next.insert(0, folderPrefix(current));
    current = std::move(next);
  }
  return folderOf(current);
}

}  // namespace

SetFileLock::SetFileLock(const std::string& setPath) {
  const int fd = ::open(folderOfTarget(setPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int result;
  while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

SetFileLock::~SetFileLock() {
  if (fd_ >= 0) ::close(fd_);  // which lets the lock go
}

SetWrite replaceSetFile(const std::string& path, std::string_view text,
                        const std::optional<std::string>& expected, std::size_t maxSize,
                        bool lockHeld) {
  std::optional<SetFileLock> lock;
  if (!lockHeld) lock.emplace(path);
  SetWrite write;
  if (readRegularFile(path, maxSize).text != expected) {
    write.changed = true;
    write.result = writeFailure(path, "it was changed by another program meanwhile");
    return write;
  }
  write.result = replaceFile(path, text);
  return write;
}

}  // namespace chirpel
