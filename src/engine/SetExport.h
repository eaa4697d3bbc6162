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
#include <string_view>
#include <vector>

#include "engine/Batch.h"
#include "io/AudioExport.h"
#include "io/BeneathFolder.h"
#include "io/LatestWins.h"
#include "io/SoundSet.h"

namespace chirpel {

// The seed of an entry's variation number (from 1): FNV-1a of the entry's name key (nameKey, so
// that a name's case or normalization changes nothing), a "~" and the number in decimal, folded
// to 32 bits. Nothing of the other entries goes in: adding, removing or moving them leaves each
// variation as it was.
uint32_t variationSeed(std::string_view name, int number);

// An entry's variation: a mutation of its sound from its variation's seed, keeping the fields
// its settings lock.
SoundParams variationSound(const SetEntry& entry, int number);

// The jobs of a set's entries, in order: each into folder under its name with the extension,
// followed by its variations under variationName's names. Callers check whyNotVariationNames
// first. With the set's loudness match each entry's job carries it with the entry's own offset.
// Its variations are matched to the loudness the entry has once exported: with the set's match
// that same match; without one, the entry's own, measured on its render in format (only for an
// entry that has variations), under a ceiling of its own true peak or the default, whichever is
// higher, so that no variation sounds louder or quieter than the sound it varies.
std::vector<SoundJob> entryJobs(const std::vector<SetEntry>& entries, const std::string& folder,
                                const std::string& extension, uint32_t seed,
                                const ExportFormat& format,
                                const std::optional<LoudnessMatch>& loudness = std::nullopt);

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
  // The set's loudness target and ceiling, for every entry; nothing scales to the peak level.
  std::optional<LoudnessMatch> loudness;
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
    std::string error;               // for a failure, its line
    std::optional<MatchGain> match;  // for a matched export
  };
  std::string intro;
  std::vector<File> files;
  // Why nothing was exported, when the export was refused as a whole.
  std::string refused;

  // "12 sounds: 2 written, 10 unchanged", and ", 1 failed (NAME: WHY)" with the first failure;
  // then each sound a matched export could not bring to its loudness: "; coin: 2.1 LU under the
  // target, held by its peak".
  std::string summary() const;
};

// "2.1 LU under the target, held by its peak", for a sound its true-peak ceiling held.
std::string heldText(const MatchGain& match);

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
