#include "cli/Batch.h"

#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Where a batch's files go: a group, when files are grouped, and the one for a folder that
// keeps them beneath its base.
struct Writers {
  FileGroup* files = nullptr;
  BeneathGroup* beneath = nullptr;
};

FileResult writeFile(Writers group, const std::string& path, const uint8_t* data,
                     std::size_t size) {
  return group.files ? group.files->replace(path, data, size) : replaceFile(path, data, size);
}

std::string_view fileNameIn(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

// An audio file, into settings.beneath when the batch has one.
FileResult writeAudio(Writers group, const BatchSettings& settings, const std::string& path,
                      const uint8_t* data, std::size_t size) {
  if (!settings.beneath) return writeFile(group, path, data, size);
  const std::string name(fileNameIn(path));
  return group.beneath ? group.beneath->replace(*settings.beneath, name, data, size)
                       : settings.beneath->replace(name, data, size);
}

bool audioHolds(const BatchSettings& settings, const std::string& path, const uint8_t* data,
                std::size_t size) {
  return settings.beneath ? settings.beneath->holds(std::string(fileNameIn(path)), data, size)
                          : fileHolds(path, data, size);
}

void renderJob(const SoundJob& job, const BatchSettings& settings, Writers group,
               Reporter& reporter);

// An output the ledger knows to be current is done without a render.
bool takenAsCurrent(const SoundJob& job, const BatchSettings& settings, Reporter& reporter) {
  if (!settings.update || !settings.ledger || job.audioPath == "-") return false;
  const std::optional<OutputLedger::Known> known = settings.ledger->current(job, settings.format);
  if (!known) return false;
  reporter.written(false);
  if (settings.onOutput)
    settings.onOutput(
        {job, OutputState::kUnchanged, settings.format, known->frames, known->peakDbfs});
  reporter.finished();
  return true;
}

// A sound that the memory left cannot hold fails alone, instead of ending the batch.
void renderOrReport(const SoundJob& job, const BatchSettings& settings, Writers group,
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

void renderJob(const SoundJob& job, const BatchSettings& settings, Writers group,
               Reporter& reporter) {
  const ExportFormat& format = settings.format;
  if (!job.codePath.empty()) {
    const std::string code = encodeSoundCode(job.params);
    const FileResult written =
        writeFile(group, job.codePath, reinterpret_cast<const uint8_t*>(code.data()), code.size());
    if (!written) reporter.fail(written.error);
  }
  // runBatch has taken what the ledger knows to be current.
  OutputLedger* ledger = settings.update && job.audioPath != "-" ? settings.ledger : nullptr;
  PcgRandom random(job.noiseSeed);
  std::vector<float> samples = generateSamples(job.params, random);
  const std::optional<double> peak =
      settings.onOutput || ledger ? peakOf(samples, format) : std::nullopt;
  const ExportedSound sound =
      exportSound(std::move(samples), format, SoundTags{job.title, encodeSoundCode(job.params)});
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
  } else if (settings.update &&
             audioHolds(settings, job.audioPath, sound.bytes.data(), sound.bytes.size())) {
    state = OutputState::kUnchanged;
  } else {
    const FileResult written =
        writeAudio(group, settings, job.audioPath, sound.bytes.data(), sound.bytes.size());
    if (written)
      state = OutputState::kWritten;
    else
      reporter.fail(written.error);
  }
  if (state != OutputState::kFailed) reporter.written(state == OutputState::kWritten);
  if (state != OutputState::kFailed && ledger) ledger->record(job, format, {sound.frames, peak});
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
  std::optional<BeneathGroup> groupedBeneath;
  if (settings.groupFiles && reporter.total() != std::optional<std::size_t>(1)) {
    const auto report = [&reporter](const FileResult& failed) { reporter.fail(failed.error); };
    grouped.emplace(kFilesPerSync, report);
    if (settings.beneath) groupedBeneath.emplace(kFilesPerSync, report);
  }
  const Writers group{grouped ? &*grouped : nullptr, groupedBeneath ? &*groupedBeneath : nullptr};
  JobQueue queue(kQueuedPerWorker * settings.jobs);
  std::vector<std::thread> workers;
  // Started at the first sound that needs a render, so that an update with little to do costs
  // no threads.
  const auto startWorkers = [&] {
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
  };
  bool started = settings.jobs <= 1;
  while (std::optional<SoundJob> job = source.next(reporter)) {
    // What is current takes no worker: handing it over would cost more than the look.
    if (takenAsCurrent(*job, settings, reporter)) continue;
    if (!started) {
      started = true;
      startWorkers();
    }
    if (workers.empty())
      renderOrReport(*job, settings, group, reporter);
    else
      queue.push(std::move(*job));
  }
  queue.close();
  for (std::thread& worker : workers) worker.join();
  if (group.files) group.files->commit();
  if (group.beneath) group.beneath->commit();
}

namespace {

constexpr std::string_view kLedgerTag = "# chirpel-outputs 3\t";
// A ledger bigger than this is not ours; it is read as empty.
constexpr std::size_t kMaxLedgerSize = std::size_t(256) << 20;

std::string formatText(const ExportFormat& format) {
  std::string text(nameOf(format.container));
  text += '/';
  text += std::to_string(format.rate);
  text += '/';
  text += format.sampleFormat ? std::string(nameOf(*format.sampleFormat)) : std::string("-");
  text += '/';
  char number[64];
  if (format.peakDbfs)
    std::snprintf(number, sizeof number, "%.17g", *format.peakDbfs);
  else
    std::snprintf(number, sizeof number, "-");
  text += number;
  std::snprintf(number, sizeof number, "/%.17g", format.fadeMs);
  text += number;
  return text;
}

int64_t nanoseconds(const timespec& time) {
  return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputLedger::OutputLedger(std::string folder, std::string version)
    : OutputLedger(std::move(folder), std::move(version), std::getenv("XDG_CACHE_HOME"),
                   std::getenv("HOME")) {}

OutputLedger::OutputLedger(std::string folder, std::string version, const char* xdgCacheHome,
                           const char* home)
    : folder_(std::move(folder)), version_(std::move(version)) {
  std::string cache;
  if (xdgCacheHome && xdgCacheHome[0] == '/')
    cache = xdgCacheHome;
  else if (home && home[0] == '/')
    cache = std::string(home) + "/.cache";
  char* real = ::realpath(folder_.empty() ? "." : folder_.c_str(), nullptr);
  if (cache.empty() || !real) {
    std::free(real);
    return;
  }
  const std::string realFolder(real);
  std::free(real);
  if (realFolder.find('\n') != std::string::npos) return;  // the header is one line
  // FNV-1a of the real path names the file; the header holds the path itself, so that two
  // folders whose names hash alike never read each other's ledger.
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : realFolder) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  header_ = std::string(kLedgerTag) + realFolder + "\n";
  path_ = cache + "/chirpel/outputs/" + name;
}

std::string OutputLedger::sourceOf(const SoundJob& job, const ExportFormat& format) const {
  std::string source = encodeSoundCode(job.params);
  source += ' ';
  source += std::to_string(job.noiseSeed);
  source += ' ';
  {
    const std::lock_guard lock(mutex_);
    if (!formatText_ || formatText_->first != format)
      formatText_.emplace(format, formatText(format));
    source += formatText_->second;
  }
  source += ' ';
  source += version_;
  return source;
}

bool OutputLedger::stillHolds(const std::string& path, const Entry& entry) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         uint64_t(status.st_size) == entry.size && nanoseconds(status.st_mtim) == entry.mtimeNs &&
         nanoseconds(status.st_ctim) == entry.ctimeNs && uint64_t(status.st_ino) == entry.inode &&
         uint64_t(status.st_dev) == entry.device;
}

void OutputLedger::load() {
  if (path_.empty()) return;
  const std::optional<std::string> text = readRegularFile(path_, kMaxLedgerSize).text;
  if (!text || !text->starts_with(header_)) return;
  std::string_view rest = std::string_view(*text).substr(header_.size());
  std::map<std::string, Entry> entries;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // source, size, mtime, ctime, inode, device, frames, peak, then the file name to the end.
    std::string_view fields[9];
    std::size_t count = 0;
    for (; count < 8; ++count) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      fields[count] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    if (count != 8 || line.empty()) continue;
    fields[8] = line;
    Entry entry;
    entry.source = std::string(fields[0]);
    char* stop = nullptr;
    std::vector<std::string> numbers;
    for (std::size_t i = 1; i < 8; ++i) numbers.emplace_back(fields[i]);
    entry.size = std::strtoull(numbers[0].c_str(), &stop, 10);
    entry.mtimeNs = std::strtoll(numbers[1].c_str(), &stop, 10);
    entry.ctimeNs = std::strtoll(numbers[2].c_str(), &stop, 10);
    entry.inode = std::strtoull(numbers[3].c_str(), &stop, 10);
    entry.device = std::strtoull(numbers[4].c_str(), &stop, 10);
    entry.known.frames = std::size_t(std::strtoull(numbers[5].c_str(), &stop, 10));
    if (numbers[6] != "-") entry.known.peakDbfs = std::strtod(numbers[6].c_str(), &stop);
    entries[std::string(fields[8])] = std::move(entry);
  }
  const std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

std::optional<OutputLedger::Known> OutputLedger::current(const SoundJob& job,
                                                         const ExportFormat& format) const {
  const std::string name = fileNameOf(job.audioPath);
  Entry entry;
  {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(name);
    if (found == entries_.end()) return std::nullopt;
    entry = found->second;
  }
  if (entry.source != sourceOf(job, format) || !stillHolds(job.audioPath, entry))
    return std::nullopt;
  return entry.known;
}

void OutputLedger::record(const SoundJob& job, const ExportFormat& format, Known known) {
  Entry entry;
  entry.source = sourceOf(job, format);
  entry.known = known;
  const std::lock_guard lock(mutex_);
  recorded_.emplace_back(job.audioPath, std::move(entry));
}

FileResult OutputLedger::save() {
  std::map<std::string, Entry> entries;
  {
    const std::lock_guard lock(mutex_);
    // Nothing new: the file says what it said.
    if (recorded_.empty()) return {};
    entries = entries_;
    for (auto& [path, entry] : recorded_) {
      struct stat status;
      if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      entry.size = uint64_t(status.st_size);
      entry.mtimeNs = nanoseconds(status.st_mtim);
      entry.ctimeNs = nanoseconds(status.st_ctim);
      entry.inode = uint64_t(status.st_ino);
      entry.device = uint64_t(status.st_dev);
      entries[fileNameOf(path)] = std::move(entry);
    }
    recorded_.clear();
  }
  if (path_.empty()) return {};
  std::string text(header_);
  for (const auto& [name, entry] : entries) {
    // An entry that no longer holds costs its line until its name is written again; checking
    // every one here would cost a stat per output on every run.
    char numbers[160];
    char peak[32] = "-";
    if (entry.known.peakDbfs) std::snprintf(peak, sizeof peak, "%.17g", *entry.known.peakDbfs);
    std::snprintf(numbers, sizeof numbers, "\t%llu\t%lld\t%lld\t%llu\t%llu\t%zu\t%s\t",
                  static_cast<unsigned long long>(entry.size),
                  static_cast<long long>(entry.mtimeNs), static_cast<long long>(entry.ctimeNs),
                  static_cast<unsigned long long>(entry.inode),
                  static_cast<unsigned long long>(entry.device), entry.known.frames, peak);
    text += entry.source;
    text += numbers;
    text += name;
    text += '\n';
  }
  {
    const std::lock_guard lock(mutex_);
    entries_ = entries;
  }
  if (const int err = createParentFolders(path_); err != 0) {
    FileResult failed;
    failed.ok = false;
    failed.errorNumber = err;
    failed.reason = std::strerror(err);
    failed.error = "cannot write '" + path_ + "': " + failed.reason;
    return failed;
  }
  // A cache: one a crash leaves old or empty only costs renders, so it is not synced.
  return replaceCacheFile(path_, text);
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
