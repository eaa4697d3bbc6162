#pragma once
// File access for sounds: whole-file replacement that never leaves a half-written file behind,
// and reading a file's first line.

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/Paths.h"

struct stat;

namespace chirpel {

// What stat says of a regular file, as far as telling a later change of it goes.
struct FileStamp {
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;  // which only the kernel sets: any write, touch or rename changes it
  uint64_t inode = 0;
  uint64_t device = 0;

  bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const struct stat& status);

struct FileResult {
  bool ok = true;
  std::string error;    // "cannot write 'PATH': REASON" when not ok
  std::string reason;   // REASON alone, as the system words it
  int errorNumber = 0;  // the errno behind it, when there is one
  // The replaced file as this write left it in place, from the descriptor that wrote it: nothing
  // for a device, FIFO or socket, nor when the file changed between its write and its rename.
  std::optional<FileStamp> placed = std::nullopt;

  explicit operator bool() const { return ok; }
};

// The one wording of a file that failed: "cannot read 'PATH': REASON" and "cannot write 'PATH':
// REASON", REASON as the system words it or our own why.
std::string readError(std::string_view path, std::string_view reason);
std::string writeError(std::string_view path, std::string_view reason);
// A failed write of path, with the errno behind it when there is one.
FileResult writeFailure(const std::string& path, std::string reason, int err = 0);
FileResult writeFailure(const std::string& path, int err);

// Replaces the file at path with the bytes: they are written to a new file beside it and synced,
// then it takes the path's place by a rename, and the folder is synced so that the rename survives
// a power cut too; the old content survives any failure. The new file is named
// ".chirpel-save-XXXXXX.tmp" and stays locked (flock) by this process until its rename; one left
// behind by a save that was killed has no lock and is removed by the next save into that folder,
// while one still locked belongs to a save in progress and is left alone. Nothing else in the
// folder is touched, and a path whose name (or its links' final name) has that pattern is
// refused. The new file has the permission bits of the one it replaces, never a set-id or sticky
// bit, and a regular file this process may not write is refused ("Permission denied"). A new file
// gets the mode the process's umask gives, as it was when the program (or library) was loaded.
// A symbolic link is followed to the file it finally names (which a dangling link creates), and
// that file is replaced the same way in its own folder, so the link stays a link. A device, FIFO
// or socket, named directly or through links, is written into as it is: never created, truncated
// or renamed over; each of its writes that fails (a full device, say) is reported.
FileResult replaceFile(const std::string& path, const uint8_t* data, std::size_t size);
FileResult replaceFile(const std::string& path, std::string_view text);
// replaceFile for a cache, which is rebuilt when lost: not synced, so a crash may leave it old,
// empty or cut short, and its reader must check what it reads.
FileResult replaceCacheFile(const std::string& path, std::string_view text);

// replaceFile, but only when the path does not already name a regular file holding exactly these
// bytes; such a file is left untouched, its modification time included, so that a game engine
// watching the folder re-imports only what changed. written says which it was.
struct UpdateResult {
  FileResult result;
  bool written = false;
};
UpdateResult updateFile(const std::string& path, const uint8_t* data, std::size_t size);
// Whether path names, directly or through links, a regular file holding exactly these bytes: the
// test updateFile makes, for writers that replace files their own way (a FileGroup). Nothing but
// a regular file is opened. When it holds them, seen gets the stamp of the file that was read.
bool fileHolds(const std::string& path, const uint8_t* data, std::size_t size,
               FileStamp* seen = nullptr);

// Many replacements made durable together: each file is written at once to a temporary file
// beside its target, and every `batch` files (and at the end) one sync of the file system makes
// them durable before the renames put them in place; then each folder renamed into is synced once.
// So a thousand files cost a few syncs instead of a thousand, and every target is still whole, old
// or new, whatever happens. A name not in use is not looked up before the commit, which links the
// new file there (unless lookFirst); one the commit finds in use is followed as replaceFile follows
// it, and a device, FIFO or socket it leads to is written into then. Safe to use from several
// threads. Each pending file keeps a descriptor open, so a group holds at most a quarter of the
// descriptor limit pending, and commits early when descriptors run out.
class FileGroup {
 public:
  using Placed = std::function<void(const std::string& path, const FileStamp& stamp)>;
  // Hears, once, how one file of the group ended: in place (with its placed stamp), or failed.
  using Committed = std::function<void(const FileResult& result)>;
  // report hears of each failure that shows only when the group is committed; placed, when set,
  // of each file put in place, by the path as given, as FileResult::placed tells a lone write.
  // lookFirst looks at every name before writing, as replaceFile does, for a caller that reports
  // each output's result as its replace returns.
  FileGroup(std::size_t batch, std::function<void(const FileResult&)> report,
            Placed placed = nullptr, bool lookFirst = false);
  // Commits what is still pending.
  ~FileGroup();
  FileGroup(const FileGroup&) = delete;
  FileGroup& operator=(const FileGroup&) = delete;

  // A failure to write the new file is returned at once; putting it in place comes with a
  // commit, and so does what the path leads to (a folder, say) that refuses it. committed, when
  // set, hears the file's end exactly once: at the commit for a file left pending, before replace
  // returns for one that failed at once or was written into (a device, a FIFO). So a caller can
  // say a file is there only once it is.
  FileResult replace(const std::string& path, const uint8_t* data, std::size_t size,
                     Committed committed = nullptr);
  void commit();

 private:
  // replace, which takes committed along with a file it leaves pending.
  FileResult hold(const std::string& path, const uint8_t* data, std::size_t size,
                  Committed& committed);
  struct Pending {
    std::string temp;    // empty while the file has no name
    int fd;              // open, and once named locked until the rename so that no sweep takes it
    std::string target;  // the path, or the file its links end at
    std::string shown;   // the path as given, for messages
    FileStamp written;   // the temporary file as its write left it
    bool targetExisted;  // when written: then it is replaced by a rename, else linked new
    bool unlooked;       // written without a look at target, which the commit takes first
    Committed committed;
  };
  std::size_t batch_;
  std::function<void(const FileResult&)> report_;
  Placed placed_;
  bool lookFirst_;
  std::mutex mutex_;
  std::vector<Pending> pending_;
};

// A file of a group, written and still open, on the device its write's stamp names.
struct WrittenFile {
  int fd;
  uint64_t device;
};
// Makes the group's files durable before their renames: each synced alone when they are few, or
// one sync of each file system for many. The errno for each file, 0 for those now durable.
std::vector<int> syncBeforeRenames(const std::vector<WrittenFile>& files);

// Creates the folders above path that are missing, private to the user as state and cache folders
// should be. Returns 0 or the errno of the folder that could not be made.
int createParentFolders(const std::string& path);

// For writers that make their own temporary files beside a target (a BeneathFolder), so that
// every save's sweep knows them: whether a name has the pattern, and a new name of it.
bool isSaveTemporaryName(std::string_view name);
std::string newSaveTemporaryName();
// Removes the temporaries of killed saves from the folder being listed: a file of the pattern
// that is ours, regular, and whose lock nobody holds while the name still leads to it. Where the
// file system has no locks, nothing can be proven unheld and nothing is removed. The listing
// stays the caller's to close.
void removeUnheldTemporaries(DIR* folder);
// The whole buffer written, through short writes and signals; false with errno.
bool writeAll(int fd, const uint8_t* data, std::size_t size);
// An exclusive flock (flags may add LOCK_NB), taken again when a signal breaks it; 0 or -1.
int lockExclusive(int fd, int flags);
// Whether two stats are of one file.
bool sameFile(const struct stat& a, const struct stat& b);
// New content starts as a file with no name in its target's folder (O_TMPFILE), which a save
// killed before the rename leaves nothing of; it is given its name only once durable. For the
// writers above and a BeneathFolder: an unnamed file in the folder at folder (relative to dirFd),
// or -1 with errno, where EOPNOTSUPP says this file system has none and a named temporary is
// the way (unnamedFileUnsupported tells such an errno).
int openUnnamedFile(int dirFd, const char* folder, unsigned mode);
bool unnamedFileUnsupported(int err);
// Gives the unnamed file fd the name (relative to dirFd); 0, or -1 with errno, EEXIST when the
// name is taken: nothing is ever replaced.
int nameUnnamedFile(int fd, int dirFd, const char* name);
// Names the unnamed file fd as a new save temporary in folder (relative to dirFd, folder being
// empty or ending in '/'), locked first so that no sweep takes it, for a rename over a target
// that exists; 0 with its path in temp, or -1 with errno.
int nameUnnamedAsTemporary(int fd, int dirFd, const std::string& folder, std::string& temp);
// Gives fd the permission bits of the regular file at name (relative to dirFd), when one is
// there: for new content that finds a file put in its place since it was written. 0, or -1.
int keepModeOfFileAt(int fd, int dirFd, const char* name);
// Renames the temporary from (whose descriptor is fd) to to, both relative to dirFd. When no
// file existed at to as fd was written, nothing is replaced unless one was put there since, and
// then it keeps that file's mode; where the file system cannot rename so, the rename replaces
// whatever is there. 0, or -1 with errno.
int renameKeepingMode(int fd, bool existed, int dirFd, const char* from, const char* to);
// Set by tests to take the way of a file system without unnamed files, and of a process that
// may not link a descriptor by AT_EMPTY_PATH. Production code never sets them.
extern bool savesWithoutUnnamedFiles;
extern bool unnamedFilesLinkedThroughProc;

// Writes the bytes into fd, a device, FIFO or socket already open, and closes it; each failure of
// the writes or of the close is reported as replaceFile reports it, naming shown.
FileResult writeIntoOpen(int fd, const std::string& shown, const uint8_t* data, std::size_t size);

// Called between writing the new file and renaming it over the target, when set: for the test
// that kills a save at that moment. Production code never sets it.
extern void (*beforeRenameHook)();

struct FirstLine {
  std::optional<std::string> line;  // empty when the file could not be read
  std::string error;
  std::string reason;
};

// Whether the path names an existing file or folder.
bool pathExists(const std::string& path);

// The bytes up to the first CR, LF or NUL, or to the end of the file, at most maxLength of them.
FirstLine readFirstLine(const std::string& path, std::size_t maxLength);
// The first maxLength bytes of the file, or all of a shorter one; nothing when it cannot be read.
std::optional<std::string> readFileStart(const std::string& path, std::size_t maxLength);

// The whole of a regular file of at most maxSize bytes, through links. It is opened without
// blocking and checked once open, so a FIFO or device put at the path is refused, never waited
// on. text is empty when it cannot be had, and the rest says why.
struct WholeFile {
  std::optional<std::string> text;
  int errorNumber = 0;  // the errno when it could not be opened or read (ENOENT: nothing there)
  bool notRegular = false;
  bool tooLarge = false;
};
WholeFile readRegularFile(const std::string& path, std::size_t maxSize);

// The same as readFirstLine, from text already in memory (standard input, say).
std::string firstLineOf(std::string_view text, std::size_t maxLength);

}  // namespace chirpel
