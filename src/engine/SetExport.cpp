#include "engine/SetExport.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "io/SoundCode.h"

namespace chirpel {

namespace {

// "1 sound", "2 sounds".
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The real path of the set file, as chirpel-cli names the list that wrote an output.
std::string writerOf(const std::string& setPath) {
  if (setPath.empty()) return {};
  char* real = ::realpath(setPath.c_str(), nullptr);
  std::string path = real ? real : "";
  std::free(real);
  return path;
}

}  // namespace

std::vector<SoundJob> entryJobs(const std::vector<SetEntry>& entries, const std::string& folder,
                                const std::string& extension, uint32_t seed) {
  std::vector<SoundJob> jobs;
  jobs.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SoundJob job;
    job.position = i;
    job.params = decodeSoundCode(entries[i].code);
    job.noiseSeed = seed;
    job.name = entries[i].name;
    job.title = entries[i].name;
    job.audioPath = pathInFolder(folder, entries[i].name, extension);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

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
  request.ledger = std::make_unique<OutputLedger>(request.folder, engineVersion());
  request.ledger->setWriter(writerOf(setPath));
  return request;
}

SetExportResult runSetExport(SetExportRequest& request) {
  SetExportResult result;
  result.intro = request.intro;
  std::vector<SoundJob> jobs =
      entryJobs(request.entries, request.folder, std::string(extensionOf(request.format.container)),
                kDefaultNoiseSeed);
  result.files.resize(request.entries.size());
  for (std::size_t i = 0; i < request.entries.size(); ++i) {
    result.files[i].name = request.entries[i].name;
    result.files[i].path = jobs[i].audioPath;
  }
  ListedJobs source(std::move(jobs));
  Reporter reporter(ProgressSettings{}, request.entries.size(), nullptr);
  BatchSettings settings;
  settings.jobs = unsigned(std::clamp<std::size_t>(request.entries.size(), 1, availableCpus()));
  settings.format = request.format;
  settings.update = true;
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
  };
  runBatch(source, settings, reporter);
  // Without the ledger the next export renders every sound again: slower, but no failure.
  if (request.ledger) request.ledger->save();
  return result;
}

std::string SetExportResult::summary() const {
  std::size_t written = 0, unchanged = 0, failed = 0;
  const File* firstFailure = nullptr;
  for (const File& file : files) {
    if (file.state == OutputState::kWritten) ++written;
    if (file.state == OutputState::kUnchanged) ++unchanged;
    if (file.state != OutputState::kFailed) continue;
    ++failed;
    if (!firstFailure) firstFailure = &file;
  }
  std::string message = intro + counted(files.size(), "sound", "sounds") + ": " +
                        std::to_string(written) + " written, " + std::to_string(unchanged) +
                        " unchanged";
  if (firstFailure)
    message += ", " + std::to_string(failed) + " failed (" + firstFailure->name + ": " +
               firstFailure->error + ")";
  return message;
}

BackgroundExport::~BackgroundExport() = default;

void BackgroundExport::start(SetExportRequest request) {
  // An export asked for is finished even when the window is going: its files are the user's.
  auto asked = std::make_shared<SetExportRequest>(std::move(request));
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

bool BackgroundExport::busy() const {
  if (worker_.busy()) return true;
  std::lock_guard lock(mutex_);
  return !done_.empty();
}

}  // namespace chirpel
