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
#include "cli/SetCommand.h"
#include "cli/Text.h"
#include "io/Files.h"
#include "io/Paths.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

// What an output was last written from: its code and noise seed.
// What an output was rendered from: its code, its noise seed and the loudness it was matched to.
std::string sourceOf(const SoundJob& job) {
  std::string source = encodeSoundCode(job.params) + " " + std::to_string(job.noiseSeed);
  if (job.loudness) {
    char match[96];
    std::snprintf(match, sizeof match, " %.17g/%.17g/%.17g", job.loudness->targetLufs,
                  job.loudness->ceilingDbtp, job.loudness->offsetLu);
    source += match;
  }
  return source;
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
    batch.measureLoudness = settings_.json;
    runBatch(source, batch, reporter);
    reporter.close();
    if (const FileResult saved = ledger_->save(); !saved)
      std::cerr << "chirpel-cli: " << saved.error << "\n";
  }

  // The next round checks every output, not only those whose sound changed.
  void forget() {
    const std::lock_guard lock(mutex_);
    rendered_.clear();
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

// After a change, the events of one save (a create, a write, a rename) come close together: the
// file is read once they stop for this long.
constexpr int kSettleMs = 15;

// One mask for every watch: a second watch of a folder already watched replaces its mask.
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                    IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR;

// A name watched in a folder: the list's own, and the file its links end at. The folder is watched
// by its path, so one removed (or moved away) and made again is watched again: while it is
// missing, the nearest folder above it that exists is watched for its return.
class WatchedName {
 public:
  WatchedName(int events, std::string folder, std::string name)
      : events_(events), folder_(std::move(folder)), name_(std::move(name)) {}

  // Watches the folder, or else the nearest folder above it; false, with errno, when not even
  // that can be watched.
  bool watch() {
    folderWatch_ = ::inotify_add_watch(events_, folder_.c_str(), kWatchedEvents);
    if (folderWatch_ >= 0) {
      parentWatch_ = -1;
      return true;
    }
    std::string parent = folder_;
    while (errno == ENOENT || errno == ENOTDIR) {
      if (parent == "/" || parent == ".") break;
      parent = folderOf(parent);
      parentWatch_ = ::inotify_add_watch(events_, parent.c_str(), kWatchedEvents);
      if (parentWatch_ >= 0) return true;
    }
    return false;
  }

  // Sets relevant when the event concerns the name, and returned when the folder is watched again
  // after it was gone, which counts too: the list may have been written into it before it was
  // watched. False, with errno, when the folder can no longer be watched at all.
  bool heard(const inotify_event& event, bool& relevant, bool& returned) {
    if (event.wd == folderWatch_ && folderWatch_ >= 0) {
      if (event.len > 0 && name_ == event.name) relevant = true;
      // Removed or moved away: the path names another folder now, or none.
      if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        relevant = true;
        if (!watch()) return false;
        returned = returned || folderWatch_ >= 0;
      }
    } else if (event.wd == parentWatch_ && parentWatch_ >= 0) {
      // Something above the folder changed: perhaps it is back, or a folder on the way to it.
      if (!watch()) return false;
      if (folderWatch_ >= 0) relevant = returned = true;
    }
    return true;
  }

  const std::string& folder() const { return folder_; }

 private:
  int events_;
  std::string folder_;
  std::string name_;
  int folderWatch_ = -1;
  int parentWatch_ = -1;  // while the folder is missing
};

// What the events waiting told.
struct Heard {
  bool relevant = false;              // one was about a watched name
  bool returned = false;              // a folder that was gone is watched again
  const WatchedName* lost = nullptr;  // one that can no longer be watched
  int lostError = 0;
};

void drainEvents(int fd, std::vector<WatchedName>& watched, Heard& heard) {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // An overflowed queue may have lost the event that counts.
      if (event->mask & IN_Q_OVERFLOW) heard.relevant = true;
      for (WatchedName& w : watched)
        if (!w.heard(*event, heard.relevant, heard.returned) && !heard.lost) {
          heard.lost = &w;
          heard.lostError = errno;
        }
      at += sizeof(inotify_event) + event->len;
    }
  }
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
  std::vector<WatchedName> watched;
  watched.emplace_back(events, folder, fileName(settings.list));
  const bool watching = events >= 0 && watched.front().watch();
  // A set that is a link to a file elsewhere (a shared folder, say) changes there. The link is
  // resolved once; a link pointed elsewhere later is seen as a change of the link alone.
  if (char* real = watching ? ::realpath(settings.list.c_str(), nullptr) : nullptr) {
    const std::string target = real;
    std::free(real);
    WatchedName other(events, folderOf(target), fileName(target));
    if (other.watch()) watched.push_back(std::move(other));
  }
  if (signals < 0 || !watching) {
    std::cerr << "chirpel-cli: cannot watch '" << folder << "': " << std::strerror(errno) << "\n";
    if (signals >= 0) ::close(signals);
    if (events >= 0) ::close(events);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return kExitIo;
  }

  Watcher watcher(settings);
  watcher.round();
  int status = kExitOk;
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
    Heard heard;
    drainEvents(events, watched, heard);
    // The rest of the same save.
    pollfd more{events, POLLIN, 0};
    while (!heard.lost && ::poll(&more, 1, kSettleMs) == 1) drainEvents(events, watched, heard);
    if (heard.lost) {
      std::cerr << "chirpel-cli: cannot watch '" << heard.lost->folder()
                << "' any longer: " << std::strerror(heard.lostError) << "\n";
      status = kExitIo;
      break;
    }
    // Outputs in a folder that went away with it are gone too: each is looked at again.
    if (heard.returned) watcher.forget();
    if (heard.relevant) watcher.round();
  }
  ::close(events);
  ::close(signals);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return status;
}

}  // namespace chirpel
