#include "cli/Batch.h"

#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "io/Files.h"
#include "io/SoundCode.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"

namespace chirpel {

namespace {

// Jobs waiting per worker: enough that no worker waits for the source, few enough to hold
// nothing of the batch.
constexpr std::size_t kQueuedPerWorker = 4;

class JobQueue {
 public:
  explicit JobQueue(std::size_t capacity) : capacity_(capacity) {}

  void push(SoundJob job) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [this] { return jobs_.size() < capacity_; });
    jobs_.push_back(std::move(job));
    notEmpty_.notify_one();
  }

  // Nothing once the queue is closed and empty, or for a worker past the ones kept.
  std::optional<SoundJob> pop(std::size_t worker) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [this, worker] { return !jobs_.empty() || closed_ || worker >= kept_; });
    if (jobs_.empty() || worker >= kept_) return std::nullopt;
    SoundJob job = std::move(jobs_.front());
    jobs_.pop_front();
    notFull_.notify_one();
    return job;
  }

  // Only the first workers go on; the others' pops end.
  void keep(std::size_t workers) {
    std::lock_guard lock(mutex_);
    kept_ = workers;
    capacity_ = kQueuedPerWorker * workers;
    notEmpty_.notify_all();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<SoundJob> jobs_;
  std::size_t capacity_;
  std::size_t kept_ = SIZE_MAX;
  bool closed_ = false;
};

bool writeStandardOutput(const std::vector<uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

// Files of a batch go in groups: one sync of the file system for many files instead of one each,
// which is what bounds a batch on many cores. A lone file keeps its own fsync, since a sync of the
// whole file system could wait on other programs' writes.
constexpr std::size_t kFilesPerSync = 256;

FileResult writeFile(FileGroup* group, const std::string& path, const uint8_t* data,
                     std::size_t size) {
  return group ? group->replace(path, data, size) : replaceFile(path, data, size);
}

void renderJob(const SoundJob& job, const BatchSettings& settings, FileGroup* group,
               Reporter& reporter);

// A sound that the memory left cannot hold fails alone, instead of ending the batch.
void renderOrReport(const SoundJob& job, const BatchSettings& settings, FileGroup* group,
                    Reporter& reporter) {
  try {
    renderJob(job, settings, group, reporter);
  } catch (const std::bad_alloc&) {
    reporter.fail("cannot render '" + job.audioPath + "': out of memory");
    reporter.finished();
  }
}

// The level the export put the loudest sample at: the format's peak, unless the sound is silent.
std::optional<double> peakOf(const std::vector<float>& samples, const ExportFormat& format) {
  const bool silent = std::all_of(samples.begin(), samples.end(),
                                  [](float s) { return s == 0.0f || !std::isfinite(s); });
  if (silent) return std::nullopt;
  if (format.peakDbfs) return *format.peakDbfs;
  if (sampleFormatsOf(format.container).empty()) return kLossyDefaultPeakDbfs;
  return 20.0 * std::log10(32000.0 / 32768.0);
}

void renderJob(const SoundJob& job, const BatchSettings& settings, FileGroup* group,
               Reporter& reporter) {
  const ExportFormat& format = settings.format;
  if (!job.codePath.empty()) {
    const std::string code = encodeSoundCode(job.params);
    const FileResult written =
        writeFile(group, job.codePath, reinterpret_cast<const uint8_t*>(code.data()), code.size());
    if (!written) reporter.fail(written.error);
  }
  PcgRandom random(job.noiseSeed);
  std::vector<float> samples = generateSamples(job.params, random);
  const std::optional<double> peak = settings.onOutput ? peakOf(samples, format) : std::nullopt;
  const ExportedSound sound = exportSound(std::move(samples), format);
  OutputState state = OutputState::kFailed;
  if (sound.bytes.empty()) {
    std::string message = "cannot encode '";
    message += job.audioPath;
    message += "': ";
    message += sound.error;
    reporter.fail(message);
  } else if (job.audioPath == "-") {
    if (writeStandardOutput(sound.bytes)) {
      state = OutputState::kWritten;
    } else {
      std::string message = "cannot write standard output: ";
      message += std::strerror(errno);
      reporter.fail(message);
    }
  } else if (settings.update && fileHolds(job.audioPath, sound.bytes.data(), sound.bytes.size())) {
    state = OutputState::kUnchanged;
  } else {
    const FileResult written =
        writeFile(group, job.audioPath, sound.bytes.data(), sound.bytes.size());
    if (written)
      state = OutputState::kWritten;
    else
      reporter.fail(written.error);
  }
  if (state != OutputState::kFailed) reporter.written(state == OutputState::kWritten);
  if (settings.onOutput) settings.onOutput({job, state, format, sound.frames, peak});
  reporter.finished();
}

}  // namespace

void Reporter::fail(const std::string& message) {
  say(message, true);
}

void Reporter::note(const std::string& message) {
  say(message, false);
}

void Reporter::say(const std::string& message, bool failure) {
  std::string line = "chirpel-cli: ";
  line += message;
  line += '\n';
  std::lock_guard lock(mutex_);
  progress_.clear();
  std::fwrite(line.data(), 1, line.size(), out_);
  if (failure) ++failures_;
}

void Reporter::finished() {
  std::lock_guard lock(mutex_);
  ++done_;
  progress_.update(done_, total_);
}

void Reporter::close() {
  std::lock_guard lock(mutex_);
  progress_.clear();
}

std::size_t Reporter::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void Reporter::written(bool changed) {
  std::lock_guard lock(mutex_);
  ++(changed ? written_ : unchanged_);
}

std::size_t Reporter::writtenCount() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::size_t Reporter::unchangedCount() const {
  std::lock_guard lock(mutex_);
  return unchanged_;
}

std::string Reporter::summary() const {
  std::lock_guard lock(mutex_);
  const std::size_t failed = done_ - std::min(done_, written_ + unchanged_);
  std::string text = std::to_string(done_);
  text += done_ == 1 ? " sound: " : " sounds: ";
  text += std::to_string(written_);
  text += " written, ";
  text += std::to_string(unchanged_);
  text += " unchanged, ";
  text += std::to_string(failed);
  text += " failed";
  return text;
}

void runBatch(JobSource& source, const BatchSettings& settings, Reporter& reporter) {
  std::optional<FileGroup> grouped;
  if (settings.groupFiles && reporter.total() != std::optional<std::size_t>(1))
    grouped.emplace(kFilesPerSync,
                    [&reporter](const FileResult& failed) { reporter.fail(failed.error); });
  FileGroup* group = grouped ? &*grouped : nullptr;
  JobQueue queue(kQueuedPerWorker * settings.jobs);
  std::vector<std::thread> workers;
  if (settings.jobs > 1) {
    workers.reserve(settings.jobs);
    try {
      for (unsigned i = 0; i < settings.jobs; ++i) {
        workers.emplace_back([&queue, &settings, group, &reporter, i] {
          while (std::optional<SoundJob> job = queue.pop(i))
            renderOrReport(*job, settings, group, reporter);
        });
      }
    } catch (const std::system_error& error) {
      // A limit on processes or on memory. Under a memory limit the threads started have taken
      // what the rendering needs (their stacks): a quarter of them go on, the rest end at once,
      // and they share a few of malloc's arenas, each of which reserves 64 MiB.
      const std::size_t kept = workers.size() / 4;
#ifdef __GLIBC__
      ::mallopt(M_ARENA_MAX, 4);
#endif
      queue.keep(kept);
      for (std::size_t i = kept; i < workers.size(); ++i) workers[i].join();
      workers.resize(kept);
      std::string message = "could not start " + std::to_string(settings.jobs) + " workers (";
      message += error.code().message();
      message += "); rendering on ";
      message += kept == 0 ? std::string("one") : std::to_string(kept);
      reporter.note(message);
    }
  }
  if (workers.empty()) {
    while (std::optional<SoundJob> job = source.next(reporter))
      renderOrReport(*job, settings, group, reporter);
  } else {
    while (std::optional<SoundJob> job = source.next(reporter)) queue.push(std::move(*job));
    queue.close();
    for (std::thread& worker : workers) worker.join();
  }
  if (group) group->commit();
}

unsigned availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return unsigned(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace chirpel
