/*
 * Each text handed over becomes a LatestWins task that makes the text, writes it, reports the
 * outcome and then records it under the mutex.
 */
#include "io/LatestWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "io/Files.h"

namespace chirpel {

LatestWriter::LatestWriter(std::string path, Written written)
    : path_(std::move(path)), written_(std::move(written)) {}

LatestWriter::~LatestWriter() = default;

void LatestWriter::hand(Text text) {
  worker_.hand([this, text = std::move(text)] {
    const std::string reason = write(text());
    // Runs before lastReason_ is updated, so lastReason() called from here still gives the
    // previous outcome; flush() or drop() from here would wait for this very task.
    if (written_) written_(reason);
    std::lock_guard lock(mutex_);
    lastReason_ = reason;
  });
}

void LatestWriter::hand(std::string text) {
  hand(Text([text = std::move(text)] { return text; }));
}

void LatestWriter::flush() {
  worker_.flush();
}

void LatestWriter::drop() {
  worker_.drop();
}

std::string LatestWriter::lastReason() {
  std::lock_guard lock(mutex_);
  return lastReason_;
}

std::string LatestWriter::write(const std::string& text) const {
  struct stat status;
  // stat follows links, so a link to a regular file passes; a failed stat lets the write go on.
  if (::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  if (const int err = createParentFolders(path_); err != 0) return std::strerror(err);
  if (const FileResult written = replaceFile(path_, text); !written) return written.reason;
  return {};
}

}  // namespace chirpel
