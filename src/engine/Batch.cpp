#include "engine/Batch.h"

#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "io/Files.h"
#include "io/Paths.h"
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

FileResult writeFile(Writers group, const std::string& path, const uint8_t* data, std::size_t size,
                     FileGroup::Committed committed = nullptr) {
  return group.files ? group.files->replace(path, data, size, std::move(committed))
                     : replaceFile(path, data, size);
}

// Whether an audio file goes into a group, which puts it in place only at its commit.
bool audioGrouped(Writers group, const BatchSettings& settings) {
  return settings.beneath ? group.beneath != nullptr : group.files != nullptr;
}

// An audio file, into settings.beneath when the batch has one. committed hears a grouped file's
// end (see FileGroup::replace).
FileResult writeAudio(Writers group, const BatchSettings& settings, const std::string& path,
                      const uint8_t* data, std::size_t size,
                      FileGroup::Committed committed = nullptr) {
  if (!settings.beneath) return writeFile(group, path, data, size, std::move(committed));
  const std::string name(fileName(path));
  return group.beneath ? group.beneath->replace(*settings.beneath, name, data, size, path,
                                                std::move(committed))
                       : settings.beneath->replace(name, data, size);
}

bool audioHolds(const BatchSettings& settings, const std::string& path, const uint8_t* data,
                std::size_t size, FileStamp* seen) {
  return settings.beneath ? settings.beneath->holds(fileName(path), data, size, seen)
                          : fileHolds(path, data, size, seen);
}

void renderJob(const SoundJob& job, const BatchSettings& settings, Writers group,
               Reporter& reporter);

// An output left as it was, made newer than its list for --touch. Only a regular file: opening
// anything else could have effects.
FileResult touchAudio(const BatchSettings& settings, const std::string& path) {
  if (settings.beneath) return settings.beneath->touch(fileName(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status;
  int err = fd < 0 ? errno : 0;
  if (err == 0 && ::fstat(fd, &status) != 0) err = errno;
  if (err == 0 && !S_ISREG(status.st_mode)) err = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (err == 0 && ::futimens(fd, times) != 0) err = errno;
  // The file as the touch left it, for the ledger, from the descriptor that touched it.
  if (err == 0 && ::fstat(fd, &status) != 0) err = errno;
  if (fd >= 0) ::close(fd);
  if (err == 0) {
    FileResult touched;
    touched.placed = stampOf(status);
    return touched;
  }
  return writeFailure(path, err);
}

// An output the ledger knows to be current is done without a render.
bool takenAsCurrent(const SoundJob& job, const BatchSettings& settings, Reporter& reporter) {
  if (!settings.update || !settings.ledger || job.audioPath == "-") return false;
  const std::optional<OutputLedger::Known> known = settings.ledger->current(job, settings.format);
  if (!known) return false;
  // A ledger written by a run that did not measure cannot say what the file measures.
  if (settings.measureLoudness && !known->loudness) return false;
  if (job.loudness && !known->match) return false;
  OutputState state = OutputState::kUnchanged;
  std::string error;
  if (settings.touch) {
    // Its times change, so the ledger takes its status again.
    if (const FileResult touched = touchAudio(settings, job.audioPath); touched) {
      settings.ledger->record(job, settings.format, *known, touched.placed);
    } else {
      state = OutputState::kFailed;
      error = touched.error;
    }
  }
  if (state == OutputState::kFailed)
    reporter.fail(error);
  else
    reporter.written(false);
  if (settings.onOutput)
    settings.onOutput({job, state, settings.format, known->frames, known->peakDbfs, error,
                       known->match, known->loudness});
  reporter.finished();
  return true;
}

// A sound that the memory left cannot hold fails alone, instead of ending the batch.
void renderOrReport(const SoundJob& job, const BatchSettings& settings, Writers group,
                    Reporter& reporter) {
  try {
    renderJob(job, settings, group, reporter);
  } catch (const std::bad_alloc&) {
    const std::string error = "cannot render '" + job.audioPath + "': out of memory";
    reporter.fail(error);
    if (settings.onOutput)
      settings.onOutput({job, OutputState::kFailed, settings.format, 0, std::nullopt, error,
                         std::nullopt, std::nullopt});
    reporter.finished();
  }
}

// The level of the loudest sample as the file holds it; nothing for silence.
std::optional<double> peakOf(const ExportedSound& sound) {
  if (!(sound.peak > 0)) return std::nullopt;
  return 20.0 * std::log10(sound.peak);
}

void renderJob(const SoundJob& job, const BatchSettings& settings, Writers group,
               Reporter& reporter) {
  const ExportFormat& format = settings.format;
  // The code goes into a .bsf beside the output and into a FLAC's or Ogg's tags; a WAV carries
  // none, so a plain batch does not make it.
  const bool tagged = carriesTags(format.container);
  const std::string code =
      tagged || !job.codePath.empty() ? encodeSoundCode(job.params) : std::string();
  if (!job.codePath.empty()) {
    const FileResult written =
        writeFile(group, job.codePath, reinterpret_cast<const uint8_t*>(code.data()), code.size());
    if (!written) reporter.fail(written.error);
  }
  // runBatch has taken what the ledger knows to be current.
  OutputLedger* ledger = settings.update && job.audioPath != "-" ? settings.ledger : nullptr;
  PcgRandom random(job.noiseSeed);
  std::vector<float> samples = generateSamples(job.params, random);
  const ExportedSound sound =
      exportSound(std::move(samples), format, tagged ? SoundTags{job.title, code} : SoundTags{},
                  LoudnessRequest{job.loudness, settings.measureLoudness});
  const std::optional<double> peak = peakOf(sound);
  OutputState state = OutputState::kFailed;
  std::optional<FileStamp> stamp;  // the output as this job left it or found it
  std::string error;
  bool recordHeld = false;  // onOutput hears this output from its group, at the commit
  if (sound.bytes.empty()) {
    error = "cannot encode '";
    error += job.audioPath;
    error += "': ";
    error += sound.error;
  } else if (job.audioPath == "-") {
    if (writeStandardOutput(sound.bytes)) {
      state = OutputState::kWritten;
    } else {
      error = "cannot write standard output: ";
      error += std::strerror(errno);
    }
  } else if (FileStamp seen;
             settings.update &&
             audioHolds(settings, job.audioPath, sound.bytes.data(), sound.bytes.size(), &seen)) {
    state = OutputState::kUnchanged;
    stamp = seen;
    if (settings.touch) {
      // Its times change, so the ledger takes the stamp the touch left.
      const FileResult touched = touchAudio(settings, job.audioPath);
      if (!touched) {
        state = OutputState::kFailed;
        error = touched.error;
      }
      stamp = touched.placed;
    }
  } else {
    // A grouped file is put in place only when its group commits: its record waits for that, so
    // that no line says a file is there before it is, nor that one the commit failed was written.
    FileGroup::Committed committed;
    if (settings.onOutput && audioGrouped(group, settings)) {
      recordHeld = true;
      committed = [&settings, held = std::make_shared<const SoundJob>(job), frames = sound.frames,
                   peak, match = sound.match, loudness = sound.loudness](const FileResult& result) {
        settings.onOutput({*held, result ? OutputState::kWritten : OutputState::kFailed,
                           settings.format, frames, peak, result ? std::string() : result.error,
                           match, loudness});
      };
    }
    const FileResult written = writeAudio(group, settings, job.audioPath, sound.bytes.data(),
                                          sound.bytes.size(), std::move(committed));
    if (written)
      state = OutputState::kWritten;
    else
      error = written.error;
    stamp = written.placed;
  }
  if (state == OutputState::kFailed) reporter.fail(error);
  if (state != OutputState::kFailed) reporter.written(state == OutputState::kWritten);
  if (state != OutputState::kFailed && ledger)
    ledger->record(job, format, {sound.frames, peak, sound.match, sound.loudness}, stamp);
  if (settings.onOutput && !recordHeld)
    settings.onOutput({job, state, format, sound.frames, peak, error, sound.match, sound.loudness});
  reporter.finished();
}

}  // namespace

std::string pathInFolder(const std::string& folder, const std::string& baseName,
                         const std::string& extension) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += baseName;
  path += extension;
  return path;
}

const char* engineVersion() {
  return CHIRPEL_VERSION;
}

void Reporter::fail(const std::string& message) {
  say(message, true);
}

void Reporter::failAfterWritten(const std::string& message) {
  say(message, true);
  std::lock_guard lock(mutex_);
  if (written_ > 0) --written_;
}

void Reporter::note(const std::string& message) {
  say(message, false);
}

void Reporter::say(const std::string& message, bool failure) {
  if (!out_) {
    std::lock_guard lock(mutex_);
    if (failure) ++failures_;
    return;
  }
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

void Reporter::pruned(std::size_t removed) {
  std::lock_guard lock(mutex_);
  removed_ = removed;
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
  if (removed_) {
    text += ", ";
    text += std::to_string(*removed_);
    text += " removed";
  }
  return text;
}

void runBatch(JobSource& source, const BatchSettings& settings, Reporter& reporter) {
  std::optional<FileGroup> grouped;
  FileGroup::Placed placed = nullptr;
  if (OutputLedger* ledger = settings.update ? settings.ledger : nullptr)
    placed = [ledger](const std::string& path, const FileStamp& stamp) {
      ledger->placed(path, stamp);
    };
  std::optional<BeneathGroup> groupedBeneath;
  if (settings.groupFiles && reporter.total() != std::optional<std::size_t>(1)) {
    // A group's failures come with its commit, after their outputs were counted as written.
    const auto report = [&reporter](const FileResult& failed) {
      reporter.failAfterWritten(failed.error);
    };
    // Each output's result reported as it is written (--json, the ledger of --update) needs its
    // name looked at first; a plain batch leaves that to the commit.
    const bool lookFirst = settings.onOutput != nullptr || settings.update;
    grouped.emplace(kFilesPerSync, report, placed, lookFirst);
    if (settings.beneath) groupedBeneath.emplace(kFilesPerSync, report, placed);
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

// 4: each entry names its writer, and its peak is the one the file holds; the second line says
// when the ledger was written.
constexpr std::string_view kLedgerTag = "# chirpel-outputs 4\t";
// The second line: when the ledger was written, in nanoseconds since the epoch.
constexpr std::string_view kWrittenTag = "# written ";
// An entry's mark: its output is rendered and compared before it is trusted again.
constexpr std::string_view kCompareTag = "compare";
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

constexpr int64_t kNsPerSecond = 1000000000;

// A measured or matched output's loudness follows its peak in the same field: ";LUFS;DBTP"
// ("?" for each when the file was not measured), then for a matched one ";GAIN;SHORT" (SHORT "-"
// when the peak did not hold it). Older readers take the peak and stop at the first ';'.
// Silence (peak "-") keeps the field as it was and is measured again when asked.
void writeLoudness(const OutputLedger::Known& known, char* field, std::size_t size) {
  if (!known.loudness && !known.match) return;
  std::size_t used = std::strlen(field);
  const auto append = [&](const char* format, auto... values) {
    if (used >= size) return;
    used += std::size_t(std::snprintf(field + used, size - used, format, values...));
  };
  if (known.loudness)
    append(";%.17g;%.17g", known.loudness->lufs, known.loudness->truePeakDbtp);
  else
    append(";?;?");
  if (!known.match) return;
  if (known.match->heldByPeak)
    append(";%.17g;%.17g", known.match->gainDb, known.match->shortLu);
  else
    append(";%.17g;-", known.match->gainDb);
}

void readLoudness(const std::string& field, OutputLedger::Known& known) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t semicolon = field.find(';', at);
    parts.push_back(field.substr(at, semicolon - at));
    if (semicolon == std::string::npos) break;
    at = semicolon + 1;
  }
  if (parts.size() != 3 && parts.size() != 5) return;
  if (parts[1] != "?") {
    Loudness loudness;
    loudness.lufs = std::strtod(parts[1].c_str(), nullptr);
    loudness.truePeakDbtp = std::strtod(parts[2].c_str(), nullptr);
    known.loudness = loudness;
  }
  if (parts.size() != 5) return;
  MatchGain match;
  match.gainDb = std::strtod(parts[3].c_str(), nullptr);
  match.heldByPeak = parts[4] != "-";
  if (match.heldByPeak) match.shortLu = std::strtod(parts[4].c_str(), nullptr);
  known.match = match;
}

// A writer's path within one field of a line: no tab or line end of its own.
std::string escapedField(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '%' || c == '\t' || c == '\n') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", unsigned(static_cast<unsigned char>(c)));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

int64_t nanoseconds(const timespec& time) {
  return int64_t(time.tv_sec) * kNsPerSecond + time.tv_nsec;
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
  if (job.loudness) {
    // Only a matched output's source says so, so that every other entry reads as before.
    char match[96];
    std::snprintf(match, sizeof match, " loudness=%.17g/%.17g/%.17g", job.loudness->targetLufs,
                  job.loudness->ceilingDbtp, job.loudness->offsetLu);
    source += match;
  }
  source += ' ';
  source += version_;
  return source;
}

void OutputLedger::setWriter(const std::string& writer) {
  writer_ = escapedField(writer);
}

bool OutputLedger::stillHolds(const std::string& path, const Entry& entry) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         stampOf(status) == entry.stamp;
}

// As version control does for its index: whole seconds, since the output's file system may keep
// no finer times than that, whatever the cache's does.
bool OutputLedger::racy(const Entry& entry, int64_t writtenNs) {
  return std::max(entry.stamp.mtimeNs, entry.stamp.ctimeNs) / kNsPerSecond >=
         writtenNs / kNsPerSecond;
}

void OutputLedger::load() {
  if (path_.empty()) return;
  const std::optional<std::string> text = readRegularFile(path_, kMaxLedgerSize).text;
  if (!text || !text->starts_with(header_)) return;
  std::string_view rest = std::string_view(*text).substr(header_.size());
  const std::size_t written = rest.find('\n');
  if (!rest.starts_with(kWrittenTag) || written == std::string_view::npos) return;
  const std::string writtenText(rest.substr(kWrittenTag.size(), written - kWrittenTag.size()));
  const int64_t writtenNs = std::strtoll(writtenText.c_str(), nullptr, 10);
  rest.remove_prefix(written + 1);
  std::map<std::string, Entry> entries;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // source, size, mtime, ctime, inode, device, frames, peak, "compare" or "-", writer, then
    // the file name to the end.
    std::string_view fields[11];
    std::size_t count = 0;
    for (; count < 10; ++count) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      fields[count] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    if (count != 10 || line.empty()) continue;
    fields[10] = line;
    Entry entry;
    entry.source = std::string(fields[0]);
    char* stop = nullptr;
    std::vector<std::string> numbers;
    for (std::size_t i = 1; i < 8; ++i) numbers.emplace_back(fields[i]);
    entry.stamp.size = std::strtoull(numbers[0].c_str(), &stop, 10);
    entry.stamp.mtimeNs = std::strtoll(numbers[1].c_str(), &stop, 10);
    entry.stamp.ctimeNs = std::strtoll(numbers[2].c_str(), &stop, 10);
    entry.stamp.inode = std::strtoull(numbers[3].c_str(), &stop, 10);
    entry.stamp.device = std::strtoull(numbers[4].c_str(), &stop, 10);
    entry.known.frames = std::size_t(std::strtoull(numbers[5].c_str(), &stop, 10));
    if (numbers[6] != "-") entry.known.peakDbfs = std::strtod(numbers[6].c_str(), &stop);
    readLoudness(numbers[6], entry.known);
    entry.compare = fields[8] == kCompareTag;
    entry.writer = std::string(fields[9]);
    entries[std::string(fields[10])] = std::move(entry);
  }
  const std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
  writtenNs_ = writtenNs;
}

std::optional<OutputLedger::Known> OutputLedger::current(const SoundJob& job,
                                                         const ExportFormat& format) const {
  const std::string name = fileName(job.audioPath);
  Entry entry;
  int64_t writtenNs = 0;
  {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(name);
    if (found == entries_.end()) return std::nullopt;
    entry = found->second;
    writtenNs = writtenNs_;
  }
  // One another list wrote is compared and recorded again as this one's, so that it is never
  // pruned by the list it no longer belongs to.
  if (entry.compare || entry.writer != writer_ || entry.source != sourceOf(job, format) ||
      racy(entry, writtenNs) || !stillHolds(job.audioPath, entry))
    return std::nullopt;
  return entry.known;
}

void OutputLedger::record(const SoundJob& job, const ExportFormat& format, Known known,
                          std::optional<FileStamp> stamp) {
  Entry entry;
  entry.source = sourceOf(job, format);
  entry.writer = writer_;
  entry.stamp = stamp.value_or(FileStamp{});
  entry.known = known;
  Recorded recorded{job.audioPath, std::move(entry), stamp.has_value()};
  const std::lock_guard lock(mutex_);
  recorded_.push_back(std::move(recorded));
}

void OutputLedger::placed(const std::string& path, const FileStamp& stamp) {
  const std::lock_guard lock(mutex_);
  placed_[path] = stamp;
}

std::vector<std::string> OutputLedger::leftBehind(
    const std::function<bool(const std::string&)>& made) const {
  std::vector<std::string> names;
  if (writer_.empty()) return names;
  const std::lock_guard lock(mutex_);
  for (const auto& [name, entry] : entries_)
    if (entry.writer == writer_ && !made(name)) names.push_back(name);
  return names;
}

bool OutputLedger::unchangedSince(const std::string& name, const struct stat& status) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(name);
  return found != entries_.end() && S_ISREG(status.st_mode) &&
         stampOf(status) == found->second.stamp;
}

void OutputLedger::forget(const std::string& name) {
  const std::lock_guard lock(mutex_);
  forgot_ = entries_.erase(name) > 0 || forgot_;
}

FileResult OutputLedger::save() {
  // Taken before anything is written, from the clock the kernel stamps files with, so that no
  // change made after the ledger is written can carry a time before this one.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const int64_t writtenNs = nanoseconds(now);
  std::map<std::string, Entry> entries;
  bool changed = false;
  bool settled = false;
  {
    const std::lock_guard lock(mutex_);
    // Nothing new: the file says what it said.
    if (recorded_.empty() && !forgot_) return {};
    changed = forgot_;
    forgot_ = false;
    entries = entries_;
    std::set<std::string> seen;  // the names this run wrote or compared
    for (Recorded& recorded : recorded_) {
      if (const auto found = placed_.find(recorded.path);
          !recorded.stamped && found != placed_.end()) {
        recorded.entry.stamp = found->second;
        recorded.stamped = true;
      }
      // An output whose write cannot be vouched for is rendered and compared next time.
      const std::string name = fileName(recorded.path);
      seen.insert(name);
      if (recorded.stamped)
        entries[name] = std::move(recorded.entry);
      else
        entries.erase(name);
    }
    recorded_.clear();
    placed_.clear();
    // An entry seen to hold again, written in the second of the last ledger, is trusted from a
    // ledger written since. One this run did not look at would be trusted unseen under the new
    // time, so it is marked to be rendered and compared when its name comes again; it stays, so
    // that --prune still knows which list wrote it.
    for (auto& [name, entry] : entries) {
      const bool wasRacy = racy(entry, writtenNs_);
      if (wasRacy && !seen.contains(name)) entry.compare = true;
      settled = settled || (wasRacy && !racy(entry, writtenNs));
    }
    changed = changed || entries != entries_;
  }
  if (path_.empty() || (!changed && !settled)) return {};
  std::string text(header_);
  text += kWrittenTag;
  text += std::to_string(writtenNs);
  text += '\n';
  for (const auto& [name, entry] : entries) {
    // An entry that no longer holds costs its line until its name is written again; checking
    // every one here would cost a stat per output on every run.
    char numbers[320];
    char peak[160] = "-";
    if (entry.known.peakDbfs) std::snprintf(peak, sizeof peak, "%.17g", *entry.known.peakDbfs);
    if (entry.known.peakDbfs) writeLoudness(entry.known, peak, sizeof peak);
    std::snprintf(numbers, sizeof numbers, "\t%llu\t%lld\t%lld\t%llu\t%llu\t%zu\t%s\t",
                  static_cast<unsigned long long>(entry.stamp.size),
                  static_cast<long long>(entry.stamp.mtimeNs),
                  static_cast<long long>(entry.stamp.ctimeNs),
                  static_cast<unsigned long long>(entry.stamp.inode),
                  static_cast<unsigned long long>(entry.stamp.device), entry.known.frames, peak);
    text += entry.source;
    text += numbers;
    text += entry.compare ? kCompareTag : "-";
    text += '\t';
    text += entry.writer;
    text += '\t';
    text += name;
    text += '\n';
  }
  {
    const std::lock_guard lock(mutex_);
    entries_ = entries;
  }
  if (const int err = createParentFolders(path_); err != 0) return writeFailure(path_, err);
  // A cache: one a crash leaves old or empty only costs renders, so it is not synced.
  FileResult saved = replaceCacheFile(path_, text);
  if (saved) {
    const std::lock_guard lock(mutex_);
    writtenNs_ = writtenNs;
  }
  return saved;
}

unsigned availableCpus() {
#if defined(__EMSCRIPTEN__)
  // The page has no threads (no cross-origin isolation): one worker, which renders inline.
  return 1;
#endif
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return unsigned(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace chirpel
