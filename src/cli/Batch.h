#pragma once
// The batch machinery of chirpel-cli: sounds rendered and written on every core, in a stream. A
// source hands out one job at a time on the calling thread (reading a code list or drawing
// sounds) and workers render and write them, with a short queue between, so memory stays flat
// however long the batch. Each job names its own noise seed, so the bytes of every file are the
// same whatever the number of workers. A job that fails is one line on standard error and the
// others go on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cli/Progress.h"
#include "io/AudioExport.h"
#include "synth/SoundParams.h"

namespace chirpel {

struct SoundJob {
  std::size_t position = 0;  // in the batch, from 0
  SoundParams params;
  uint32_t noiseSeed = 1;
  std::string audioPath;  // "-" for standard output
  std::string name;       // the output's base name, for --json
  // When not empty, the sound's code (without a line end, as the window's Save writes it) goes
  // to this file as well.
  std::string codePath;
};

// Failures and progress of one batch, from any thread. Every line goes to standard error (or to
// out, for a test that keeps them).
class Reporter {
 public:
  Reporter(ProgressSettings progress, std::optional<std::size_t> total, std::FILE* out = stderr)
      : progress_(progress, out), out_(out), total_(total) {}

  // "chirpel-cli: MESSAGE" on a line of its own; the batch will exit 1.
  void fail(const std::string& message);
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
  // "12 sounds: 2 written, 10 unchanged, 0 failed": every input that went neither way failed.
  std::string summary() const;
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
};

class JobSource {
 public:
  virtual ~JobSource() = default;
  // The next sound to render, or nothing when the batch is through. An input that cannot become a
  // job is reported (fail, then finished) and skipped.
  virtual std::optional<SoundJob> next(Reporter& reporter) = 0;
};

// What became of one output, for --json and --watch.
enum class OutputState { kWritten, kUnchanged, kFailed };
struct OutputRecord {
  const SoundJob& job;
  OutputState state;
  const ExportFormat& format;
  std::size_t frames = 0;          // samples in the file, at its rate
  std::optional<double> peakDbfs;  // the loudest sample's level; nothing for silence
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
