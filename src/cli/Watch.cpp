#include "cli/Watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/RenderJobs.h"
#include "cli/SetFiles.h"
#include "cli/Text.h"
#include "io/Files.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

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
    if (plan.folder != folder_ || plan.format != format_ || !ledger_) {
      rendered_.clear();
      folder_ = plan.folder;
      format_ = plan.format;
      ledger_.emplace(folder_, settings_.version);
      // The same writer as a render of the list, so that the two take each other's outputs.
      if (char* real = ::realpath(settings_.list.c_str(), nullptr)) {
        ledger_->setWriter(real);
        std::free(real);
      }
      ledger_->load();
    }
    std::vector<SoundJob> changed;
    for (SoundJob& job : plan.jobs) {
      const auto found = rendered_.find(job.audioPath);
      if (found == rendered_.end() || found->second != sourceOf(job))
        changed.push_back(std::move(job));
    }
    if (changed.empty()) return;
    std::optional<BeneathFolder> beneath;
    if (std::optional<Refusal> bad =
            plan.base.empty() ? makeFolder(plan.folder)
                              : makeFolderBeneath(plan.base, plan.fromBase, plan.folder, beneath)) {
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
    batch.ledger = &*ledger_;
    batch.beneath = beneath ? &*beneath : nullptr;
    batch.onOutput = [this](const OutputRecord& record) { heard(record); };
    runBatch(source, batch, reporter);
    reporter.close();
    if (const FileResult saved = ledger_->save(); !saved)
      std::cerr << "chirpel-cli: " << saved.error << "\n";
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
  std::optional<OutputLedger> ledger_;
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

// A name watched in a folder: the list's own, and the file its links end at.
struct Watched {
  int descriptor;
  std::string name;
};

// Reads the events waiting; whether one was about a watched name.
bool drainEvents(int fd, const std::vector<Watched>& watched) {
  alignas(inotify_event) char buffer[16384];
  bool relevant = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // An overflowed queue may have lost the event that counts.
      if (event->mask & IN_Q_OVERFLOW) relevant = true;
      for (const Watched& w : watched)
        if (event->wd == w.descriptor && event->len > 0 && w.name == event->name) relevant = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return relevant;
}

constexpr uint32_t kWatchedEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_ONLYDIR;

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
  std::vector<Watched> watched;
  const int watch = events < 0 ? -1 : ::inotify_add_watch(events, folder.c_str(), kWatchedEvents);
  if (watch >= 0) watched.push_back({watch, nameOf(settings.list)});
  // A set that is a link to a file elsewhere (a shared folder, say) changes there. The link is
  // resolved once; a link pointed elsewhere later is seen as a change of the link alone.
  if (char* real = watch >= 0 ? ::realpath(settings.list.c_str(), nullptr) : nullptr) {
    const std::string target = real;
    std::free(real);
    const int other = ::inotify_add_watch(events, folderOf(target).c_str(), kWatchedEvents);
    if (other >= 0) watched.push_back({other, nameOf(target)});
  }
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
    bool relevant = drainEvents(events, watched);
    // The rest of the same save.
    pollfd more{events, POLLIN, 0};
    while (::poll(&more, 1, kSettleMs) == 1) relevant = drainEvents(events, watched) || relevant;
    if (relevant) watcher.round();
  }
  ::close(events);
  ::close(signals);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return kExitOk;
}

}  // namespace chirpel
