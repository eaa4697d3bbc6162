#pragma once
// A set's export as the window asks for it: every entry into one folder, NAME.EXT, rendered as
// chirpel-cli render --codes renders the set and through the same batch, written only where the
// bytes change. It keeps the folder's ledger of outputs with the tool's, so that an export here is
// an --update there: what the window wrote, the tool finds current without rendering it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Batch.h"
#include "io/AudioExport.h"
#include "io/BeneathFolder.h"
#include "io/LatestWins.h"
#include "io/SoundSet.h"

namespace chirpel {

// The jobs of a set's entries, in order: each into folder under its name with the extension.
std::vector<SoundJob> entryJobs(const std::vector<SetEntry>& entries, const std::string& folder,
                                const std::string& extension, uint32_t seed);

// Jobs already made, handed out in order.
class ListedJobs final : public JobSource {
 public:
  explicit ListedJobs(std::vector<SoundJob> jobs) : jobs_(std::move(jobs)) {}
  std::optional<SoundJob> next(Reporter&) override;

 private:
  std::vector<SoundJob> jobs_;
  std::size_t at_ = 0;
};

struct SetExportRequest {
  std::vector<SetEntry> entries;
  std::string folder;  // as the user sees it; the ledger's folder
  ExportFormat format;
  // The opened folder the files go into, which they never leave.
  std::optional<BeneathFolder> into;
  // The folder's ledger, made where the request is (it reads the environment), for the set file
  // that writes these outputs (its real path, as the tool names it, so that --prune knows them).
  std::unique_ptr<OutputLedger> ledger;
  // What the summary starts with: "Saved game.bsfset; " for the export a save started.
  std::string intro;

  // A request for entries into the opened folder; setPath is the set's file, empty for none.
  static SetExportRequest make(std::vector<SetEntry> entries, std::string folder,
                               BeneathFolder into, ExportFormat format, const std::string& setPath);
};

// What became of each output of one export, in the set's order.
struct SetExportResult {
  struct File {
    std::string name;
    std::string path;  // where it goes: the folder's "coin.wav"
    OutputState state = OutputState::kFailed;
    std::string error;  // for a failure, its line
  };
  std::string intro;
  std::vector<File> files;

  // "12 sounds: 2 written, 10 unchanged", and ", 1 failed (NAME: WHY)" with the first failure.
  std::string summary() const;
};

// Runs the export on workers and saves the ledger; returns when every file is through.
SetExportResult runSetExport(SetExportRequest& request);

// Runs exports on a thread of its own, so that the window stays responsive while a large set is
// written. Latest wins: an export asked for while one runs follows it, in place of any other
// waiting; the last one asked for finishes before the runner goes.
class BackgroundExport {
 public:
  BackgroundExport() = default;
  ~BackgroundExport();
  BackgroundExport(const BackgroundExport&) = delete;
  BackgroundExport& operator=(const BackgroundExport&) = delete;

  void start(SetExportRequest request);
  // The exports finished since the last call, oldest first.
  std::vector<SetExportResult> take();
  bool busy() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SetExportResult> done_;
  LatestWins worker_;  // last, so that it ends, finishing what was asked for, before the rest goes
};

}  // namespace chirpel
