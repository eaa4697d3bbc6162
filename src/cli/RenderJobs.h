#pragma once
// What render makes of its inputs: the files named on the command line, each written into the
// output folder under its own base name, or a code list, one code per line with an optional name
// after a tab (else the input's number, counting only inputs, zero-padded to the width of the
// largest, at least 3). Every
// name of a regular file is worked out and checked before anything is written, so that two inputs
// never race for one file and a bad name stops the batch before it starts; the reading that makes
// the jobs checks each name again, since the file may have changed in between. A list from a pipe
// or a device is read once, as it comes: each name is checked as its line arrives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CodeInput.h"
#include "cli/ExitStatus.h"
#include "engine/Batch.h"
#include "engine/SetExport.h"
#include "io/BeneathFolder.h"
#include "io/SoundSet.h"

namespace chirpel {

// A failure of the whole command: one line (without the program's name) and its exit status.
struct Refusal {
  std::string message;
  int exitCode = kExitUsage;
};

// Creates folder and its parents where missing.
std::optional<Refusal> makeFolder(const std::string& folder);
// Opens fromBase beneath the folder base, creating what is missing, as into; shown names it.
// Refused when it, or a link on the way, leads out of base.
std::optional<Refusal> makeFolderBeneath(const std::string& base, const std::string& fromBase,
                                         const std::string& shown,
                                         std::optional<BeneathFolder>& into);

struct RenderInto {
  std::string folder;
  std::string extension;              // with the dot
  uint32_t seed = kDefaultNoiseSeed;  // every sound's noise seed, whatever its position
  bool lenient = false;
};

// The jobs for a set's entries and their variations, written into folder with the extension, in
// format, matched to the loudness when there is one (entryJobs).
std::vector<SoundJob> setJobs(const SoundSet& set, const RenderInto& into,
                              const ExportFormat& format,
                              const std::optional<LoudnessMatch>& loudness = std::nullopt);

// Files named on the command line, each read as it comes up.
class FileJobs final : public JobSource {
 public:
  // Refuses inputs without a name (standard input) and two inputs with one name.
  static std::optional<Refusal> check(const std::vector<std::string>& files,
                                      const RenderInto& into);

  FileJobs(std::vector<std::string> files, RenderInto into)
      : files_(std::move(files)), into_(std::move(into)) {}

  std::optional<SoundJob> next(Reporter& reporter) override;

 private:
  std::vector<std::string> files_;
  RenderInto into_;
  std::size_t at_ = 0;
};

// The output names of one reading of a code list: finds two inputs that would write one file.
// Names given after a tab are kept whole (exactly, so no two names are taken for one), packed in
// one block: a name costs its bytes plus about 26. A numbered input costs a bit, plus 16 bytes
// where blank lines or notes shift the lines against the numbers.
class OutputNames {
 public:
  // The lines of two inputs that would write name.
  struct Clash {
    std::size_t first = 0;
    std::size_t second = 0;
    std::string name;
  };

  // width: of the numbered names, when known beforehand; else finish() finds the names that are
  // numbers of numbered inputs.
  explicit OutputNames(std::optional<std::size_t> width) : width_(width) {}

  // Name is given on this line, after every line before it.
  std::optional<Clash> addName(std::string_view name, std::size_t line);
  // Input number (from 1, increasing) on this line has no name: its number is its name.
  std::optional<Clash> addNumber(std::size_t number, std::size_t line);
  // With the width known at last, a name that is also a numbered input's name.
  std::optional<Clash> finish(std::size_t width) const;

  // What the names take, for another set that is to hold as many.
  struct Room {
    std::size_t slots = 0;
    std::size_t block = 0;
    std::size_t numbered = 0;
    std::size_t shifts = 0;
  };
  Room room() const;
  // Takes that room at once: grown step by step, each step would hold the old block and table
  // beside the new ones.
  void reserve(const Room& room);

  // The memory held, in bytes.
  std::size_t bytes() const;

 private:
  // The input whose numbered name name is at this width, or 0.
  static std::size_t numberNamed(std::string_view name, std::size_t width);
  std::string_view nameAt(uint64_t at) const;
  std::size_t lineAt(uint64_t at) const;
  // The slot of name in slots_: where it is, or the empty one where it would go.
  std::size_t slotOf(std::string_view name, std::size_t hash) const;
  void grow();
  std::size_t lineOfNumber(std::size_t number) const;
  std::optional<Clash> clashWithNumber(std::string_view name, std::size_t line,
                                       std::size_t width) const;

  std::optional<std::size_t> width_;
  std::string block_;            // per name: its line (8 bytes), its length (2), its bytes
  std::vector<uint64_t> slots_;  // offsets into block_ plus 1; 0 is empty
  std::size_t names_ = 0;
  std::vector<bool> numbered_;  // by input number: written under its number
  struct Shift {
    std::size_t from;    // input number
    std::size_t offset;  // its line minus its number, until the next shift
  };
  std::vector<Shift> shifts_;
};

// The lines of a code list (a file, or standard input for "-").
class CodeListJobs final : public JobSource {
 public:
  // A regular file is read through once to name every output: a usage error for a bad or shared
  // name, an I/O error when it cannot be read. Anything else (a pipe, standard input, a device)
  // is read once, as its lines come.
  static std::unique_ptr<CodeListJobs> open(const std::string& list, RenderInto into,
                                            Refusal& refusal);
  ~CodeListJobs() override;

  // The inputs (neither blank nor notes), one sound each, when the list was read through first.
  std::optional<std::size_t> count() const { return count_; }
  // Whether the list is read as it comes, so its jobs come as its lines do.
  bool streamed() const { return !count_.has_value(); }

  std::optional<SoundJob> next(Reporter& reporter) override;

 private:
  CodeListJobs(int fd, std::string label, RenderInto into, std::optional<std::size_t> count,
               std::size_t width, const OutputNames::Room& room);

  int fd_;
  std::string label_;  // "'FILE'" or "standard input"
  RenderInto into_;
  std::optional<std::size_t> count_;
  std::size_t width_ = 3;
  std::size_t position_ = 0;
  std::unique_ptr<LineReader> reader_;
  OutputNames names_;
  bool ended_ = false;
};

}  // namespace chirpel
