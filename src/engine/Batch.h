#pragma once
// The export engine under the window and chirpel-cli: sounds rendered and written on every core,
// in a stream. A
// source hands out one job at a time on the calling thread (reading a code list or drawing
// sounds) and workers render and write them, with a short queue between, so memory stays flat
// however long the batch. Each job names its own noise seed, so the bytes of every file are the
// same whatever the number of workers. A job that fails is one line on standard error and the
// others go on.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Progress.h"
#include "io/AudioExport.h"
#include "io/BeneathFolder.h"
#include "io/Files.h"
#include "synth/SoundParams.h"

namespace chirpel {

// The noise seed of every export that names none: chirpel-cli render's and the window's, so that
// the window's files and the build's are the same bytes and share one ledger.
constexpr uint32_t kDefaultNoiseSeed = 1;

// The program's version, which the ledger records with each output: a new version renders anew.
const char* engineVersion();

// The file the base name and extension (".wav") give in folder.
std::string pathInFolder(const std::string& folder, const std::string& baseName,
                         const std::string& extension);

struct SoundJob {
  std::size_t position = 0;  // in the batch, from 0
  SoundParams params;
  uint32_t noiseSeed = kDefaultNoiseSeed;
  std::string audioPath;  // "-" for standard output
  std::string name;       // the output's base name, for --json
  // The sound's own name, for the TITLE of a FLAC or Ogg file: its list line's, or its .bsf
  // file's stem; empty for a code given alone, which has none.
  std::string title;
  // When not empty, the sound's code (without a line end, as the window's Save writes it) goes
  // to this file as well.
  std::string codePath;
  // When set, the sound is scaled to this loudness (its set's target plus its entry's offset)
  // under the true-peak ceiling, in place of the format's peak level.
  std::optional<LoudnessMatch> loudness;
};

// Failures and progress of one batch, from any thread. Every line goes to standard error (or to
// out, for a test that keeps them; nowhere when out is null, for a window that reads the
// per-output records instead).
class Reporter {
 public:
  Reporter(ProgressSettings progress, std::optional<std::size_t> total, std::FILE* out = stderr)
      : progress_(progress, out), out_(out), total_(total) {}

  // "chirpel-cli: MESSAGE" on a line of its own; the batch will exit 1.
  void fail(const std::string& message);
  // fail, for an output counted as written whose group then failed to put it in place.
  void failAfterWritten(const std::string& message);
  // The same line, for news that is no failure.
  void note(const std::string& message);
  // One input is through, well or not.
  void finished();
  // Takes the progress line away, once the batch is through.
  void close();

  std::size_t failures() const;
  // Outputs written, and outputs left as they were since they held the bytes already.
  void written(bool changed);
  std::size_t writtenCount() const;
  std::size_t unchangedCount() const;
  // "12 sounds: 2 written, 10 unchanged, 0 failed": every input that went neither way failed;
  // with pruned(), ", 1 removed" after it.
  std::string summary() const;
  // Outputs that no input makes any more were removed, this many.
  void pruned(std::size_t removed);
  // How many inputs the batch has, when that is known beforehand.
  std::optional<std::size_t> total() const { return total_; }

 private:
  void say(const std::string& message, bool failure);

  mutable std::mutex mutex_;
  ProgressLine progress_;
  std::FILE* out_;
  std::optional<std::size_t> total_;
  std::size_t done_ = 0;
  std::size_t failures_ = 0;
  std::size_t written_ = 0;
  std::size_t unchanged_ = 0;
  std::optional<std::size_t> removed_;
};

class JobSource {
 public:
  virtual ~JobSource() = default;
  // The next sound to render, or nothing when the batch is through. An input that cannot become a
  // job is reported (fail, then finished) and skipped.
  virtual std::optional<SoundJob> next(Reporter& reporter) = 0;
};

// What became of one output, for --json and --watch.
enum class OutputState { kWritten, kUnchanged, kFailed, kRemoved };
struct OutputRecord {
  const SoundJob& job;
  OutputState state;
  const ExportFormat& format;
  std::size_t frames = 0;          // samples in the file, at its rate
  std::optional<double> peakDbfs;  // the loudest sample's level; nothing for silence
  std::string error;               // for a failure, its line (without the program's name)
  // For a matched job, its gain; for a matched or measured one, what the file holds.
  std::optional<MatchGain> match;
  std::optional<Loudness> loudness;
};

// What the outputs of a folder were last written from, so that --update knows an output is
// current without rendering it again. Kept in the user's cache folder
// ($XDG_CACHE_HOME/chirpel/outputs/, one file per output folder), not beside the outputs, so that
// an asset folder holds only the sounds and version control sees nothing else there. An output
// counts as current only while its file has the size, modification and change times, inode and
// device recorded with it, and the same source: the code, the noise seed, the format and the
// program's version. What is recorded is what the write left (or the comparison saw), taken from
// its own descriptor, never a later look at the path. Anything else (a file touched by hand,
// another program's write, a ledger that is missing or cannot be read, no cache folder at all)
// renders the sound and compares its bytes. So does an entry whose times are not whole seconds
// older than the ledger's own write: on a file system that keeps whole seconds, an edit in the
// second of its write would leave the times as recorded. Such an entry is trusted once a ledger
// written a second later has seen it hold; a ledger written without looking at it drops it.
class OutputLedger {
 public:
  struct Known {
    std::size_t frames = 0;
    std::optional<double> peakDbfs;
    std::optional<MatchGain> match;
    std::optional<Loudness> loudness;
  };

  // The ledger of the outputs in folder, which exists; its file in the cache folder named by
  // XDG_CACHE_HOME, or else HOME/.cache (each only when absolute).
  OutputLedger(std::string folder, std::string version);
  OutputLedger(std::string folder, std::string version, const char* xdgCacheHome, const char* home);
  // Who writes this run's outputs: the real path of the list they come from, so that --prune
  // removes only what that list wrote. Empty (the default) for outputs of no list.
  void setWriter(const std::string& writer);
  // Reads the folder's ledger; a missing or unreadable one is an empty ledger.
  void load();
  // What the ledger knows of the output at path when it is current for this job and format.
  std::optional<Known> current(const SoundJob& job, const ExportFormat& format) const;
  // The output at path now holds this job's sound, in this format, and stamp is how the write or
  // the comparison found it; a file of a group is stamped by placed() once it is in place. An
  // output without a stamp is left out of the ledger.
  void record(const SoundJob& job, const ExportFormat& format, Known known,
              std::optional<FileStamp> stamp);
  void placed(const std::string& path, const FileStamp& stamp);
  // The file names this ledger's writer wrote, and that are not among made.
  std::vector<std::string> leftBehind(const std::function<bool(const std::string&)>& made) const;
  // Whether the file name's status is the one recorded when it was written.
  bool unchangedSince(const std::string& name, const struct stat& status) const;
  // The file name is gone: its entry goes at the next save.
  void forget(const std::string& name);
  // Writes the ledger: what was recorded, and the rest as it was. Nothing is written when that
  // changes nothing, unless a second has passed since an entry that could not be trusted yet.
  FileResult save();

  // The ledger's path; empty when there is no cache folder to keep it in.
  const std::string& path() const { return path_; }

 private:
  struct Entry {
    std::string source;
    std::string writer;  // escaped, as writer_
    FileStamp stamp;
    Known known;
    // Racy when a ledger was written without this output being looked at: never trusted unseen.
    bool compare = false;

    bool operator==(const Entry& other) const {
      return source == other.source && writer == other.writer && stamp == other.stamp &&
             known.frames == other.known.frames && known.peakDbfs == other.known.peakDbfs &&
             known.match == other.known.match && known.loudness == other.known.loudness &&
             compare == other.compare;
    }
  };
  std::string sourceOf(const SoundJob& job, const ExportFormat& format) const;
  static bool stillHolds(const std::string& path, const Entry& entry);
  // Whether the entry's times fall in or after the second the ledger was written in.
  static bool racy(const Entry& entry, int64_t writtenNs);

  std::string folder_;
  std::string version_;
  std::string header_;  // names the folder by its real path, so a ledger never serves another
  // The text of the one format a batch uses, worked out once rather than for every sound.
  mutable std::optional<std::pair<ExportFormat, std::string>> formatText_;
  std::string path_;
  std::string writer_;
  bool forgot_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by file name
  int64_t writtenNs_ = 0;                 // when the ledger read was written
  struct Recorded {
    std::string path;
    Entry entry;
    bool stamped = false;
  };
  std::vector<Recorded> recorded_;
  std::map<std::string, FileStamp> placed_;  // by path: a group's files as they were put in place
};

struct BatchSettings {
  unsigned jobs = 1;
  ExportFormat format;
  // Whether the files of a batch of more than one are made durable in groups (see FileGroup).
  // A source that waits on its input leaves this off: in a group, a file is put in place only
  // with the rest of its group, which may be a long time coming.
  bool groupFiles = true;
  // Only the outputs whose bytes change are written; a file that holds them already is left
  // untouched, its modification time included.
  bool update = false;
  // With update: the outputs known to be current, which are not even rendered.
  OutputLedger* ledger = nullptr;
  // Every output's loudness and true peak is measured on what is written (for --json).
  bool measureLoudness = false;
  // With update: an output left as it was gets its modification time set to now, so that a
  // build tool that compares times sees every output made after the list.
  bool touch = false;
  // When set, every audio file goes into this folder under its file name, kept beneath the
  // folder's base (the set's folder): a link out of it is refused, not followed.
  const BeneathFolder* beneath = nullptr;
  // Hears of every output, from the worker that made it.
  std::function<void(const OutputRecord&)> onOutput = nullptr;
};

// Renders and writes every job of source on settings.jobs workers; returns when all are written.
// Files are replaced whole or not at all. When the system will not start as many workers as
// asked, the batch runs on those it started (on the calling thread when none), and says so once.
void runBatch(JobSource& source, const BatchSettings& settings, Reporter& reporter);

// The CPUs this process may run on: the default number of workers.
unsigned availableCpus();

}  // namespace chirpel
