#pragma once
// The lock every read-modify-write of a sound set holds, so that two programs (chirpel-cli's set
// commands, a window's Save) editing one set never lose each other's entries. It is an flock on
// the folder the set file lives in, its links followed: the save replaces the file by a rename,
// which a lock on the file itself would not survive, and a folder leaves nothing behind.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "io/Files.h"

namespace chirpel {

class SetFileLock {
 public:
  // Waits until no other holder has it. Where the folder cannot be opened or the file system has
  // no locks, nothing is held, and the check before the rename (replaceSetFile) is all there is.
  explicit SetFileLock(const std::string& setPath);
  ~SetFileLock();
  SetFileLock(const SetFileLock&) = delete;
  SetFileLock& operator=(const SetFileLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct SetWrite {
  FileResult result;
  bool changed = false;  // the file no longer held what was read: nothing was written
};

// Writes text over the set file (replaceFile), but only while the file still holds expected:
// its whole bytes, or no readable regular file of at most maxSize bytes when empty. Takes the
// set's lock for the check and the write unless the caller already holds it.
SetWrite replaceSetFile(const std::string& path, std::string_view text,
                        const std::optional<std::string>& expected, std::size_t maxSize,
                        bool lockHeld = false);

}  // namespace chirpel
