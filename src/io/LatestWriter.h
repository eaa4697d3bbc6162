#pragma once
// One file of ours (a history, a state file) kept up to date on a thread of its own: each text
// handed over takes the place of the one still waiting, so a burst of changes costs one write,
// and the newest always wins. Each write replaces the file whole (replaceFile), after creating the
// folders above it. Only a regular file, or nothing, is ever written: a FIFO would hold the writer
// (and the window's close) until someone read it, and a device or folder holds no state of ours.

#include <functional>
#include <mutex>
#include <string>

#include "io/LatestWins.h"

namespace chirpel {

class LatestWriter {
 public:
  // The text to write, made on the writer thread (formatting a big history there, say).
  using Text = std::function<std::string()>;
  // Told after each write, on the writer thread: the reason it failed, or "" when it succeeded.
  using Written = std::function<void(const std::string& reason)>;

  explicit LatestWriter(std::string path, Written written = nullptr);
  ~LatestWriter();  // writes what still waits, then ends its thread
  LatestWriter(const LatestWriter&) = delete;
  LatestWriter& operator=(const LatestWriter&) = delete;

  const std::string& path() const { return path_; }

  // Returns at once; the thread starts with the first text.
  void hand(Text text);
  void hand(std::string text);
  // Waits until every text handed over has been written or has failed.
  void flush();
  // Drops the text still waiting and waits for a write under way: the file is the caller's then.
  void drop();
  // Why the last write failed, or "" when it succeeded (or none was made).
  std::string lastReason();

 private:
  std::string write(const std::string& text) const;

  std::string path_;
  Written written_;
  std::mutex mutex_;
  std::string lastReason_;
  LatestWins worker_;  // last, so that it ends, running what waits, before the rest goes
};

}  // namespace chirpel
