#include "io/LatestWins.h"

#include <utility>

namespace chirpel {

LatestWins::~LatestWins() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LatestWins::hand(Task task) {
#if defined(__EMSCRIPTEN__)
  // The page has no threads: the task runs here and now, and so is always the latest.
  task();
  return;
#endif
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(task);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

void LatestWins::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_ && !running_; });
}

void LatestWins::drop() {
  std::unique_lock lock(mutex_);
  pending_.reset();
  changed_.wait(lock, [this] { return !running_; });
}

bool LatestWins::busy() const {
  std::lock_guard lock(mutex_);
  return running_ || pending_.has_value();
}

void LatestWins::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    // What was asked for is done even when the program is going: a file of the user's, or state.
    if (!pending_) return;
    const Task task = std::move(*pending_);
    pending_.reset();
    running_ = true;
    lock.unlock();
    task();
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace chirpel
