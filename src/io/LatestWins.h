#pragma once
// Work that only its newest request matters for, done on a thread of its own: a request handed
// over takes the place of the one still waiting, so a burst of changes costs one run, and the
// newest always wins. The history and the state files are written this way, and a set's export
// runs this way: one thread, started with the first request, ended once nothing waits.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace chirpel {

class LatestWins {
 public:
  using Task = std::function<void()>;

  LatestWins() = default;
  ~LatestWins();  // runs what still waits, then ends its thread
  LatestWins(const LatestWins&) = delete;
  LatestWins& operator=(const LatestWins&) = delete;

  // Returns at once; the task runs on the thread, unless a newer one takes its place first.
  void hand(Task task);
  // Waits until every task handed over has run.
  void flush();
  // Drops the task still waiting and waits for one under way.
  void drop();
  // Whether a task waits or runs.
  bool busy() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Task> pending_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace chirpel
