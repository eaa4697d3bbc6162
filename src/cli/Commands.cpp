#include "cli/Commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "cli/CodeInput.h"
#include "cli/DesignStream.h"
#include "cli/ExitStatus.h"
#include "cli/Records.h"
#include "cli/RenderJobs.h"
#include "cli/SetCommand.h"
#include "cli/Text.h"
#include "cli/Watch.h"
#include "design/Designs.h"
#include "engine/Batch.h"
#include "engine/SetExport.h"
#include "io/AudioExport.h"
#include "io/Files.h"
#include "io/HistoryFile.h"
#include "io/Paths.h"
#include "io/SoundCode.h"
#include "platform/SystemClock.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"

namespace chirpel {

namespace {

// Passes exitCode straight through, so that a caller can report and leave in one statement: return
// complain(...).
int complain(const std::string& message, int exitCode) {
  std::cerr << "chirpel-cli: " << message << "\n";
  return exitCode;
}

int complain(const Refusal& refusal) {
  return complain(refusal.message, refusal.exitCode);
}

// stat follows symbolic links, so a link to a folder counts as one. A path that does not exist, or
// cannot be examined, gives false, and runRender then takes -o as the name of a file to create.
bool isFolder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string quoted(std::string_view text) {
  std::string q = "'";
  q += text;
  q += "'";
  return q;
}

// The option that sets each part of the format, to word its problems.
constexpr auto kFormatOptions = std::to_array<std::pair<FormatField, std::string_view>>({
    {FormatField::kContainer, "--format"},
    {FormatField::kSampleFormat, "--bits"},
    {FormatField::kRate, "--rate"},
    {FormatField::kPeak, "--peak"},
    {FormatField::kFade, "--fade"},
});

// Looks the problem's field up in kFormatOptions, so that the message names the option the user
// typed. A field without a row there would leave the option's name empty, so a new FormatField
// that checkExportFormat can complain of needs a row too.
std::string optionProblem(const FormatProblem& problem) {
  std::string_view option;
  for (const auto& [field, name] : kFormatOptions)
    if (field == problem.field) option = name;
  return concat({option, " ", problem.value, " ", problem.complaint});
}

// The format the options ask for. path, when not empty, is the one output file: its extension
// picks the container unless --format does, and must not contradict it.
std::optional<Refusal> exportFormatFor(const FormatOptions& options, const std::string& path,
                                       ExportFormat& format) {
  // The fallback for a path without an extension, for standard output and for a folder. A --format
  // or a recognised extension below replaces it.
  format.container = Container::kWav;
  if (options.format) {
    const std::optional<Container> named = containerNamed(*options.format);
    if (!named)
      return Refusal{concat({"--format ", *options.format, ": one of ", containerNames()})};
    format.container = *named;
  }
  if (!path.empty()) {
    if (const std::optional<Container> fromPath = containerForPath(path)) {
      // Both may be given as long as they agree. Here format.container still holds what --format
      // named, so it has to be compared before the next assignment overwrites it.
      if (options.format && *fromPath != format.container)
        return Refusal{concat({"--format ", *options.format, " does not match ", quoted(path)})};
      format.container = *fromPath;
    } else if (!options.format && !fileExtension(path).empty()) {
      // Reached only when nothing else settles the container: an unrecognised extension is refused
      // without --format, but accepted as part of the name with it. A name with no extension at
      // all passes and stays WAV.
      std::vector<std::string> extensions;
      for (const Container container : allContainers())
        extensions.emplace_back(extensionOf(container));
      return Refusal{concat({quoted(path), ": unknown extension; name it ", inWords(extensions),
                             ", or give --format"})};
    }
  }
  if (options.rate) {
    const double rate = *options.rate;
    // This also refuses NaN, which compares unequal to everything, its own floor included.
    // Infinity equals its floor and gets past here, to be caught by the next test.
    if (rate != std::floor(rate)) return Refusal{"--rate needs a whole number of hertz"};
    // Has to come before the cast below, since converting a double that int cannot hold is
    // undefined behaviour. Rates that fit an int but are still unsuitable, such as a negative one,
    // are left to checkExportFormat.
    if (!(rate >= double(INT_MIN) && rate <= double(INT_MAX))) {
      char shown[64];
      std::snprintf(shown, sizeof shown, "--rate %.0f is outside %d to %d", rate,
                    ExportFormat::kMinRate, ExportFormat::kMaxRate);
      return Refusal{shown};
    }
    format.rate = int(rate);
  }
  if (options.bits) {
    format.sampleFormat = sampleFormatNamed(*options.bits);
    if (!format.sampleFormat)
      return Refusal{concat({"--bits ", *options.bits, ": one of ", sampleFormatNames()})};
  }
  // The peak is copied even when the option was not given, so its absence carries over into the
  // format. The fade is different: without --fade the format keeps the value it was constructed
  // with.
  format.peakDbfs = options.peakDbfs;
  if (options.fadeMs) format.fadeMs = *options.fadeMs;
  // Runs last, once every part is filled in, so that it judges the finished format rather than one
  // option at a time.
  if (const std::optional<FormatProblem> problem = checkExportFormat(format))
    return Refusal{optionProblem(*problem)};
  return std::nullopt;
}

// The loudness match the options ask for, if any. It takes the place of the peak level, so the
// two are not given together, and a ceiling alone would hold nothing.
std::optional<Refusal> loudnessFor(const FormatOptions& options,
                                   std::optional<LoudnessMatch>& match) {
  match.reset();
  if (options.truePeakDbtp && !options.loudnessLufs)
    return Refusal{"--true-peak needs --loudness: it is the ceiling of a loudness match"};
  if (!options.loudnessLufs) return std::nullopt;
  if (options.peakDbfs)
    return Refusal{"--peak and --loudness both set the level; give one of them"};
  if (std::string problem = loudnessSettingProblem(options.loudnessLufs, options.truePeakDbtp);
      !problem.empty())
    return Refusal{problem};
  match = LoudnessMatch{*options.loudnessLufs,
                        options.truePeakDbtp.value_or(kDefaultTruePeakCeilingDbtp), 0.0};
  return std::nullopt;
}

// Gives every job of a source the match, unless it has one of its own.
class MatchedJobs final : public JobSource {
 public:
  MatchedJobs(JobSource& source, std::optional<LoudnessMatch> match)
      : source_(source), match_(match) {}
  std::optional<SoundJob> next(Reporter& reporter) override {
    std::optional<SoundJob> job = source_.next(reporter);
    if (job && !job->loudness) job->loudness = match_;
    return job;
  }

 private:
  JobSource& source_;
  std::optional<LoudnessMatch> match_;
};

void matchJobs(std::vector<SoundJob>& jobs, const std::optional<LoudnessMatch>& match) {
  if (!match) return;
  for (SoundJob& job : jobs)
    if (!job.loudness) job.loudness = match;
}

// Leaves the worker count in jobs, which is untouched when the option is refused. The cap is
// applied while the number is still a long long, so a huge request cannot wrap around in the
// narrowing to unsigned: 5000000000 becomes 4096.
std::optional<Refusal> workersFor(const BatchOptions& options, unsigned& jobs) {
  if (options.jobs && *options.jobs < 1)
    return Refusal{concat({"--jobs must be at least 1, not ", std::to_string(*options.jobs)})};
  // Past a few thousand, more workers would only be more threads waiting on the disk.
  jobs = options.jobs ? unsigned(std::min<long long>(*options.jobs, 4096)) : availableCpus();
  return std::nullopt;
}

// No more workers than there are sounds, and never fewer than one: 8 jobs for 3 sounds give 3, and
// 8 jobs for an empty batch give 1.
unsigned atMost(unsigned jobs, std::size_t total) {
  return unsigned(std::max<std::size_t>(1, std::min<std::size_t>(jobs, total)));
}

// A single failed input or output is enough for a failing status, however many others were
// written.
int batchStatus(const Reporter& reporter) {
  return reporter.failures() == 0 ? kExitOk : kExitIo;
}

// One input: the code text of the file or of --code, checked unless lenient.
CodeRead readOne(const CodeSource& source, std::string_view severalHint = {}) {
  // The equality holds when both a code and files are given, or when neither is. The second test
  // refuses several files, so that files[0] below is known to exist and to be the only one.
  if (source.code.has_value() == !source.files.empty() || source.files.size() > 1)
    return {std::nullopt, "give either FILE or --code CODE", kExitUsage};
  if (source.code) return codeFromText(*source.code, "--code", source.lenient);
  return codeFromFile(source.files[0], source.lenient, severalHint);
}

// The one job of a single render, already read.
class OneJob final : public JobSource {
 public:
  // Hands out its job on the first call of next and nothing on later ones, which is how runBatch
  // learns that the batch is through.
  explicit OneJob(SoundJob job) : job_(std::move(job)) {}
  std::optional<SoundJob> next(Reporter&) override {
    std::optional<SoundJob> job = std::move(job_);
    // Moving from an optional leaves it engaged, with a moved-from job inside. Without the reset,
    // next would go on handing out that hollow job and the batch would not end.
    job_.reset();
    return job;
  }

 private:
  std::optional<SoundJob> job_;
};

// Tells whether the user asked for any part of the format. planSet uses it to choose between the
// options' format and the one in the set's export line.
bool anyFormatOption(const FormatOptions& options) {
  return options.format || options.rate || options.bits || options.peakDbfs || options.fadeMs;
}

// --json's lines and --update's counts, from any worker.
std::function<void(const OutputRecord&)> outputPrinter(const RenderOptions& options) {
  // Without --json the returned function is empty, so it must be tested before it is called.
  if (!options.json) return {};
  // The lock is shared because the returned function outlives this call and std::function copies
  // what it holds; every copy then still locks the same mutex.
  auto mutex = std::make_shared<std::mutex>();
  return [mutex](const OutputRecord& record) {
    // The line is built before the lock is taken, so workers wait for each other only while
    // writing. Writing and flushing under one lock keeps lines whole, and a program reading the
    // pipe sees each output as it is reported.
    const std::string line = outputJson(record);
    const std::lock_guard lock(*mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
}

// --json's lines, and a note for each sound its true-peak ceiling held under the loudness.
std::function<void(const OutputRecord&)> matchedPrinter(const RenderOptions& options,
                                                        Reporter& reporter) {
  std::function<void(const OutputRecord&)> printer = outputPrinter(options);
  if (options.batch.quiet) return printer;
  return [printer, &reporter](const OutputRecord& record) {
    if (record.state != OutputState::kFailed && record.match && record.match->heldByPeak)
      reporter.note(concat({record.job.name, ": ", heldText(*record.match)}));
    if (printer) printer(record);
  };
}

// Quiet says nothing of a batch that went well; a failure's count still follows its lines.
int finishBatch(const RenderOptions& options, Reporter& reporter) {
  reporter.close();
  if (options.update && (!options.batch.quiet || reporter.failures() != 0))
    std::cerr << "chirpel-cli: " << reporter.summary() << "\n";
  return batchStatus(reporter);
}

// A set's outputs: into -o, or else the folder its export line names; in the format options ask
// for, or else (without -o) the one the export line names. A folder named with -o is the user's,
// and the line's format was chosen for the line's folder, not for it. Bad lines are reported by
// number; they stop the render unless lenient (a watch goes on without them).
std::optional<Refusal> planSet(const RenderOptions& options, const ExportFormat& optionsFormat,
                               RenderPlan& plan, bool goOn) {
  const std::string& path = *options.codes;
  SetRead read = readSetFile(path);
  if (!read.set) return Refusal{read.error, kExitIo};
  const SoundSet& set = *read.set;
  const bool lenient = options.source.lenient || goOn;
  for (const SetProblem& problem : set.problems())
    std::cerr << "chirpel-cli: " << problemLine(path, problem) << (lenient ? " (skipped)" : "")
              << "\n";
  if (!set.problems().empty() && !lenient)
    return Refusal{concat({quoted(path), ": ", std::to_string(set.problems().size()),
                           set.problems().size() == 1 ? " bad line" : " bad lines",
                           "; --lenient renders the rest"}),
                   kExitIo};
  plan.skipped = set.problems().size();
  {
    std::vector<SetEntry> entries;
    for (std::size_t i = 0; i < set.size(); ++i) entries.push_back(set[i]);
    if (const std::string why = whyNotVariationNames(entries); !why.empty())
      return Refusal{concat({quoted(path), ": ", why}), kExitIo};
  }
  const std::optional<SetExport>& settings = set.exportSettings();
  if (options.outputGiven) {
    plan.folder = options.output;
  } else if (settings) {
    ExportFolderWithin within = exportFolderWithin(path, *settings);
    if (!within.why.empty()) return Refusal{within.why, kExitIo};
    plan.base = std::move(within.base);
    plan.fromBase = std::move(within.within);
    plan.folder = exportFolderOf(path, *settings);
  } else {
    return Refusal{concat(
        {"-o is required: ", quoted(path), " has no #chirpel-export line to name its folder"})};
  }
  plan.format = options.outputGiven || anyFormatOption(options.format) || !settings
                    ? optionsFormat
                    : settings->format;
  // The set's loudness is chosen for its sounds, not for a folder, so it holds with -o too;
  // --loudness takes its place, and --peak asks for the peak level instead. Each entry's job
  // takes it with the entry's own offset, and its variations match the entry.
  std::optional<LoudnessMatch> match;
  if (std::optional<Refusal> bad = loudnessFor(options.format, match)) return bad;
  if (!match && !options.format.peakDbfs && settings) match = settings->loudnessMatch();
  plan.jobs = setJobs(
      set, {plan.folder, std::string(extensionOf(plan.format.container)), options.seed, false},
      plan.format, match);
  return std::nullopt;
}

// A plain code list, read through as a watch reads it.
bool planList(const RenderOptions& options, const ExportFormat& format, RenderPlan& plan) {
  plan.folder = options.output;
  plan.format = format;
  Refusal refusal;
  std::unique_ptr<CodeListJobs> list =
      CodeListJobs::open(*options.codes,
                         {options.output, std::string(extensionOf(format.container)), options.seed,
                          options.source.lenient},
                         refusal);
  if (!list) {
    complain(refusal);
    return false;
  }
  Reporter reporter(ProgressSettings{}, list->count());
  while (std::optional<SoundJob> job = list->next(reporter)) {
    job->name = fileStem(job->audioPath);
    plan.jobs.push_back(std::move(*job));
  }
  std::optional<LoudnessMatch> match;
  if (std::optional<Refusal> bad = loudnessFor(options.format, match)) {
    complain(*bad);
    return false;
  }
  matchJobs(plan.jobs, match);
  return true;
}

int watchRender(const RenderOptions& options, const ExportFormat& format, unsigned jobs) {
  if (!options.codes || *options.codes == "-")
    return complain("--watch needs --codes FILE: a set or code list to watch", kExitUsage);
  WatchSettings watch;
  watch.list = *options.codes;
  watch.version = engineVersion();
  watch.jobs = jobs;
  watch.quiet = options.batch.quiet;
  watch.json = options.json;
  if (isSetPath(*options.codes)) {
    watch.read = [&options, format](RenderPlan& plan) {
      if (std::optional<Refusal> bad = planSet(options, format, plan, true)) {
        complain(*bad);
        return false;
      }
      return true;
    };
  } else {
    if (!options.outputGiven) return complain("-o is required", kExitUsage);
    watch.read = [&options, format](RenderPlan& plan) { return planList(options, format, plan); };
  }
  return watchList(watch);
}

// Hands out source's jobs, keeping the file name of each: the outputs this run makes.
class MadeNames final : public JobSource {
 public:
  explicit MadeNames(JobSource& source) : source_(source) {}
  std::optional<SoundJob> next(Reporter& reporter) override {
    std::optional<SoundJob> job = source_.next(reporter);
    if (job) names_.insert(fileName(job->audioPath));
    return job;
  }
  bool has(const std::string& name) const { return names_.count(name) != 0; }

 private:
  JobSource& source_;
  std::unordered_set<std::string> names_;
};

// Removes path when it is a regular file (not a link to one) that mayGo accepts.
bool removeIf(const std::string& path, const std::function<bool(const struct stat&)>& mayGo,
              FileResult& failed) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || !mayGo(status))
    return false;
  if (::unlink(path.c_str()) == 0) return true;
  failed.ok = false;
  failed.errorNumber = errno;
  failed.reason = std::strerror(errno);
  return false;
}

// --prune: the outputs that the ledger says this list wrote, that none of its lines makes now,
// and that are as they were written. A run that failed, or left bad lines out, removes nothing:
// the sound of a line that could not be read may be one of them.
void pruneOutputs(const RenderOptions& options, const MadeNames& made, const std::string& folder,
                  const BeneathFolder* beneath, const ExportFormat& format, OutputLedger& ledger,
                  std::size_t skipped, Reporter& reporter) {
  if (reporter.failures() != 0 || skipped != 0) {
    reporter.note(skipped != 0 ? "--prune removed nothing, since lines were left out"
                               : "--prune removed nothing, since the render failed");
    return;
  }
  const std::function<void(const OutputRecord&)> printer = outputPrinter(options);
  std::size_t removed = 0;
  for (const std::string& name :
       ledger.leftBehind([&made](const std::string& n) { return made.has(n); })) {
    // A name in the cache that is no plain file name is not ours.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      continue;
    const std::string path = pathInFolder(folder, name, "");
    const auto mayGo = [&ledger, &name](const struct stat& status) {
      return ledger.unchangedSince(name, status);
    };
    FileResult failed;
    const bool gone =
        beneath ? beneath->removeIf(name, mayGo, failed) : removeIf(path, mayGo, failed);
    SoundJob job;
    job.audioPath = path;
    job.name = fileStem(path);
    std::string error;
    if (!failed) {
      error = concat({"cannot remove ", quoted(path), ": ", failed.reason});
      reporter.fail(error);
    } else if (!gone) {
      continue;
    } else {
      ++removed;
      ledger.forget(name);
      if (!options.batch.quiet) reporter.note(concat({"removed ", quoted(path)}));
    }
    if (printer)
      printer({job, gone ? OutputState::kRemoved : OutputState::kFailed, format, 0, std::nullopt,
               error, std::nullopt, std::nullopt});
  }
  reporter.pruned(removed);
}

// The real path of the list a run renders, which names it in the ledger; empty for none.
std::string writerOf(const RenderOptions& options) {
  if (!options.codes || *options.codes == "-") return {};
  char* real = ::realpath(options.codes->c_str(), nullptr);
  const std::string path = real ? real : "";
  std::free(real);
  return path;
}

int renderIntoFolder(const RenderOptions& options, const ExportFormat& format, unsigned jobs) {
  if (options.watch) return watchRender(options, format, jobs);
  RenderInto into{options.output, std::string(extensionOf(format.container)), options.seed,
                  options.source.lenient};
  std::unique_ptr<JobSource> source;
  std::optional<std::size_t> total = options.source.files.size();
  bool groupFiles = true;
  std::string folder = options.output;
  std::string base, fromBase;
  ExportFormat used = format;
  std::size_t skipped = 0;
  if (options.codes && isSetPath(*options.codes)) {
    RenderPlan plan;
    if (std::optional<Refusal> bad = planSet(options, format, plan, false)) return complain(*bad);
    total = plan.jobs.size();
    folder = plan.folder;
    base = plan.base;
    fromBase = plan.fromBase;
    used = plan.format;
    skipped = plan.skipped;
    source = std::make_unique<ListedJobs>(std::move(plan.jobs));
  } else if (!options.outputGiven) {
    return complain("-o is required", kExitUsage);
  } else if (options.codes) {
    Refusal refusal;
    std::unique_ptr<CodeListJobs> list = CodeListJobs::open(*options.codes, into, refusal);
    if (!list) return complain(refusal);
    total = list->count();
    // A list read as it comes puts each file in place at once, while the rest is still coming.
    groupFiles = !list->streamed();
    source = std::move(list);
  } else {
    if (std::optional<Refusal> bad = FileJobs::check(options.source.files, into))
      return complain(*bad);
    source = std::make_unique<FileJobs>(options.source.files, into);
  }
  std::optional<BeneathFolder> beneath;
  if (std::optional<Refusal> bad =
          base.empty() ? makeFolder(folder) : makeFolderBeneath(base, fromBase, folder, beneath))
    return complain(*bad);
  Reporter reporter(ProgressSettings::forStandardError(options.batch.quiet), total);
  BatchSettings settings{total ? atMost(jobs, *total) : jobs, used, groupFiles};
  settings.beneath = beneath ? &*beneath : nullptr;
  settings.update = options.update;
  settings.touch = options.touch;
  settings.onOutput = matchedPrinter(options, reporter);
  settings.measureLoudness = options.json;
  std::optional<LoudnessMatch> match;
  if (std::optional<Refusal> bad = loudnessFor(options.format, match)) return complain(*bad);
  MatchedJobs matched(*source, match);
  std::optional<OutputLedger> ledger;
  if (options.update) {
    ledger.emplace(folder, engineVersion());
    ledger->setWriter(writerOf(options));
    ledger->load();
    settings.ledger = &*ledger;
  }
  // Only a prune keeps the names: a list of any length otherwise runs in the same memory.
  MadeNames made(matched);
  runBatch(options.prune ? made : static_cast<JobSource&>(matched), settings, reporter);
  if (ledger && options.prune)
    pruneOutputs(options, made, folder, settings.beneath, used, *ledger, skipped, reporter);
  if (ledger) {
    // Without it the next --update renders every sound again, which is slower but no failure.
    if (const FileResult saved = ledger->save(); !saved) reporter.note(saved.error);
  }
  return finishBatch(options, reporter);
}

// Draws and prints one sound at a time, so a large count takes no extra memory, and stops at the
// first failed write. The result of finish counts too, since a write can fail as late as the final
// flush.
bool printAll(DesignStream& stream, long long count, CodePrinter& printer) {
  for (long long i = 0; i < count; ++i)
    if (!printer.print(stream.next())) return false;
  return printer.finish();
}

// How the variants of a drawing command are written, once the options are checked.
struct DrawPlan {
  ExportFormat format;
  unsigned jobs = 1;
  std::optional<LoudnessMatch> loudness;
};

// Usage errors of the drawing commands, found before anything is drawn or written.
std::optional<Refusal> checkDraws(const DrawOptions& options, DrawPlan& plan) {
  if (options.count < 1)
    return Refusal{concat({"--count must be at least 1, not ", std::to_string(options.count)})};
  if (!options.output) return std::nullopt;
  if (options.output->empty() || *options.output == "-")
    return Refusal{"-o takes the folder to write the sounds into"};
  if (std::optional<Refusal> bad = exportFormatFor(options.format, {}, plan.format)) return bad;
  if (options.matchInput) {
    // The ceiling holds the match to the input as it holds --loudness.
    if (options.format.loudnessLufs)
      return Refusal{"--match and --loudness both set the loudness; give one of them"};
    if (options.format.peakDbfs)
      return Refusal{"--peak and --match both set the level; give one of them"};
    if (std::string problem = loudnessSettingProblem(std::nullopt, options.format.truePeakDbtp);
        !problem.empty())
      return Refusal{problem};
  } else if (std::optional<Refusal> bad = loudnessFor(options.format, plan.loudness)) {
    return bad;
  }
  return workersFor(options.batch, plan.jobs);
}

// Prints count sounds of the stream, and with -o writes each as a code and an audio file.
int runDraws(const DrawOptions& options, const DrawPlan& plan, uint32_t seed, DesignStream stream,
             const std::string& name) {
  CodePrinter printer(stdout, options.json);
  if (!options.output) {
    if (printAll(stream, options.count, printer)) return kExitOk;
    return complain("cannot write standard output: " + printer.error(), kExitIo);
  }
  if (std::optional<Refusal> bad = makeFolder(*options.output)) return complain(*bad);
  const std::size_t total = std::size_t(options.count);
  DesignJobs source(std::move(stream), uint64_t(options.count), *options.output, name, seed,
                    std::string(extensionOf(plan.format.container)),
                    [&printer](const SoundParams& params) { return printer.print(params); });
  // Codes printed on the same terminal would run through the progress line; they show the
  // progress themselves.
  const bool quiet = options.batch.quiet || ::isatty(STDOUT_FILENO) == 1;
  Reporter reporter(ProgressSettings::forStandardError(quiet), total);
  MatchedJobs matched(source, plan.loudness);
  runBatch(matched, {atMost(plan.jobs, total), plan.format}, reporter);
  reporter.close();
  if (!printer.finish() || !printer.error().empty())
    return complain("cannot write standard output: " + printer.error(), kExitIo);
  return batchStatus(reporter);
}

}  // namespace

std::string commandNames() {
  std::string names;
  for (const CommandInfo& command : kCommands) {
    if (!names.empty()) names += ' ';
    names += command.name;
  }
  return names;
}

// Indents every line by two spaces and ends each with a newline, whether or not the text did: both
// "a\nb" and "a\nb\n" give "  a\n  b\n". Empty text gives nothing.
std::string indentedExamples(std::string_view examples) {
  std::string lines;
  while (!examples.empty()) {
    const std::size_t end = examples.find('\n');
    lines += "  ";
    lines += examples.substr(0, end);
    lines += '\n';
    examples = end == std::string_view::npos ? std::string_view() : examples.substr(end + 1);
  }
  return lines;
}

std::string helpFooter() {
  std::string footer = "Examples:\n";
  for (const CommandInfo& command : kCommands) footer += indentedExamples(command.examples);
  footer +=
      "\nExit status:\n"
      "  0  success\n"
      "  1  an input could not be read or is not a sound code, or an output could not be "
      "written\n"
      "  2  usage error: nothing was written\n";
  return footer;
}

// The flush is part of the test, because fwrite may do no more than fill the buffer; a full disk
// or a closed pipe then shows up only when the buffer is written out.
int printStandardOutput(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return kExitOk;
  return complain(concat({"cannot write standard output: ", std::strerror(errno)}), kExitIo);
}

std::string presetNames() {
  std::string names;
  for (const Preset& preset : kPresets) {
    if (!names.empty()) names += ' ';
    names += preset.name;
  }
  return names;
}

int runRender(const RenderOptions& options) {
  const CodeSource& source = options.source;
  const int kinds =
      int(!source.files.empty()) + int(source.code.has_value()) + int(options.codes.has_value());
  if (kinds != 1) return complain("give FILE..., --code CODE or --codes FILE", kExitUsage);
  // Only a set's export line can stand in for -o.
  const bool fromSet = options.codes && isSetPath(*options.codes);
  if (!options.outputGiven && !fromSet) return complain("--output is required", kExitUsage);
  // An empty path would make the render write no file at all and still succeed.
  if (options.outputGiven && options.output.empty())
    return complain("--output needs a file name", kExitUsage);
  if (options.watch && !options.codes)
    return complain("--watch needs --codes FILE: a set or code list to watch", kExitUsage);
  if (options.prune && (!options.codes || *options.codes == "-"))
    return complain("--prune needs --codes FILE: the list whose outputs it keeps", kExitUsage);
  if (options.json && options.output == "-")
    return complain("--json prints on standard output, which -o - writes the sound to", kExitUsage);
  unsigned jobs = 1;
  if (std::optional<Refusal> bad = workersFor(options.batch, jobs)) return complain(*bad);

  const bool toFolder =
      options.codes || source.files.size() > 1 ||
      (!options.output.empty() && options.output.back() == '/') ||
      (source.files.size() == 1 && source.files[0] != "-" && isFolder(options.output));
  if (toFolder && options.output == "-")
    return complain("-o - writes one sound; give -o FOLDER/ for several", kExitUsage);
  if (toFolder && source.code)
    return complain("--code has no name to write into a folder under; give -o FILE", kExitUsage);
  ExportFormat format;
  const std::string single = toFolder || options.output == "-" ? std::string() : options.output;
  if (std::optional<Refusal> bad = exportFormatFor(options.format, single, format))
    return complain(*bad);
  std::optional<LoudnessMatch> checked;
  if (std::optional<Refusal> bad = loudnessFor(options.format, checked)) return complain(*bad);
  if (toFolder) return renderIntoFolder(options, format, jobs);

  const CodeRead read = readOne(source, "use --codes - to render one sound per line");
  if (!read) return complain(read.error, read.exitCode);
  SoundJob job;
  job.params = decodeSoundCode(*read.code);
  job.noiseSeed = options.seed;
  job.audioPath = options.output;
  job.name = fileStem(options.output);
  if (!source.files.empty() && source.files[0] != "-") job.title = fileStem(source.files[0]);
  if (std::optional<Refusal> bad = loudnessFor(options.format, job.loudness)) return complain(*bad);
  OneJob one(std::move(job));
  Reporter reporter(ProgressSettings{}, 1);
  BatchSettings settings{1, format};
  settings.update = options.update;
  settings.touch = options.touch;
  settings.onOutput = matchedPrinter(options, reporter);
  settings.measureLoudness = options.json;
  runBatch(one, settings, reporter);
  return finishBatch(options, reporter);
}

int runShow(const CodeSource& source, bool json) {
  const CodeRead read = readOne(source);
  if (!read) return complain(read.error, read.exitCode);
  const SoundParams params = decodeSoundCode(*read.code);
  return printStandardOutput(json ? recordJson(params) + "\n" : recordLines(params));
}

// Options are checked before the base is read, so a usage error is reported without consuming
// standard input. When both a base code and a base file are given, the code is used. Without
// either, the draw starts from the default record.
int runRandom(const DrawOptions& options, const FieldLocks& locks, const BaseOptions& base) {
  DrawPlan plan;
  if (std::optional<Refusal> bad = checkDraws(options, plan)) return complain(*bad);
  SoundParams record = defaultRecord();
  if (base.file || base.code) {
    const CodeRead read = base.code ? codeFromText(*base.code, "--base-code", base.lenient)
                                    : codeFromFile(*base.file, base.lenient);
    if (!read) return complain(read.error, read.exitCode);
    record = decodeSoundCode(*read.code);
  }
  // Without a seed the clock provides one, so repeating a draw takes an explicit seed. The same
  // number goes to the stream and, through runDraws, to the jobs that write the files.
  const uint32_t seed = options.seed ? *options.seed : SystemClock().tickCount();
  return runDraws(options, plan, seed, DesignStream::randomSounds(seed, locks, record), "random");
}

int runPreset(const DrawOptions& options, std::string_view name) {
  const Preset* family = findPreset(name);
  if (!family)
    return complain(concat({"unknown preset '", name, "' (one of: ", presetNames(), ")"}),
                    kExitUsage);
  DrawPlan plan;
  if (std::optional<Refusal> bad = checkDraws(options, plan)) return complain(*bad);
  const uint32_t seed = options.seed ? *options.seed : SystemClock().tickCount();
  return runDraws(options, plan, seed, DesignStream::presetSounds(*family, seed),
                  std::string(family->name));
}

int runMutate(const DrawOptions& options, const CodeSource& source, const FieldLocks& locks) {
  DrawPlan plan;
  if (std::optional<Refusal> bad = checkDraws(options, plan)) return complain(*bad);
  if (options.matchInput && !options.output)
    return complain("--match needs -o: it matches the variants' audio files", kExitUsage);
  const CodeRead read = readOne(source);
  if (!read) return complain(read.error, read.exitCode);
  const SoundParams input = decodeSoundCode(*read.code);
  const uint32_t seed = options.seed ? *options.seed : SystemClock().tickCount();
  if (options.matchInput) {
    // The input as it would be written in the same format and with the variants' noise seed.
    PcgRandom random(seed);
    const ExportedSound plain =
        exportSound(generateSamples(input, random), plan.format, {}, {std::nullopt, true});
    if (!plain.error.empty() || !plain.loudness || !plain.loudness->error.empty())
      return complain(
          concat({"cannot measure the input: ",
                  plain.error.empty() && plain.loudness ? plain.loudness->error : plain.error}),
          kExitIo);
    if (plain.loudness->silent())
      return complain("the input is silent: --match has no loudness to match", kExitIo);
    plan.loudness =
        LoudnessMatch{plain.loudness->lufs,
                      options.format.truePeakDbtp.value_or(kDefaultTruePeakCeilingDbtp), 0.0};
  }
  return runDraws(options, plan, seed, DesignStream::mutations(input, seed, locks), "mutate");
}

namespace {

// What measure tells of one input.
struct Measured {
  std::string path;
  std::size_t frames = 0;
  int rate = 0;
  int channels = 1;
  Loudness loudness;
  std::string error;  // without the program's name
};

// Longer than an hour at the highest rate is no sound effect, and would fill the memory.
constexpr std::size_t kMaxMeasuredFrames = std::size_t(3600) * ExportFormat::kMaxRate;

// A code, rendered as render writes it by default, measured as that file holds it.
Measured measureCode(const std::string& code, uint32_t seed, std::string path) {
  Measured measured;
  measured.path = std::move(path);
  PcgRandom random(seed);
  const ExportedSound sound = exportSound(generateSamples(decodeSoundCode(code), random),
                                          ExportFormat{}, {}, {std::nullopt, true});
  measured.frames = sound.frames;
  measured.rate = kSampleRate;
  if (sound.loudness) measured.loudness = *sound.loudness;
  measured.error = sound.error.empty() ? measured.loudness.error : sound.error;
  return measured;
}

Measured measureFile(const std::string& path, uint32_t seed) {
  // A .bsf (or standard input) holds a code; everything else is read as audio.
  if (path == "-" || hasExtension(path, "bsf")) {
    const CodeRead read = codeFromFile(path, false);
    if (!read) {
      Measured failed;
      failed.path = path;
      failed.error = read.error;
      return failed;
    }
    return measureCode(*read.code, seed, path);
  }
  Measured measured;
  measured.path = path;
  const ReadSamples read = readAudioSamples(path, kMaxMeasuredFrames);
  if (!read.error.empty()) {
    measured.error = concat({"cannot read ", quoted(path), ": ", read.error});
    return measured;
  }
  measured.frames = read.frames;
  measured.rate = read.rate;
  measured.channels = read.channels;
  measured.loudness = measureLoudness(read.samples.data(), read.frames, read.rate, read.channels);
  measured.error = measured.loudness.error;
  return measured;
}

std::string measuredText(const Measured& measured, bool json) {
  if (!json) {
    if (measured.loudness.silent()) return measured.path + ": silent\n";
    return concat({measured.path, ": ", lufsText(measured.loudness.lufs), ", true peak ",
                   dbtpText(measured.loudness.truePeakDbtp), "\n"});
  }
  return measuredJson(measured.path, measured.frames, measured.rate, measured.channels,
                      measured.loudness);
}

}  // namespace

int runMeasure(const CodeSource& source, bool json, uint32_t seed) {
  if (source.files.empty() == !source.code.has_value())
    return complain("give FILE... or --code CODE", kExitUsage);
  std::vector<Measured> all;
  if (source.code) {
    const CodeRead read = codeFromText(*source.code, "--code", source.lenient);
    if (!read) return complain(read.error, read.exitCode);
    all.push_back(measureCode(*read.code, seed, "--code"));
  }
  int status = kExitOk;
  const auto report = [&](const Measured& measured) {
    if (!measured.error.empty()) {
      complain(measured.error, kExitIo);
      status = kExitIo;
      return true;
    }
    return printStandardOutput(measuredText(measured, json)) == kExitOk;
  };
  for (const Measured& measured : all)
    if (!report(measured)) return kExitIo;
  for (const std::string& path : source.files)
    if (!report(measureFile(path, seed))) return kExitIo;
  return status;
}

// The window's stored steps, newest first. A missing file is an empty history; bad lines are
// reported and skipped but still leave the good ones to print.
int runHistory(std::optional<long long> count) {
  if (count && *count < 1)
    return complain(concat({"--count must be at least 1, not ", std::to_string(*count)}),
                    kExitUsage);
  const std::string path = historyFilePath();
  if (path.empty())
    return complain("no history to read: neither XDG_STATE_HOME nor HOME is an absolute folder",
                    kExitIo);
  bool reported = false;
  const HistoryText history = readHistory(path, [&reported](const std::string& line) {
    std::cerr << "chirpel-cli: " << line << "\n";
    reported = true;
  });
  // readHistory reports at most one line: bad lines, or else a file that could not be read.
  if (reported && history.badLines == 0) return kExitIo;
  CodePrinter printer(stdout, false);
  long long printed = 0;
  // The steps are stored oldest first, so walking them backwards prints the newest first, and a
  // count of 3 gives the three latest. A failed print just leaves the loop; the check after it
  // reports the error.
  for (auto step = history.steps.rbegin(); step != history.steps.rend(); ++step) {
    if (count && printed == *count) break;
    if (!printer.print(step->params)) break;
    ++printed;
  }
  if (!printer.finish() || !printer.error().empty())
    return complain("cannot write standard output: " + printer.error(), kExitIo);
  return kExitOk;
}

}  // namespace chirpel
