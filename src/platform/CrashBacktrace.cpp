#include "platform/CrashBacktrace.h"

#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace chirpel {

namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void writeText(const char* text) {
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
}

// Only what is safe in a signal handler: write, and backtrace once it has been primed.
void onFatalSignal(int signal) {
  writeText("chirpel: fatal signal ");
  writeText(sigdescr_np(signal) ? sigdescr_np(signal) : "?");
  writeText("; backtrace:\n");
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void printBacktraceOnFatalSignals() {
  // The first backtrace loads libgcc, which may allocate: done now, not inside the handler.
  void* frame[1];
  ::backtrace(frame, 1);
  for (const int signal : kFatalSignals) {
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace chirpel
