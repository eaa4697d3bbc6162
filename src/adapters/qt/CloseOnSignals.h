#pragma once
// SIGTERM and SIGINT, as a session logout or Ctrl+C sends them, become a close request: the
// program then ends through its own loop, with status 0 and its history written, instead of
// being killed in the middle of whatever it was doing.

#include <QSocketNotifier>
#include <memory>

namespace chirpel {

class QtToolkit;

class CloseOnSignals final {
 public:
  explicit CloseOnSignals(QtToolkit& toolkit);
  // Puts the default handlers back.
  ~CloseOnSignals();
  CloseOnSignals(const CloseOnSignals&) = delete;
  CloseOnSignals& operator=(const CloseOnSignals&) = delete;

 private:
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace chirpel
