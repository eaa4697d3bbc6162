#include "io/LatestWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "io/Files.h"

namespace chirpel {

LatestWriter::LatestWriter(std::string path, Written written)
    : path_(std::move(path)), written_(std::move(written)) {}

LatestWriter::~LatestWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LatestWriter::hand(Text text) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    pending_ = std::move(text);
  }
  changed_.notify_all();
}

void LatestWriter::hand(std::string text) {
  hand(Text([text = std::move(text)] { return text; }));
}

void LatestWriter::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_ && !writing_; });
}

void LatestWriter::drop() {
  std::unique_lock lock(mutex_);
  pending_.reset();
  changed_.wait(lock, [this] { return !writing_; });
}

std::string LatestWriter::lastReason() {
  std::lock_guard lock(mutex_);
  return lastReason_;
}

void LatestWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    if (!pending_) return;  // stopping, and nothing left to write
    const Text text = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    const std::string reason = write(text());
    if (written_) written_(reason);
    lock.lock();
    lastReason_ = reason;
    writing_ = false;
    changed_.notify_all();
  }
}

std::string LatestWriter::write(const std::string& text) const {
  struct stat status;
  if (::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  if (const int err = createParentFolders(path_); err != 0) return std::strerror(err);
  if (const FileResult written = replaceFile(path_, text); !written) return written.reason;
  return {};
}

}  // namespace chirpel
