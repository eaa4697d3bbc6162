#include "io/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#if !defined(__EMSCRIPTEN__)
#include <sys/single_threaded.h>
#endif
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace chirpel {

namespace {

FirstLine readFailure(const std::string& path, int err) {
  return {std::nullopt, readError(path, std::strerror(err)), std::strerror(err)};
}

// The process's umask, for the files saves create. umask(2) only tells it by setting another, and
// a mask set and put back is wrong for every thread of the process in between: workers saving at
// once left it at 0 and wrote files anyone could change. So it is read from /proc, which changes
// nothing and is safe from any thread, also where the library is loaded into a process that runs
// threads already; and once, as the program or library is loaded, since a save must not wait on
// /proc. Only a system without /proc falls back to setting it, at load, before any thread of ours.
// A process that has only one thread as it loads (chirpel-cli, any program that links us) has no
// other thread to see the mask in between, and there the two calls are the cheaper read: opening
// and parsing /proc took 10 us of every start of the tool.
mode_t readCreationMask() {
#if defined(__EMSCRIPTEN__)
  // A page has no user's umask: emscripten's stand-in starts at 0777, which would give every new
  // file no permission at all and make it unreadable in the page's own file system. The usual one.
  constexpr mode_t kPageMask = 022;
  ::umask(kPageMask);
  return kPageMask;
#else
  if (__libc_single_threaded) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
#endif
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return mode_t(mask & 0777);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const mode_t kCreationMask = readCreationMask();

// The mode of the file a save replaces, given what stat said of its path (nothing when it failed).
// Only the permission bits: a set-user-id, set-group-id or sticky bit is never carried into new
// content, as a copy by cp drops them too.
mode_t modeForNewFile(const struct stat* existing) {
  if (existing != nullptr && S_ISREG(existing->st_mode)) return existing->st_mode & 0777;
  return 0666 & ~kCreationMask;
}

int64_t nanoseconds(const timespec& time) {
  return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A rename is an entry of its folder: until the folder is synced, a power cut can undo it and leave
// the temporary file (synced already) beside the old target, or nothing at all for a new one.
// 0, or the errno of the sync. A folder this process may not open is left to the file system's own
// schedule, and one whose file system cannot sync folders (EINVAL) has nothing more to offer.
int syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? 0 : errno;
  const int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return err;
}

// Each save writes a temporary file of this pattern and holds an exclusive flock on it from its
// creation until its rename or removal. One left by a save that was killed has no holder, and a
// later save into the same folder removes it; one whose lock is held belongs to a save still
// running (a batch can hold hundreds for minutes) and is left alone. A lock is the proof: an age
// is not.
constexpr std::string_view kTemporaryPrefix = ".chirpel-save-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandomLength = 6;

bool isOurTemporary(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomLength + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
    return false;
  const std::string_view random = name.substr(kTemporaryPrefix.size(), kTemporaryRandomLength);
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Once per folder and process: a batch saving thousands of files looks only once. A file is
// removed only while this holds its lock and the name still leads to it; where the file system
// has no locks, nothing can be proven unheld and nothing is removed.
void sweepUnheldTemporaries(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  // A batch's workers save into one folder again and again: each asks the shared set once.
  thread_local std::string lastAsked;
  if (!lastAsked.empty() && lastAsked == folder) return;
  {
    const std::lock_guard lock(mutex);
    const bool first = swept.insert(folder).second;
    lastAsked = folder;
    if (!first) return;
  }
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  removeUnheldTemporaries(dir);
  ::closedir(dir);
}

bool isLineEnd(char c) {
  return c == '\r' || c == '\n' || c == '\0';
}

// Where a write to a path goes. A regular file, a folder or a name not in use yet is replaced
// beside itself; a link is followed to the file it finally names, which is replaced in its own
// folder so that the link stays a link; anything else (a device, a FIFO, a socket) is written
// into, as a program reading from it expects.
struct Destination {
  enum class Kind { replace, stream, socket };
  Kind kind = Kind::replace;
  std::string path;  // the path itself, or the end of its links
  // What lstat said of path, when it found something: the replacement's only look at the target.
  std::optional<struct stat> found = std::nullopt;
};

// As the kernel's own bound: a chain longer than this is a loop.
constexpr int kMaxLinks = 40;

std::optional<Destination> resolveDestination(const std::string& path, FileResult& failure) {
  std::string current = path;
  for (int links = 0;; ++links) {
    // A file of that name would be taken for a save's leftover and removed by the next sweep.
    if (const std::string name = fileName(current); isOurTemporary(name)) {
      std::string reason = "the name '";
      reason += name;
      reason += "' is kept for the temporary files of saves";
      failure = writeFailure(path, std::move(reason));
      return std::nullopt;
    }
    struct stat status;
    // A name that cannot be looked at is left to the replacement, which says why it fails.
    if (::lstat(current.c_str(), &status) != 0)
      return Destination{Destination::Kind::replace, current};
    if (!S_ISLNK(status.st_mode)) {
      if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
        return Destination{Destination::Kind::replace, current, status};
      return Destination{
          S_ISSOCK(status.st_mode) ? Destination::Kind::socket : Destination::Kind::stream,
          current};
    }
    if (links == kMaxLinks) {
      failure = writeFailure(path, ELOOP);
      return std::nullopt;
    }
    std::vector<char> target(std::size_t(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || std::size_t(length) >= target.size()) {
      failure = writeFailure(path, length < 0 ? errno : ENAMETOOLONG);
      return std::nullopt;
    }
    std::string next(target.data(), std::size_t(length));
    // A relative target is relative to the link's own folder.
    if (!next.starts_with('/')) {
      const std::size_t slash = current.rfind('/');
      if (slash != std::string::npos) next.insert(0, current, 0, slash + 1);
    }
    current = std::move(next);
  }
}

int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// While one lives, a write to a FIFO or socket whose reader has gone fails with EPIPE instead of
// ending the program: the window must not close because a reader did, and chirpel-cli reports it
// like any failed write. The signal is held on this thread only, and one that it raised is
// taken before the old mask comes back.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    pendingBefore_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalHeld() {
    sigset_t pending;
    if (!pendingBefore_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool pendingBefore_ = false;
};

// Into a device, FIFO or socket: never created, truncated or renamed over, and every failure of
// the writes and of the close is reported, since the reader at the other end sees only what
// arrived.
FileResult writeInto(const Destination& destination, const std::string& shown, const uint8_t* data,
                     std::size_t size) {
  const int fd = destination.kind == Destination::Kind::socket
                     ? connectTo(destination.path)
                     : ::open(destination.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return writeFailure(shown, errno);
  int err = 0;
  {
    const PipeSignalHeld held;
    if (!writeAll(fd, data, size)) err = errno;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err == 0 ? FileResult{} : writeFailure(shown, err);
}

// What fstat says of fd once written, given mode first where it does not have it: an unnamed
// file opened with the mode has it wherever the umask is still the one read at load, and a change
// of mode costs ext4 a journal entry of its own, which a batch paid once a file.
bool writtenWithMode(int fd, mode_t mode, struct stat& written) {
  if (::fstat(fd, &written) != 0) return false;
  if ((written.st_mode & 07777) == mode) return true;
  return ::fchmod(fd, mode) == 0 && ::fstat(fd, &written) == 0;
}

// A temporary file that holds new bytes for its target: unnamed, or named and locked by its open
// descriptor until it is renamed or removed.
struct Temporary {
  std::string path;  // empty while unnamed
  int fd = -1;
  FileStamp written;           // as the write left it
  bool targetExisted = false;  // when written: then it is replaced by a rename, else linked new
};

// A new, empty temporary file in folder, locked. The lock is taken after the file exists, so a
// sweep can catch it in between and remove it; then the name no longer leads to it and another
// one is made.
int createLockedTemporary(const std::string& folder, std::string& temp) {
  for (int tries = 0; tries < 16; ++tries) {
    temp = folder;
    temp += kTemporaryPrefix;
    temp += std::string(kTemporaryRandomLength, 'X');
    temp += kTemporarySuffix;
    const int fd = ::mkostemps(temp.data(), int(kTemporarySuffix.size()), O_CLOEXEC);
    if (fd < 0) return -1;
    // A file system without locks cannot have a sweep take this file either.
    const bool locked = lockExclusive(fd, 0) == 0;
    struct stat opened;
    struct stat named;
    if (!locked || (::fstat(fd, &opened) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
                    sameFile(opened, named)))
      return fd;
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

// The bytes in a new temporary file beside target, made durable when sync is set; the file, or
// the failure, which names the path as the caller gave it (with nothing left behind).
std::optional<Temporary> writeTemporary(const Destination& destination, const std::string& shown,
                                        const uint8_t* data, std::size_t size, bool sync,
                                        FileResult& failure) {
  const std::string& target = destination.path;
  const bool exists = destination.found.has_value();
  struct stat existing {};
  if (exists) existing = *destination.found;
  if (exists && S_ISDIR(existing.st_mode)) {
    failure = writeFailure(shown, EISDIR);
    return std::nullopt;
  }
  // A file its mode says not to write is not replaced, even where its folder allows the rename:
  // cp refuses it too. Root may write anything, and access() says so.
  if (exists && S_ISREG(existing.st_mode) &&
      ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    failure = writeFailure(shown, EACCES);
    return std::nullopt;
  }
  // A short name beside the target: the target's own name plus a suffix could exceed the
  // longest name the folder allows.
  const std::size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  sweepUnheldTemporaries(folder);
  Temporary temp;
  temp.targetExisted = exists;
  const mode_t mode = modeForNewFile(exists ? &existing : nullptr);
  temp.fd = openUnnamedFile(AT_FDCWD, folder.empty() ? "." : folder.c_str(), mode);
  if (temp.fd < 0 && unnamedFileUnsupported(errno))
    temp.fd = createLockedTemporary(folder, temp.path);
  if (temp.fd < 0) {
    failure = writeFailure(shown, errno);
    return std::nullopt;
  }
  struct stat written;
  if (!writeAll(temp.fd, data, size) || !writtenWithMode(temp.fd, mode, written) ||
      (sync && ::fsync(temp.fd) != 0)) {
    const int err = errno;
    // Removed before the lock goes, so no sweep ever sees it unheld.
    if (!temp.path.empty()) ::unlink(temp.path.c_str());
    ::close(temp.fd);
    failure = writeFailure(shown, err);
    return std::nullopt;
  }
  temp.written = stampOf(written);
  return temp;
}

// The new file at target: an unnamed one for a name not in use is linked there at once, which can
// replace nothing; a name taken meanwhile is replaced by a rename, as one that was there already
// is. 0, or the errno, with no temporary name left behind.
int putInPlace(Temporary& temp, const std::string& target) {
  if (temp.path.empty()) {
    if (!temp.targetExisted) {
      if (nameUnnamedFile(temp.fd, AT_FDCWD, target.c_str()) == 0) return 0;
      if (errno != EEXIST || keepModeOfFileAt(temp.fd, AT_FDCWD, target.c_str()) != 0) return errno;
      temp.targetExisted = true;
    }
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    if (nameUnnamedAsTemporary(temp.fd, AT_FDCWD, folder, temp.path) != 0) return errno;
  }
  if (renameKeepingMode(temp.fd, temp.targetExisted, AT_FDCWD, temp.path.c_str(), target.c_str()) ==
      0)
    return 0;
  const int err = errno;
  ::unlink(temp.path.c_str());
  return err;
}

// The lock is let go only once the temporary file's name is gone, by rename or by removal. The
// stamp is taken from the descriptor once the file is in place (a rename changes its ctime), and
// only when its size and modification time are still those its write left.
FileResult finishPlacing(const Temporary& temp, int err, const std::string& shown) {
  std::optional<FileStamp> placed;
  if (struct stat status; err == 0 && ::fstat(temp.fd, &status) == 0) {
    const FileStamp now = stampOf(status);
    if (now.size == temp.written.size && now.mtimeNs == temp.written.mtimeNs) placed = now;
  }
  // Written and synced already: a late error of close says nothing of the renamed content.
  ::close(temp.fd);
  if (err != 0) return writeFailure(shown, err);
  FileResult result;
  result.placed = placed;
  return result;
}

FileResult moveIntoPlace(Temporary temp, const std::string& target, const std::string& shown) {
  if (beforeRenameHook) beforeRenameHook();
  const int err = putInPlace(temp, target);
  return finishPlacing(temp, err, shown);
}

// The new bytes in an unnamed file in the folder of path, not looked up: nothing when the path's
// name has our temporaries' pattern or the folder cannot have an unnamed file, for the way that
// looks first to say why (failure untouched); nothing with failure set when the write failed.
std::optional<Temporary> writeUnlooked(const std::string& path, const uint8_t* data,
                                       std::size_t size, FileResult& failure) {
  if (isOurTemporary(fileName(path))) return std::nullopt;
  const std::string folder = folderOf(path);
  const mode_t mode = modeForNewFile(nullptr);
  const int fd = openUnnamedFile(AT_FDCWD, folder.c_str(), mode);
  if (fd < 0) return std::nullopt;
  sweepUnheldTemporaries(folder == "." && path.find('/') == std::string::npos ? std::string()
                                                                              : folder + "/");
  struct stat written;
  if (!writeAll(fd, data, size) || !writtenWithMode(fd, mode, written)) {
    const int err = errno;
    ::close(fd);
    failure = writeFailure(path, err);
    return std::nullopt;
  }
  return Temporary{{}, fd, stampOf(written), false};
}

// The bytes of an unnamed file, read back for a target that cannot take the file itself.
std::optional<std::vector<uint8_t>> bytesOf(int fd, std::size_t size) {
  std::vector<uint8_t> bytes(size);
  std::size_t at = 0;
  while (at < size) {
    const ssize_t got = ::pread(fd, bytes.data() + at, size - at, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    at += std::size_t(got);
  }
  return bytes;
}

// An unnamed file written without a look at path, put there at the commit: linked when the name
// is free, else path is looked at now as a lone save looks first (links followed, a device, FIFO
// or socket written into, a folder or a file this user may not write refused, a file's mode kept).
// placedAt gets the file renamed or linked into place, whose folder is still to be synced.
FileResult placeUnlooked(Temporary temp, const std::string& path, const std::string& shown,
                         std::string& placedAt) {
  if (beforeRenameHook) beforeRenameHook();
  if (nameUnnamedFile(temp.fd, AT_FDCWD, path.c_str()) == 0) {
    placedAt = path;
    return finishPlacing(temp, 0, shown);
  }
  FileResult failure;
  std::optional<Destination> destination;
  if (errno != EEXIST)
    failure = writeFailure(shown, errno);
  else
    destination = resolveDestination(path, failure);
  const std::optional<std::vector<uint8_t>> bytes =
      destination && (destination->kind != Destination::Kind::replace)
          ? bytesOf(temp.fd, std::size_t(temp.written.size))
          : std::nullopt;
  if (!destination || destination->kind != Destination::Kind::replace) {
    ::close(temp.fd);
    if (!destination) return failure;
    if (!bytes) return writeFailure(shown, EIO);
    return writeInto(*destination, shown, bytes->data(), bytes->size());
  }
  const std::optional<struct stat>& found = destination->found;
  int err = 0;
  if (found && S_ISDIR(found->st_mode))
    err = EISDIR;
  else if (found && S_ISREG(found->st_mode) &&
           ::faccessat(AT_FDCWD, destination->path.c_str(), W_OK, AT_EACCESS) != 0 &&
           errno == EACCES)
    err = EACCES;
  else if (found && ::fchmod(temp.fd, modeForNewFile(&*found)) != 0)
    err = errno;
  if (err != 0) {
    ::close(temp.fd);
    return writeFailure(shown, err);
  }
  temp.targetExisted = found.has_value();
  placedAt = destination->path;
  const int placedErr = putInPlace(temp, destination->path);
  if (placedErr != EXDEV) return finishPlacing(temp, placedErr, shown);
  // A link to another file system: the bytes are written there anew, synced on their own.
  const std::optional<std::vector<uint8_t>> copy = bytesOf(temp.fd, std::size_t(temp.written.size));
  ::close(temp.fd);
  if (!copy) return writeFailure(shown, EIO);
  std::optional<Temporary> there =
      writeTemporary(*destination, shown, copy->data(), copy->size(), true, failure);
  if (!there) return failure;
  const int thereErr = putInPlace(*there, destination->path);
  return finishPlacing(*there, thereErr, shown);
}

// How many temporaries a group may hold open at once: a quarter of the descriptor limit leaves
// the rest of the program room, and 256 of 1024, the usual limit, is a whole batch.
std::size_t descriptorBudget() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return std::max<std::size_t>(1, std::size_t(limit.rlim_cur / 4));
}

}  // namespace

void (*beforeRenameHook)() = nullptr;

namespace {

FileResult replaceWhole(const std::string& path, const uint8_t* data, std::size_t size, bool sync) {
  FileResult failure;
  const std::optional<Destination> destination = resolveDestination(path, failure);
  if (!destination) return failure;
  if (destination->kind != Destination::Kind::replace)
    return writeInto(*destination, path, data, size);
  const std::optional<Temporary> temp =
      writeTemporary(*destination, path, data, size, sync, failure);
  if (!temp) return failure;
  FileResult result = moveIntoPlace(*temp, destination->path, path);
  if (result && sync)
    if (const int err = syncFolder(folderOf(destination->path)); err != 0)
      return writeFailure(path, err);
  return result;
}

}  // namespace

FileResult replaceFile(const std::string& path, const uint8_t* data, std::size_t size) {
  return replaceWhole(path, data, size, true);
}

FileResult replaceCacheFile(const std::string& path, std::string_view text) {
  return replaceWhole(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

// Only a regular file is opened, since opening a device or a FIFO can have effects; without
// blocking, and checked again once open, in case something else was put there meanwhile.
bool fileHolds(const std::string& path, const uint8_t* data, std::size_t size, FileStamp* seen) {
  struct stat named;
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      std::size_t(named.st_size) != size)
    return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool same =
      ::fstat(fd, &status) == 0 && sameFile(status, named) && std::size_t(status.st_size) == size;
  std::vector<uint8_t> buffer(same ? std::min<std::size_t>(size, 65536) : 0);
  std::size_t at = 0;
  while (same && at < size) {
    const ssize_t got = ::read(fd, buffer.data(), std::min(buffer.size(), size - at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      same = false;
      break;
    }
    same = std::memcmp(buffer.data(), data + at, std::size_t(got)) == 0;
    at += std::size_t(got);
  }
  // A file that grew after fstat holds more than these bytes.
  if (same) {
    uint8_t extra;
    ssize_t got;
    while ((got = ::read(fd, &extra, 1)) < 0 && errno == EINTR) {
    }
    same = got == 0;
  }
  ::close(fd);
  if (same && seen) *seen = stampOf(status);
  return same;
}

UpdateResult updateFile(const std::string& path, const uint8_t* data, std::size_t size) {
  // Anything but a regular file (a device, a FIFO, a name not in use) and a file that cannot be
  // read are left to replaceFile and its rules.
  if (fileHolds(path, data, size)) return {FileResult{}, false};
  FileResult result = replaceFile(path, data, size);
  const bool written = result.ok;
  return {std::move(result), written};
}

FileGroup::FileGroup(std::size_t batch, std::function<void(const FileResult&)> report,
                     Placed placed, bool lookFirst)
    : batch_(std::clamp<std::size_t>(batch, 1, descriptorBudget())),
      report_(std::move(report)),
      placed_(std::move(placed)),
      lookFirst_(lookFirst) {}

FileGroup::~FileGroup() {
  commit();
}

FileResult FileGroup::replace(const std::string& path, const uint8_t* data, std::size_t size,
                              Committed committed) {
  FileResult result = hold(path, data, size, committed);
  if (committed) committed(result);
  return result;
}

FileResult FileGroup::hold(const std::string& path, const uint8_t* data, std::size_t size,
                           Committed& committed) {
  FileResult failure;
  // A batch's names are mostly new: looking one up before its commit waits on the folder's lock
  // behind every other worker's link, so the unnamed file is written first, and the name looked
  // at only when the commit finds it in use.
  if (std::optional<Temporary> temp =
          lookFirst_ ? std::nullopt : writeUnlooked(path, data, size, failure)) {
    bool full = false;
    {
      const std::lock_guard lock(mutex_);
      pending_.push_back({{}, temp->fd, path, path, temp->written, false, true, nullptr});
      pending_.back().committed = std::exchange(committed, nullptr);
      full = pending_.size() >= batch_;
    }
    if (full) commit();
    return {};
  }
  if (!failure) return failure;
  const std::optional<Destination> destination = resolveDestination(path, failure);
  if (!destination) return failure;
  // A reader at the other end waits for its bytes now, and nothing is renamed over it later.
  if (destination->kind != Destination::Kind::replace)
    return writeInto(*destination, path, data, size);
  std::optional<Temporary> temp = writeTemporary(*destination, path, data, size, false, failure);
  // Out of descriptors, with some held by pending files: commit them and try once more.
  if (!temp && (failure.errorNumber == EMFILE || failure.errorNumber == ENFILE)) {
    bool anyPending = false;
    {
      const std::lock_guard lock(mutex_);
      anyPending = !pending_.empty();
    }
    if (anyPending) {
      commit();
      temp = writeTemporary(*destination, path, data, size, false, failure);
    }
  }
  if (!temp) return failure;
  bool full = false;
  {
    const std::lock_guard lock(mutex_);
    pending_.push_back({temp->path, temp->fd, destination->path, path, temp->written,
                        temp->targetExisted, false, nullptr});
    pending_.back().committed = std::exchange(committed, nullptr);
    full = pending_.size() >= batch_;
  }
  if (full) commit();
  return {};
}

std::vector<int> syncBeforeRenames(const std::vector<WrittenFile>& files) {
  // Every file is made durable before the renames put them in place, so a crash still leaves
  // each target whole, old or new. Many files take one sync of each file system involved; a few
  // are synced one by one, since a file system's sync also waits for everything else written to
  // it, which on a busy disk costs far more than they do.
  constexpr std::size_t kSyncEachUpTo = 4;
  std::vector<int> errors(files.size(), 0);
  if (files.size() <= kSyncEachUpTo) {
    for (std::size_t i = 0; i < files.size(); ++i)
      errors[i] = ::fsync(files[i].fd) == 0 ? 0 : errno;
    return errors;
  }
  std::map<uint64_t, int> syncError;  // by device: 0 once synced
  for (const WrittenFile& file : files)
    if (!syncError.contains(file.device))
#if defined(__EMSCRIPTEN__)
      // The page's file system syncs each file, having no syncfs.
      syncError[file.device] = ::fsync(file.fd) == 0 ? 0 : errno;
#else
      syncError[file.device] = ::syncfs(file.fd) == 0 ? 0 : errno;
#endif
  for (std::size_t i = 0; i < files.size(); ++i) errors[i] = syncError[files[i].device];
  return errors;
}

void FileGroup::commit() {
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
  // Each file in place is told of only once its folder is synced, so none is taken for durable
  // before it is.
  std::map<std::string, std::vector<std::size_t>> placedIn;  // folder: the files renamed into it
  std::vector<FileResult> results(moving.size());
  for (std::size_t i = 0; i < moving.size(); ++i) {
    const Pending& file = moving[i];
    if (fileError[i] != 0) {
      if (!file.temp.empty()) ::unlink(file.temp.c_str());
      ::close(file.fd);
      results[i] = writeFailure(file.shown, fileError[i]);
    } else if (file.unlooked) {
      std::string placedAt;
      results[i] = placeUnlooked({file.temp, file.fd, file.written, false}, file.target, file.shown,
                                 placedAt);
      if (results[i] && !placedAt.empty()) placedIn[folderOf(placedAt)].push_back(i);
    } else {
      results[i] = moveIntoPlace({file.temp, file.fd, file.written, file.targetExisted},
                                 file.target, file.shown);
      if (results[i]) placedIn[folderOf(file.target)].push_back(i);
    }
  }
  for (const auto& [folder, files] : placedIn)
    if (const int err = syncFolder(folder); err != 0)
      for (const std::size_t i : files) results[i] = writeFailure(moving[i].shown, err);
  for (std::size_t i = 0; i < moving.size(); ++i) {
    if (!results[i]) {
      if (report_) report_(results[i]);
    } else if (placed_ && results[i].placed) {
      placed_(moving[i].shown, *results[i].placed);
    }
    if (moving[i].committed) moving[i].committed(results[i]);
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

WholeFile readRegularFile(const std::string& path, std::size_t maxSize) {
  WholeFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.errorNumber = errno;
    return file;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0)
    file.errorNumber = errno;
  else if (S_ISDIR(status.st_mode))
    file.errorNumber = EISDIR;
  else if (!S_ISREG(status.st_mode))
    file.notRegular = true;
  else if (uint64_t(status.st_size) > maxSize)
    file.tooLarge = true;
  if (file.errorNumber != 0 || file.notRegular || file.tooLarge) {
    ::close(fd);
    return file;
  }
  // As large as the file is, not as large as it may be; a file that grows meanwhile is read on.
  std::string text(std::size_t(status.st_size), '\0');
  std::size_t got = 0;
  char more[4096];
  for (;;) {
    char* into = got < text.size() ? text.data() + got : more;
    const std::size_t room = got < text.size() ? text.size() - got : sizeof more;
    const ssize_t n = ::read(fd, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.errorNumber = errno;
      ::close(fd);
      return file;
    }
    if (n == 0) break;
    if (into == more) text.append(more, std::size_t(n));
    got += std::size_t(n);
    if (got > maxSize) {
      file.tooLarge = true;
      ::close(fd);
      return file;
    }
  }
  ::close(fd);
  text.resize(got);
  file.text = std::move(text);
  return file;
}

std::string firstLineOf(std::string_view text, std::size_t maxLength) {
  std::size_t end = 0;
  while (end < text.size() && end < maxLength && !isLineEnd(text[end])) ++end;
  return std::string(text.substr(0, end));
}

bool isSaveTemporaryName(std::string_view name) {
  return isOurTemporary(name);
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

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int lockExclusive(int fd, int flags) {
  int result;
  while ((result = ::flock(fd, LOCK_EX | flags)) != 0 && errno == EINTR) {
  }
  return result;
}

void removeUnheldTemporaries(DIR* dir) {
  const int folderFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!isOurTemporary(entry->d_name)) continue;
    struct stat named;
    // Not even opened unless it is a regular file of ours: opening a device can have effects.
    if (::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
      continue;
    const int fd = ::openat(folderFd, entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    struct stat still;
    if (::fstat(fd, &opened) == 0 && sameFile(opened, named) && lockExclusive(fd, LOCK_NB) == 0 &&
        ::fstatat(folderFd, entry->d_name, &still, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(still, opened))
      ::unlinkat(folderFd, entry->d_name, 0);
    ::close(fd);
  }
}

std::string newSaveTemporaryName() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Unpredictable enough that another program cannot take the name first on purpose; a clash is
  // caught by O_EXCL and another name tried. The kernel's random bytes: std::random_device asks
  // the processor (CPUID, which a virtual machine traps) before its first draw, which cost a lone
  // save about 15 us.
  unsigned char drawn[kTemporaryRandomLength];
#if defined(__EMSCRIPTEN__)
  // The page's C library has no getrandom; its random_device asks the browser's crypto.
  const bool drew = false;
#else
  const bool drew = ::getrandom(drawn, sizeof drawn, GRND_NONBLOCK) == ssize_t(sizeof drawn);
#endif
  if (!drew) {
    thread_local std::mt19937_64 random(std::random_device{}());
    for (unsigned char& each : drawn) each = static_cast<unsigned char>(random());
  }
  std::string name(kTemporaryPrefix);
  for (const unsigned char each : drawn) name += kLetters[each % (sizeof kLetters - 1)];
  name += kTemporarySuffix;
  return name;
}

bool savesWithoutUnnamedFiles = false;
bool unnamedFilesLinkedThroughProc = false;

int openUnnamedFile(int dirFd, const char* folder, unsigned mode) {
  if (savesWithoutUnnamedFiles) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(dirFd, folder, O_TMPFILE | O_RDWR | O_NOCTTY | O_CLOEXEC, mode_t(mode));
}

// EISDIR and EINVAL from kernels older than O_TMPFILE, which take it for O_DIRECTORY alone or
// for an unknown flag.
bool unnamedFileUnsupported(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

int nameUnnamedFile(int fd, int dirFd, const char* name) {
  // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH, and fails without it as a missing file does; the
  // descriptor's /proc link does the same for anyone. Once refused, it is not asked again.
  static std::atomic<bool> emptyPathRefused{false};
  if (!emptyPathRefused && !unnamedFilesLinkedThroughProc) {
    if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return -1;
  }
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW) != 0) return -1;
  if (!unnamedFilesLinkedThroughProc) emptyPathRefused = true;
  return 0;
}

int renameKeepingMode(int fd, bool existed, int dirFd, const char* from, const char* to) {
  if (existed) return ::renameat(dirFd, from, dirFd, to);
#if defined(__EMSCRIPTEN__)
  // The page's in-memory file system has no renameat2, and nothing else writes to it meanwhile:
  // the mode of a file that is there is kept, as after a refused RENAME_NOREPLACE.
  if (keepModeOfFileAt(fd, dirFd, to) != 0) return -1;
#else
  if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST ? keepModeOfFileAt(fd, dirFd, to) != 0 : errno != EINVAL) return -1;
#endif
  return ::renameat(dirFd, from, dirFd, to);
}

int keepModeOfFileAt(int fd, int dirFd, const char* name) {
  struct stat status;
  if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
    return 0;
  return ::fchmod(fd, status.st_mode & 0777);
}

int nameUnnamedAsTemporary(int fd, int dirFd, const std::string& folder, std::string& temp) {
  if (lockExclusive(fd, 0) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) return -1;
  for (int tries = 0; tries < 16; ++tries) {
    temp = folder + newSaveTemporaryName();
    if (nameUnnamedFile(fd, dirFd, temp.c_str()) == 0) return 0;
    if (errno != EEXIST) break;
  }
  const int err = errno;
  temp.clear();
  errno = err;
  return -1;
}

FileResult writeIntoOpen(int fd, const std::string& shown, const uint8_t* data, std::size_t size) {
  int err = 0;
  {
    const PipeSignalHeld held;
    if (!writeAll(fd, data, size)) err = errno;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err == 0 ? FileResult{} : writeFailure(shown, err);
}

int createParentFolders(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  const std::string folder = path.substr(0, slash);
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  if (const int err = createParentFolders(folder); err != 0) return err;
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

std::string readError(std::string_view path, std::string_view reason) {
  std::string text = "cannot read '";
  text += path;
  text += "': ";
  text += reason;
  return text;
}

std::string writeError(std::string_view path, std::string_view reason) {
  std::string text = "cannot write '";
  text += path;
  text += "': ";
  text += reason;
  return text;
}

FileResult writeFailure(const std::string& path, std::string reason, int err) {
  std::string error = writeError(path, reason);
  return {false, std::move(error), std::move(reason), err};
}

FileResult writeFailure(const std::string& path, int err) {
  return writeFailure(path, std::strerror(err), err);
}

FileStamp stampOf(const struct stat& status) {
  return {uint64_t(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
          uint64_t(status.st_ino), uint64_t(status.st_dev)};
}

}  // namespace chirpel
