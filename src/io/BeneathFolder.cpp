#include "io/BeneathFolder.h"

#include <dirent.h>
#include <fcntl.h>
#if !defined(__EMSCRIPTEN__)
#include <linux/openat2.h>
#endif
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

namespace chirpel {

bool beneathWithoutOpenat2 = false;

namespace {

// As the kernel's own bound: a chain longer than this is a loop.
constexpr int kMaxLinks = 40;

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// The folder at path beneath base, one component at a time: each opened without following it,
// a link read and its target put in its place, ".." taken back by this walk alone, so that
// nothing, however it is linked or renamed meanwhile, takes it above base. EXDEV when it would.
int walkBeneath(int base, const std::string& path) {
  std::vector<int> open{::fcntl(base, F_DUPFD_CLOEXEC, 0)};
  if (open.back() < 0) return -errno;
  const auto closeAll = [&open](int keep) {
    for (const int fd : open)
      if (fd != keep) ::close(fd);
  };
  const std::vector<std::string> parts = componentsOf(path);
  std::deque<std::string> left(parts.begin(), parts.end());
  int links = 0;
  while (!left.empty()) {
    const std::string part = std::move(left.front());
    left.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (open.size() == 1) {
        closeAll(-1);
        return -EXDEV;
      }
      ::close(open.back());
      open.pop_back();
      continue;
    }
    const int fd =
        ::openat(open.back(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      open.push_back(fd);
      continue;
    }
    int err = errno;
    struct stat status;
    if ((err == ENOTDIR || err == ELOOP) &&
        ::fstatat(open.back(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(open.back(), part.c_str(), target, sizeof target);
      if (length < 0 || std::size_t(length) >= sizeof target)
        err = length < 0 ? errno : ENAMETOOLONG;
      else if (++links > kMaxLinks)
        err = ELOOP;
      else if (target[0] == '/')
        err = EXDEV;
      else {
        const std::vector<std::string> more =
            componentsOf(std::string(target, std::size_t(length)));
        left.insert(left.begin(), more.begin(), more.end());
        continue;
      }
    }
    closeAll(-1);
    return -err;
  }
  const int found = open.back();
  closeAll(found);
  return found;
}

// The folder at path beneath base, as an O_PATH descriptor, or minus the errno.
int openFolderBeneath(int base, const std::string& path) {
  const std::string asked = path.empty() ? "." : path;
  if (asked.starts_with('/')) return -EXDEV;
#if !defined(__EMSCRIPTEN__)
  // The page's file system has no openat2: the walk alone keeps the path beneath.
  if (!beneathWithoutOpenat2) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0; tries < 8; ++tries) {
      const long fd = ::syscall(SYS_openat2, base, asked.c_str(), &how, sizeof how);
      if (fd >= 0) return int(fd);
      // EAGAIN: a rename elsewhere raced the check of a "..", which is simply tried again.
      if (errno != EAGAIN) break;
    }
    // ENOSYS before Linux 5.6; EPERM where a sandbox's filter refuses calls it does not know.
    if (errno != ENOSYS && errno != EPERM) return -errno;
  }
#endif
  return walkBeneath(base, asked);
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// What opens a folder for reading its names or for syncing it, from its O_PATH descriptor.
int openForReading(int folder) {
  return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int syncFolder(int folder) {
  const int fd = openForReading(folder);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// Once per folder and process, as replaceFile sweeps: a save's temporary file left by a save that
// was killed (no one holds its lock) is removed; one still locked is a save in progress.
void sweepUnheld(int folder) {
  static std::mutex mutex;
  static std::set<std::pair<dev_t, ino_t>> swept;
  struct stat self;
  if (::fstat(folder, &self) != 0) return;
  // A batch's workers save into one folder again and again: each asks the shared set once.
  thread_local std::optional<std::pair<dev_t, ino_t>> lastAsked;
  const std::pair<dev_t, ino_t> key{self.st_dev, self.st_ino};
  if (lastAsked == key) return;
  {
    const std::lock_guard lock(mutex);
    const bool first = swept.insert(key).second;
    lastAsked = key;
    if (!first) return;
  }
  const int listFd = openForReading(folder);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return;
  }
  removeUnheldTemporaries(dir);
  ::closedir(dir);
}

// A new temporary file in folder, locked, with the mode given (which the umask trims for a new
// file); its name in temp. As in replaceFile, a sweep may take it before the lock, and then
// another is made.
int createLockedTemporary(int folder, std::string& temp, mode_t mode) {
  for (int tries = 0; tries < 16; ++tries) {
    temp = newSaveTemporaryName();
    const int fd = ::openat(folder, temp.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const bool locked = lockExclusive(fd, 0) == 0;
    struct stat opened;
    struct stat named;
    if (!locked || (::fstat(fd, &opened) == 0 &&
                    ::fstatat(folder, temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    sameFile(opened, named)))
      return fd;
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

std::optional<std::string> pathBeneath(const std::string& base, const std::string& folder) {
  std::filesystem::path path(folder);
  if (path.is_absolute()) {
    const std::filesystem::path relative =
        path.lexically_normal().lexically_relative(std::filesystem::path(base).lexically_normal());
    if (relative.empty()) return std::nullopt;
    path = relative;
  }
  int depth = 0;
  for (const std::string& part : componentsOf(path.string())) {
    if (part == "..")
      --depth;
    else if (part != ".")
      ++depth;
    if (depth < 0) return std::nullopt;
  }
  return path.empty() ? std::string(".") : path.string();
}

BeneathFolder::Descriptor::~Descriptor() {
  ::close(fd);
}

std::optional<BeneathFolder> BeneathFolder::open(const std::string& folder, std::string baseWords,
                                                 FileResult& failure) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    failure = writeFailure(folder, err);
    return std::nullopt;
  }
  auto self = std::make_shared<Descriptor>(fd);
  return BeneathFolder(self, self, ".", folder, std::move(baseWords));
}

FileResult BeneathFolder::failure(const std::string& shown, int err) const {
  std::string reason = err == EXDEV ? "it leads out of " + baseWords_ : std::strerror(err);
  return writeFailure(shown, std::move(reason), err);
}

std::string BeneathFolder::shownFile(const std::string& name) const {
  return joined(shown_, name);
}

std::optional<BeneathFolder> BeneathFolder::folder(const std::string& relative, std::string shown,
                                                   bool create, FileResult& failed) const {
  const std::string fromBase = joined(fromBase_, relative.empty() ? "." : relative);
  int fd = openFolderBeneath(base_->fd, fromBase);
  if (fd == -ENOENT && create) {
    // Made one component at a time, each in the folder its path resolves to beneath the base, so
    // that a link on the way is followed only where it stays beneath, and mkdirat never follows
    // the name it makes.
    std::string prefix = fromBase_;
    int parent = ::fcntl(self_->fd, F_DUPFD_CLOEXEC, 0);
    fd = parent < 0 ? -errno : parent;
    for (const std::string& part : componentsOf(relative)) {
      if (fd < 0) break;
      prefix = joined(prefix, part);
      int next = openFolderBeneath(base_->fd, prefix);
      if (next == -ENOENT && part != ".." &&
          (::mkdirat(fd, part.c_str(), 0777) == 0 || errno == EEXIST))
        next = openFolderBeneath(base_->fd, prefix);
      ::close(fd);
      fd = next;
    }
  }
  if (fd < 0) {
    failed = failure(shown, -fd);
    return std::nullopt;
  }
  return BeneathFolder(base_, std::make_shared<Descriptor>(fd), fromBase, std::move(shown),
                       baseWords_);
}

std::optional<BeneathFolder::Target> BeneathFolder::target(const std::string& name,
                                                           FileResult& failed, bool look) const {
  Target at{self_, name, 0};
  std::string folderFromBase = fromBase_;
  for (int links = 0;; ++links) {
    if (at.name.empty() || at.name == "." || at.name == "..") {
      failed = failure(shownFile(name), EISDIR);
      return std::nullopt;
    }
    // A name is one component: any folder in it would be looked up unchecked.
    if (at.name.find('/') != std::string::npos) {
      failed = failure(shownFile(name), EINVAL);
      return std::nullopt;
    }
    // A file of that name would be taken for a save's leftover and removed by the next sweep.
    if (isSaveTemporaryName(at.name)) {
      failed = writeFailure(shownFile(name),
                            "the name '" + at.name + "' is kept for the temporary files of saves",
                            EINVAL);
      return std::nullopt;
    }
    if (!look) return at;
    struct stat status;
    if (::fstatat(at.folder->fd, at.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        failed = failure(shownFile(name), errno);
        return std::nullopt;
      }
      return at;  // a new file, or the one a dangling link beneath names
    }
    if (!S_ISLNK(status.st_mode)) {
      at.type = int(status.st_mode & S_IFMT);
      return at;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(at.folder->fd, at.name.c_str(), target, sizeof target);
    int err = 0;
    if (length < 0 || std::size_t(length) >= sizeof target)
      err = length < 0 ? errno : ENAMETOOLONG;
    else if (links == kMaxLinks)
      err = ELOOP;
    else if (target[0] == '/')
      err = EXDEV;
    if (err != 0) {
      failed = failure(shownFile(name), err);
      return std::nullopt;
    }
    // The link's target, from the base: its folder is resolved beneath it and its last name is
    // looked at again.
    std::string path = joined(folderFromBase, std::string(target, std::size_t(length)));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    const std::string folderPart = slash == std::string::npos ? "." : path.substr(0, slash);
    const int fd = openFolderBeneath(base_->fd, folderPart);
    if (fd < 0) {
      failed = failure(shownFile(name), -fd);
      return std::nullopt;
    }
    at.folder = std::make_shared<Descriptor>(fd);
    at.name = slash == std::string::npos ? path : path.substr(slash + 1);
    folderFromBase = folderPart;
  }
}

bool BeneathFolder::holds(const std::string& name, const uint8_t* data, std::size_t size,
                          FileStamp* seen) const {
  FileResult ignored;
  const std::optional<Target> at = target(name, ignored);
  if (!at || at->type != S_IFREG) return false;
  // Only a regular file is opened, since opening a device or a FIFO can have effects.
  const int fd = ::openat(at->folder->fd, at->name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool same =
      ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && std::size_t(status.st_size) == size;
  std::vector<uint8_t> buffer(same ? std::min<std::size_t>(size, 65536) : 0);
  std::size_t got = 0;
  while (same && got < size) {
    const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = false;
      break;
    }
    same = std::memcmp(buffer.data(), data + got, std::size_t(n)) == 0;
    got += std::size_t(n);
  }
  // A file that grew after fstat holds more than these bytes.
  uint8_t extra;
  if (same) same = ::read(fd, &extra, 1) == 0;
  if (same && seen) *seen = stampOf(status);
  ::close(fd);
  return same;
}

namespace {

// The new bytes in a temporary file beside the target, synced when sync is set; -1 with failure
// set when they cannot be.
int writeBeside(int folder, const std::string& name, int type, const uint8_t* data,
                std::size_t size, bool sync, std::string& temp, int& err, FileStamp& written) {
  mode_t mode = 0666;  // for a new file, trimmed by the umask as open trims it
  if (type == S_IFREG) {
    struct stat existing;
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
      mode = existing.st_mode & 0777;
    // A file its mode says not to write is not replaced, as replaceFile refuses it.
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
      err = EACCES;
      return -1;
    }
  }
  sweepUnheld(folder);
  temp.clear();
  int fd = openUnnamedFile(folder, ".", mode);
  if (fd < 0 && unnamedFileUnsupported(errno)) fd = createLockedTemporary(folder, temp, mode);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat status;
  if ((type == S_IFREG && ::fchmod(fd, mode) != 0) || !writeAll(fd, data, size) ||
      (sync && ::fsync(fd) != 0) || ::fstat(fd, &status) != 0) {
    err = errno;
    if (!temp.empty()) ::unlinkat(folder, temp.c_str(), 0);
    ::close(fd);
    return -1;
  }
  written = stampOf(status);
  return fd;
}

// The new file at name: an unnamed one linked there when nothing was (which replaces nothing, so a
// name taken meanwhile is renamed over as one there already is), else renamed from a temporary
// name. 0 or the errno, with no temporary name left behind.
int putInPlace(int folder, std::string& temp, int fd, const std::string& name, bool existed) {
  if (temp.empty()) {
    if (!existed) {
      if (nameUnnamedFile(fd, folder, name.c_str()) == 0) return 0;
      // A file put there since the write keeps its mode, as one found there would have.
      if (errno != EEXIST || keepModeOfFileAt(fd, folder, name.c_str()) != 0) return errno;
      existed = true;
    }
    if (nameUnnamedAsTemporary(fd, folder, std::string(), temp) != 0) return errno;
  }
  if (renameKeepingMode(fd, existed, folder, temp.c_str(), name.c_str()) == 0) return 0;
  const int err = errno;
  ::unlinkat(folder, temp.c_str(), 0);
  return err;
}

// The file put in place, then the folder's sync that makes it durable; the lock goes with the
// descriptor once the temporary name is gone. placed gets the file as it stands once renamed (a
// rename changes its ctime), from its descriptor, while its size and modification time are still
// those written left.
int moveIntoPlace(int folder, std::string temp, int fd, const std::string& name, bool existed,
                  bool syncAfter, const FileStamp& written, std::optional<FileStamp>& placed) {
  if (beforeRenameHook) beforeRenameHook();
  int err = putInPlace(folder, temp, fd, name, existed);
  if (struct stat status; err == 0 && ::fstat(fd, &status) == 0) {
    const FileStamp now = stampOf(status);
    if (now.size == written.size && now.mtimeNs == written.mtimeNs) placed = now;
  }
  ::close(fd);
  if (err == 0 && syncAfter) err = syncFolder(folder);
  return err;
}

}  // namespace

FileResult BeneathFolder::replace(const std::string& name, const uint8_t* data,
                                  std::size_t size) const {
  FileResult failed;
  const std::optional<Target> at = target(name, failed);
  if (!at) return failed;
  const std::string shown = shownFile(name);
  if (at->type == S_IFDIR) return failure(shown, EISDIR);
  if (at->type != 0 && at->type != S_IFREG) {
    const int fd =
        ::openat(at->folder->fd, at->name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(shown, errno);
    return writeIntoOpen(fd, shown, data, size);
  }
  std::string temp;
  int err = 0;
  FileStamp written;
  const int fd =
      writeBeside(at->folder->fd, at->name, at->type, data, size, true, temp, err, written);
  if (fd < 0) return failure(shown, err);
  std::optional<FileStamp> placed;
  err =
      moveIntoPlace(at->folder->fd, temp, fd, at->name, at->type == S_IFREG, true, written, placed);
  if (err != 0) return failure(shown, err);
  FileResult result;
  result.placed = placed;
  return result;
}

UpdateResult BeneathFolder::update(const std::string& name, const uint8_t* data,
                                   std::size_t size) const {
  if (holds(name, data, size)) return {FileResult{}, false};
  FileResult result = replace(name, data, size);
  const bool written = result.ok;
  return {std::move(result), written};
}

FileResult BeneathFolder::touch(const std::string& name) const {
  FileResult failed;
  const std::optional<Target> at = target(name, failed);
  if (!at) return failed;
  const std::string shown = shownFile(name);
  if (at->type != S_IFREG) return failure(shown, at->type == S_IFDIR ? EISDIR : EINVAL);
  // Touched through its own descriptor, so that the stamp the ledger takes is the file's.
  const int fd = ::openat(at->folder->fd, at->name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failure(shown, errno);
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  struct stat status;
  const int err = ::futimens(fd, times) != 0 || ::fstat(fd, &status) != 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return failure(shown, err);
  FileResult touched;
  touched.placed = stampOf(status);
  return touched;
}

bool BeneathFolder::removeIf(const std::string& name,
                             const std::function<bool(const struct stat&)>& mayGo,
                             FileResult& failed) const {
  // One component, looked at in this folder itself: nothing on the way to follow.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return false;
  struct stat status;
  if (::fstatat(self_->fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode) || !mayGo(status))
    return false;
  if (::unlinkat(self_->fd, name.c_str(), 0) != 0) {
    failed = failure(shownFile(name), errno);
    return false;
  }
  return true;
}

BeneathGroup::BeneathGroup(std::size_t batch, std::function<void(const FileResult&)> report,
                           FileGroup::Placed placed)
    : batch_(std::max<std::size_t>(batch, 1)),
      report_(std::move(report)),
      placed_(std::move(placed)) {
  // Each pending file holds a descriptor: at most a quarter of the limit, as a FileGroup holds.
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    batch_ = std::clamp<std::size_t>(batch_, 1, std::max<std::size_t>(1, limit.rlim_cur / 4));
}

BeneathGroup::~BeneathGroup() {
  commit();
}

FileResult BeneathGroup::replace(const BeneathFolder& folder, const std::string& name,
                                 const uint8_t* data, std::size_t size, const std::string& placedAs,
                                 FileGroup::Committed committed) {
  FileResult result = hold(folder, name, data, size, placedAs, committed);
  if (committed) committed(result);
  return result;
}

FileResult BeneathGroup::hold(const BeneathFolder& folder, const std::string& name,
                              const uint8_t* data, std::size_t size, const std::string& placedAs,
                              FileGroup::Committed& committed) {
  FileResult failed;
  // A name the folder did not hold is written without a look: its commit links it there, which
  // never follows a link, and one put there since is renamed over as a file found there would be.
  const std::optional<BeneathFolder::Target> at =
      folder.target(name, failed, wasListed(folder, name));
  if (!at) return failed;
  // A reader at the other end waits for its bytes now, and nothing is renamed over it later.
  if (at->type != 0 && at->type != S_IFREG) return folder.replace(name, data, size);
  std::string temp;
  int err = 0;
  FileStamp written;
  int fd = writeBeside(at->folder->fd, at->name, at->type, data, size, false, temp, err, written);
  // Out of descriptors, with some held by pending files: commit them and try once more.
  if (fd < 0 && (err == EMFILE || err == ENFILE)) {
    commit();
    fd = writeBeside(at->folder->fd, at->name, at->type, data, size, false, temp, err, written);
  }
  if (fd < 0) return folder.failure(folder.shownFile(name), err);
  bool full = false;
  {
    const std::lock_guard lock(mutex_);
    pending_.push_back({at->folder, temp, fd, at->name, folder.shownFile(name), written,
                        placedAs.empty() ? folder.shownFile(name) : placedAs, at->type == S_IFREG,
                        std::exchange(committed, nullptr)});
    full = pending_.size() >= batch_;
  }
  if (full) commit();
  return {};
}

bool BeneathGroup::wasListed(const BeneathFolder& folder, const std::string& name) {
  const std::lock_guard lock(listedMutex_);
  auto [at, added] = listed_.try_emplace(folder.self_.get());
  Listing& listing = at->second;
  if (added) {
    listing.folder = folder.self_;
    const int fd = openForReading(folder.self_->fd);
    if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
      listing.names.emplace();
      while (const dirent* entry = ::readdir(dir)) listing.names->insert(entry->d_name);
      ::closedir(dir);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  return !listing.names || listing.names->contains(name);
}

void BeneathGroup::commit() {
  std::vector<Pending> moving;
  {
    const std::lock_guard lock(mutex_);
    moving.swap(pending_);
  }
  if (moving.empty()) return;
  std::vector<WrittenFile> written;
  written.reserve(moving.size());
  for (const Pending& file : moving) written.push_back({file.fd, file.written.device});
  const std::vector<int> fileError = syncBeforeRenames(written);
  // Each folder is synced once, after its renames; a file in place is told of only once its
  // folder is synced, so none is taken for durable before it is.
  std::map<std::pair<dev_t, ino_t>, std::vector<std::size_t>> folders;
  std::vector<std::optional<FileStamp>> placed(moving.size());
  std::vector<FileResult> results(moving.size());  // each file's end, for its committed
  const auto fail = [this, &results](const Pending& file, std::size_t i, int err) {
    results[i] = writeFailure(file.shown, err);
    if (report_) report_(results[i]);
  };
  for (std::size_t i = 0; i < moving.size(); ++i) {
    const Pending& file = moving[i];
    int err = fileError[i];
    if (err != 0) {
      if (!file.temp.empty()) ::unlinkat(file.folder->fd, file.temp.c_str(), 0);
      ::close(file.fd);
    } else {
      err = moveIntoPlace(file.folder->fd, file.temp, file.fd, file.name, file.existed, false,
                          file.written, placed[i]);
    }
    struct stat status;
    if (err == 0 && ::fstat(file.folder->fd, &status) == 0)
      folders[std::make_pair(status.st_dev, status.st_ino)].push_back(i);
    else if (err != 0)
      fail(file, i, err);
  }
  for (const auto& [key, files] : folders) {
    const int err = syncFolder(moving[files.front()].folder->fd);
    for (const std::size_t i : files) {
      if (err != 0)
        fail(moving[i], i, err);
      else if (placed_ && placed[i])
        placed_(moving[i].placedAs, *placed[i]);
    }
  }
  for (std::size_t i = 0; i < moving.size(); ++i) {
    if (!moving[i].committed) continue;
    if (results[i]) results[i].placed = placed[i];
    moving[i].committed(results[i]);
  }
}

}  // namespace chirpel
