/*
 * Turns a sound set into files: each entry becomes a job, followed by the jobs of its variations,
 * and the shared batch renders and writes them into one folder. runSetExport refuses bad variation
 * names first, then builds the jobs, loads the ledger, runs the batch and saves the ledger, in
 * that order. A job's position ties it to its place in the result, which workers fill while the
 * batch runs. BackgroundExport runs the same function on its worker and keeps the results behind a
 * mutex until the window takes them.
 */
#include "engine/SetExport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "design/Designs.h"
#include "design/Locks.h"
#include "io/NameKey.h"
#include "io/SoundCode.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"

namespace chirpel {

namespace {

// "1 sound", "2 sounds".
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The real path of the set file, as chirpel-cli names the list that wrote an output.
std::string writerOf(const std::string& setPath) {
  // No set file and a path that realpath cannot resolve both give an empty writer, which the
  // ledger takes as outputs of no list.
  if (setPath.empty()) return {};
  char* real = ::realpath(setPath.c_str(), nullptr);
  std::string path = real ? real : "";
  std::free(real);
  return path;
}

}  // namespace

// The bytes hashed here fix how every variation sounds, so a change to them changes files already
// exported. The "~" keeps name and number apart: without it "coin1" with 2 and "coin" with 12
// would both hash "coin12". The cast to unsigned char gives bytes above 127 the same value whether
// or not char is signed.
uint32_t variationSeed(std::string_view name, int number) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto add = [&hash](std::string_view bytes) {
    for (const char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ull;
    }
  };
  add(nameKey(name));
  add("~");
  add(std::to_string(number));
  return uint32_t(hash ^ (hash >> 32));
}

SoundParams variationSound(const SetEntry& entry, int number) {
  FieldLocks locks;
  // A lock name that indexOf does not know is skipped, so that field's absence locks nothing and
  // stops nothing.
  for (const std::string& name : entry.settings.locks)
    if (const std::optional<std::size_t> index = FieldLocks::indexOf(name))
      locks.setLocked(*index, true);
  PcgRandom random(variationSeed(entry.name, number));
  return mutatedSound(decodeSoundCode(entry.code), random, locks);
}

std::string heldText(const MatchGain& match) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f LU under the target, held by its peak", match.shortLu);
  return text;
}

// The match that brings a variation to the loudness its entry has once exported.
std::optional<LoudnessMatch> variationMatch(const SetEntry& entry, uint32_t seed,
                                            const ExportFormat& format,
                                            const std::optional<LoudnessMatch>& entryMatch) {
  // The set's match, when there is one, already carries the entry's offset, so the measuring
  // render below is spared.
  if (entryMatch) return entryMatch;
  PcgRandom random(seed);
  const ExportedSound sound = exportSound(generateSamples(decodeSoundCode(entry.code), random),
                                          format, {}, LoudnessRequest{std::nullopt, true});
  // A silent entry, or one that cannot be measured, leaves its variations as they come.
  if (!sound.loudness || sound.loudness->silent() || !sound.loudness->error.empty())
    return std::nullopt;
  LoudnessMatch match;
  match.targetLufs = sound.loudness->lufs;
  // An entry that peaks above the default ceiling raises it to its own peak; otherwise its
  // variations could be held below the loudness they are to match.
  match.ceilingDbtp = std::max(kDefaultTruePeakCeilingDbtp, sound.loudness->truePeakDbtp);
  return match;
}

std::vector<SoundJob> entryJobs(const std::vector<SetEntry>& entries, const std::string& folder,
                                const std::string& extension, uint32_t seed,
                                const ExportFormat& format,
                                const std::optional<LoudnessMatch>& loudness) {
  std::vector<SoundJob> jobs;
  jobs.reserve(entries.size());
  const auto add = [&](std::string name, SoundParams params,
                       const std::optional<LoudnessMatch>& match) {
    SoundJob job;
    // Taken before the push, so position equals the index in the returned list: a first entry with
    // two variations gets 0, 1 and 2, and the next entry 3.
    job.position = jobs.size();
    job.params = params;
    job.noiseSeed = seed;
    job.audioPath = pathInFolder(folder, name, extension);
    job.title = name;
    // The move comes last because the path and the title are still made from name.
    job.name = std::move(name);
    job.loudness = match;
    jobs.push_back(std::move(job));
  };
  for (const SetEntry& entry : entries) {
    // A fresh copy for each entry, so that one entry's offset does not carry over to the next.
    std::optional<LoudnessMatch> match = loudness;
    if (match) match->offsetLu = entry.settings.loudnessOffsetLu;
    add(entry.name, decodeSoundCode(entry.code), match);
    if (entry.settings.variations == 0) continue;
    const std::optional<LoudnessMatch> varied = variationMatch(entry, seed, format, match);
    for (int n = 1; n <= entry.settings.variations; ++n)
      add(variationName(entry.name, n), variationSound(entry, n), varied);
  }
  return jobs;
}

// Each job is moved out, so the list serves one batch only; an empty list ends at once.
std::optional<SoundJob> ListedJobs::next(Reporter&) {
  if (at_ == jobs_.size()) return std::nullopt;
  return std::move(jobs_[at_++]);
}

SetExportRequest SetExportRequest::make(std::vector<SetEntry> entries, std::string folder,
                                        BeneathFolder into, ExportFormat format,
                                        const std::string& setPath) {
  SetExportRequest request;
  request.entries = std::move(entries);
  request.folder = std::move(folder);
  request.format = std::move(format);
  request.into = std::move(into);
  // Reads request.folder, since the folder parameter has been moved from by now.
  request.ledger = std::make_unique<OutputLedger>(request.folder, engineVersion());
  request.ledger->setWriter(writerOf(setPath));
  return request;
}

SetExportResult runSetExport(SetExportRequest& request) {
  SetExportResult result;
  result.intro = request.intro;
  result.refused = whyNotVariationNames(request.entries);
  if (!result.refused.empty()) return result;
  std::vector<SoundJob> jobs =
      entryJobs(request.entries, request.folder, std::string(extensionOf(request.format.container)),
                kDefaultNoiseSeed, request.format, request.loudness);
  // Sized before the batch starts, so that workers write to separate elements of a vector that
  // does not move. A place that no record reaches keeps its default state, failed.
  result.files.resize(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    result.files[i].name = jobs[i].name;
    result.files[i].path = jobs[i].audioPath;
  }
  const std::size_t count = jobs.size();
  // Takes the jobs away: their names, paths and count had to be copied before this.
  ListedJobs source(std::move(jobs));
  Reporter reporter(ProgressSettings{}, count, nullptr);
  BatchSettings settings;
  // No more workers than sounds or CPUs, and at least one: with 8 CPUs, 3 sounds get 3 workers, 20
  // get 8 and an empty set gets 1.
  settings.jobs = unsigned(std::clamp<std::size_t>(count, 1, availableCpus()));
  settings.format = request.format;
  settings.update = true;
  // Measured as the tool's --json measures, so that its --update after this takes every output
  // from the ledger.
  settings.measureLoudness = true;
  // Points into the request, which therefore has to outlive the batch.
  settings.beneath = request.into ? &*request.into : nullptr;
  if (request.ledger) {
    request.ledger->load();
    settings.ledger = request.ledger.get();
  }
  // Each worker fills its own output's place.
  settings.onOutput = [&result](const OutputRecord& record) {
    SetExportResult::File& file = result.files[record.job.position];
    file.state = record.state;
    file.error = record.error;
    file.match = record.match;
  };
  // Returns once all outputs are written, so the save below sees every record and the callback's
  // reference to result is no longer needed.
  runBatch(source, settings, reporter);
  // Without the ledger the next export renders every sound again: slower, but no failure.
  if (request.ledger) request.ledger->save();
  return result;
}

std::string SetExportResult::summary() const {
  if (!refused.empty()) return intro + "nothing exported: " + refused;
  std::size_t written = 0, unchanged = 0, failed = 0;
  const File* firstFailure = nullptr;
  for (const File& file : files) {
    if (file.state == OutputState::kWritten) ++written;
    if (file.state == OutputState::kUnchanged) ++unchanged;
    if (file.state != OutputState::kFailed) continue;
    ++failed;
    if (!firstFailure) firstFailure = &file;
  }
  // Counts every file, the failed ones too: one of each state gives "3 sounds: 1 written, 1
  // unchanged, 1 failed (...)".
  std::string message = intro + counted(files.size(), "sound", "sounds") + ": " +
                        std::to_string(written) + " written, " + std::to_string(unchanged) +
                        " unchanged";
  if (firstFailure)
    message += ", " + std::to_string(failed) + " failed (" + firstFailure->name + ": " +
               firstFailure->error + ")";
  for (const File& file : files)
    if (file.state != OutputState::kFailed && file.match && file.match->heldByPeak)
      message += "; " + file.name + ": " + heldText(*file.match);
  return message;
}

BackgroundExport::~BackgroundExport() = default;

void BackgroundExport::start(SetExportRequest request) {
  // An export asked for is finished even when the window is going: its files are the user's.
  auto asked = std::make_shared<SetExportRequest>(std::move(request));
  // The export runs without the lock, which is held only to add the result, so take() does not
  // wait for a render. The shared pointer lets the closure be copied although the request, owning
  // its ledger, cannot be.
  worker_.hand([this, asked] {
    SetExportResult result = runSetExport(*asked);
    std::lock_guard lock(mutex_);
    done_.push_back(std::move(result));
  });
}

std::vector<SetExportResult> BackgroundExport::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

// Stays true until take() has emptied the finished results. The worker is asked first: in the
// other order, an export finishing between the two checks could leave its result unnoticed.
bool BackgroundExport::busy() const {
  if (worker_.busy()) return true;
  std::lock_guard lock(mutex_);
  return !done_.empty();
}

}  // namespace chirpel
