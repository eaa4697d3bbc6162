#include "cli/Watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

#include "cli/ExitStatus.h"
#include "cli/RenderJobs.h"
#include "cli/SetFiles.h"
#include "cli/Text.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

bool sameFormat(const ExportFormat& a, const ExportFormat& b) {
  return a.container == b.container && a.rate == b.rate && a.sampleFormat == b.sampleFormat &&
         a.peakDbfs == b.peakDbfs && a.fadeMs == b.fadeMs;
}

// What an output was last written from: its code and noise seed.
std::string sourceOf(const SoundJob& job) {
  return encodeSoundCode(job.params) + " " + std::to_string(job.noiseSeed);
}

class Watcher {
 public:
  explicit Watcher(const WatchSettings& settings) : settings_(settings) {}

  void round() {
    RenderPlan plan;
    if (!settings_.read(plan)) return;
    if (plan.folder != folder_ || !sameFormat(plan.format, format_)) {
      rendered_.clear();
      folder_ = plan.folder;
      format_ = plan.format;
    }
    std::vector<SoundJob> changed;
    for (SoundJob& job : plan.jobs) {
      const auto found = rendered_.find(job.audioPath);
      if (found == rendered_.end() || found->second != sourceOf(job))
        changed.push_back(std::move(job));
    }
    if (changed.empty()) return;
    if (std::optional<Refusal> bad = makeFolder(plan.folder)) {
      std::cerr << "chirpel-cli: " << bad->message << "\n";
      return;
    }
    const std::size_t total = changed.size();
    Reporter reporter(ProgressSettings::forStandardError(settings_.quiet), total);
    ListedJobs source(std::move(changed));
    BatchSettings batch;
    batch.jobs = unsigned(std::max<std::size_t>(1, std::min<std::size_t>(settings_.jobs, total)));
    batch.format = plan.format;
    batch.update = true;
    batch.onOutput = [this](const OutputRecord& record) { heard(record); };
    runBatch(source, batch, reporter);
    reporter.close();
  }

 private:
  void heard(const OutputRecord& record) {
    const std::lock_guard lock(mutex_);
    if (record.state != OutputState::kFailed)
      rendered_[record.job.audioPath] = sourceOf(record.job);
    std::string line;
    if (settings_.json)
      line = outputJson(record);
    else if (record.state == OutputState::kWritten)
      line = record.job.audioPath + "\n";
    if (line.empty()) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  const WatchSettings& settings_;
  std::mutex mutex_;
  std::map<std::string, std::string> rendered_;  // by output path
  std::string folder_;
  ExportFormat format_;
};

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// After a change, the events of one save (a create, a write, a rename) come close together: the
// file is read once they stop for this long.
constexpr int kSettleMs = 15;

// Reads the events waiting; whether one was about the watched name.
bool drainEvents(int fd, const std::string& name) {
  alignas(inotify_event) char buffer[16384];
  bool relevant = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // An overflowed queue may have lost the event that counts.
      if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && name == event->name)) relevant = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return relevant;
}

}  // namespace

int watchList(const WatchSettings& settings) {
  // Held by every thread from here on (the workers inherit the mask), and taken from a
  // descriptor, so that a signal ends the watch between rounds, never inside a write.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &ending, &old);
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
  const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const std::string folder = folderOf(settings.list);
  const std::string name = nameOf(settings.list);
  const int watch = events < 0
                        ? -1
                        : ::inotify_add_watch(events, folder.c_str(),
                                              IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                                  IN_MOVED_FROM | IN_ATTRIB | IN_ONLYDIR);
  if (signals < 0 || watch < 0) {
    std::cerr << "chirpel-cli: cannot watch '" << folder << "': " << std::strerror(errno) << "\n";
    if (signals >= 0) ::close(signals);
    if (events >= 0) ::close(events);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return kExitIo;
  }

  Watcher watcher(settings);
  watcher.round();
  for (;;) {
    pollfd ready[2] = {{signals, POLLIN, 0}, {events, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready[0].revents & POLLIN) {
      // Taken, so that it is not delivered when the mask comes back.
      signalfd_siginfo taken;
      while (::read(signals, &taken, sizeof taken) < 0 && errno == EINTR) {
      }
      break;
    }
    if (!(ready[1].revents & POLLIN)) continue;
    bool relevant = drainEvents(events, name);
    // The rest of the same save.
    pollfd more{events, POLLIN, 0};
    while (::poll(&more, 1, kSettleMs) == 1) relevant = drainEvents(events, name) || relevant;
    if (relevant) watcher.round();
  }
  ::close(events);
  ::close(signals);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return kExitOk;
}

}  // namespace chirpel
