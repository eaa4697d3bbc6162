#include "io/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace chirpel {

namespace {

std::string failure(const char* verb, const std::string& path, int err) {
  return std::string("cannot ") + verb + " '" + path + "': " + std::strerror(err);
}

FileResult writeFailure(const std::string& path, int err) {
  return {false, failure("write", path, err), std::strerror(err)};
}

FirstLine readFailure(const std::string& path, int err) {
  return {std::nullopt, failure("read", path, err), std::strerror(err)};
}

bool writeAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= std::size_t(written);
  }
  return true;
}

// The mode of the file a save replaces, given what stat said of its path (nothing when it failed).
mode_t modeForNewFile(const struct stat* existing) {
  if (existing != nullptr && S_ISREG(existing->st_mode)) return existing->st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A save killed between writing and renaming leaves its temporary file; such leftovers of ours
// are recognised by name and removed by a later save into the same folder, once they are old
// enough that no save still running can own them.
constexpr std::string_view kTemporaryPrefix = ".chirpel-save-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandomLength = 6;
constexpr int kStaleSeconds = 60;

bool isOurTemporary(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomLength + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
    return false;
  const std::string_view random = name.substr(kTemporaryPrefix.size(), kTemporaryRandomLength);
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Once per folder and process: a batch saving thousands of files looks only once.
void sweepStaleTemporaries(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    const std::lock_guard lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!isOurTemporary(entry->d_name)) continue;
    struct stat status;
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        now - status.st_mtime < kStaleSeconds)
      continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

bool isLineEnd(char c) {
  return c == '\r' || c == '\n' || c == '\0';
}

// The bytes in a new temporary file beside path, made durable when sync is set; its name, or the
// failure (with nothing left behind).
std::optional<std::string> writeTemporary(const std::string& path, const uint8_t* data,
                                          std::size_t size, bool sync, FileResult& failure) {
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    failure = writeFailure(path, EISDIR);
    return std::nullopt;
  }
  // A short name beside the target: the target's own name plus a suffix could exceed the
  // longest name the folder allows.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  sweepStaleTemporaries(folder);
  std::string temp = folder;
  temp += kTemporaryPrefix;
  temp += "XXXXXX";
  temp += kTemporarySuffix;
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemps(name.data(), int(kTemporarySuffix.size()));
  if (fd < 0) {
    failure = writeFailure(path, errno);
    return std::nullopt;
  }
  temp.assign(name.data());
  const mode_t mode = modeForNewFile(exists ? &existing : nullptr);
  int err = 0;
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, data, size) || (sync && ::fsync(fd) != 0))
    err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    failure = writeFailure(path, err);
    return std::nullopt;
  }
  return temp;
}

FileResult moveIntoPlace(const std::string& temp, const std::string& path) {
  if (beforeRenameHook) beforeRenameHook();
  if (::rename(temp.c_str(), path.c_str()) == 0) return {};
  const int err = errno;
  ::unlink(temp.c_str());
  return writeFailure(path, err);
}

}  // namespace

void (*beforeRenameHook)() = nullptr;

FileResult replaceFile(const std::string& path, const uint8_t* data, std::size_t size) {
  FileResult failure;
  const std::optional<std::string> temp = writeTemporary(path, data, size, true, failure);
  if (!temp) return failure;
  return moveIntoPlace(*temp, path);
}

FileGroup::FileGroup(std::size_t batch, std::function<void(const FileResult&)> report)
    : batch_(std::max<std::size_t>(1, batch)), report_(std::move(report)) {}

FileGroup::~FileGroup() {
  commit();
}

FileResult FileGroup::replace(const std::string& path, const uint8_t* data, std::size_t size) {
  FileResult failure;
  std::optional<std::string> temp = writeTemporary(path, data, size, false, failure);
  if (!temp) return failure;
  bool full = false;
  {
    const std::lock_guard lock(mutex_);
    pending_.push_back({std::move(*temp), path});
    full = pending_.size() >= batch_;
  }
  if (full) commit();
  return {};
}

void FileGroup::commit() {
  std::vector<Pending> moving;
  {
    const std::lock_guard lock(mutex_);
    moving.swap(pending_);
  }
  if (moving.empty()) return;
  // One sync of each file system involved makes every temporary file durable; only then do the
  // renames put them in place, so a crash still leaves each target whole, old or new.
  std::set<dev_t> synced;
  for (const Pending& file : moving) {
    struct stat status;
    if (::stat(file.temp.c_str(), &status) != 0 || !synced.insert(status.st_dev).second) continue;
    const int fd = ::open(file.temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::syncfs(fd) != 0) synced.erase(status.st_dev);
    ::close(fd);
  }
  for (const Pending& file : moving) {
    struct stat status;
    FileResult result;
    if (::stat(file.temp.c_str(), &status) != 0 || !synced.contains(status.st_dev)) {
      const int err = errno == 0 ? EIO : errno;
      ::unlink(file.temp.c_str());
      result = writeFailure(file.path, err);
    } else {
      result = moveIntoPlace(file.temp, file.path);
    }
    if (!result && report_) report_(result);
  }
}

FileResult replaceFile(const std::string& path, std::string_view text) {
  return replaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool pathExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

FirstLine readFirstLine(const std::string& path, std::size_t maxLength) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return readFailure(path, errno);
  std::string line;
  char buffer[4096];
  bool done = false;
  while (!done && line.size() < maxLength) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return readFailure(path, err);
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got && line.size() < maxLength; ++i) {
      if (isLineEnd(buffer[i])) {
        done = true;
        break;
      }
      line += buffer[i];
    }
  }
  ::close(fd);
  return {std::move(line), {}, {}};
}

std::optional<std::string> readFileStart(const std::string& path, std::size_t maxLength) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(maxLength, '\0');
  std::size_t got = 0;
  while (got < maxLength) {
    const ssize_t n = ::read(fd, text.data() + got, maxLength - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) {
        ::close(fd);
        return std::nullopt;
      }
      break;
    }
    got += std::size_t(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

std::string firstLineOf(std::string_view text, std::size_t maxLength) {
  std::size_t end = 0;
  while (end < text.size() && end < maxLength && !isLineEnd(text[end])) ++end;
  return std::string(text.substr(0, end));
}

}  // namespace chirpel
