/*
 * A signal handler can't call into Qt, so it writes a byte to a non-blocking pipe, and a socket
 * notifier on the other end requests the close from within the event loop. The handler finds the
 * pipe through a file-level variable, so only one instance can be live at a time.
 */
#include "adapters/qt/CloseOnSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "adapters/qt/QtToolkit.h"

namespace chirpel {

namespace {

// The handler may only do what is safe in a signal: one write to a pipe that the event loop
// watches.
int signalPipe = -1;

void onSignal(int) {
  if (signalPipe >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &byte, 1);
  }
}

void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

CloseOnSignals::CloseOnSignals(QtToolkit& toolkit) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalPipe = pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this, &toolkit] {
    char bytes[16];
    // Emptying the pipe merges signals that arrived together into one close request.
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    toolkit.requestClose();
  });
  setHandler(SIGTERM, onSignal);
  setHandler(SIGINT, onSignal);
}

CloseOnSignals::~CloseOnSignals() {
  // The handlers go first, before the descriptors they write to are closed.
  setHandler(SIGTERM, SIG_DFL);
  setHandler(SIGINT, SIG_DFL);
  signalPipe = -1;
  notifier_.reset();
  for (const int end : pipe_)
    if (end >= 0) ::close(end);
}

}  // namespace chirpel
