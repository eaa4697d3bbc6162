#pragma once
// What render makes of its inputs: the files named on the command line, each written into the
// output folder under its own base name, or a code list, one code per line with an optional name
// after a tab (else the input's number, counting only inputs, zero-padded to the width of the
// largest, at least 3). Every
// name is worked out and checked before anything is written, so that two inputs never race for
// one file and a bad name stops the batch before it starts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/CodeInput.h"
#include "cli/ExitStatus.h"

namespace chirpel {

// A failure of the whole command: one line (without the program's name) and its exit status.
struct Refusal {
  std::string message;
  int exitCode = kExitUsage;
};

// The file the base name and extension (".wav") give in folder.
std::string pathInFolder(const std::string& folder, const std::string& baseName,
                         const std::string& extension);

// The name an input file gives its output: its file name without the extension.
std::string baseNameOf(const std::string& path);

// Creates folder and its parents where missing.
std::optional<Refusal> makeFolder(const std::string& folder);

struct RenderInto {
  std::string folder;
  std::string extension;  // with the dot
  uint32_t seed = 1;      // every sound's noise seed, whatever its position
  bool lenient = false;
};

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

// The lines of a code list (a file, or standard input for "-").
class CodeListJobs final : public JobSource {
 public:
  // Reads the list once to name every output: a usage error for a bad or shared name, an I/O
  // error when it cannot be read. Standard input and pipes are kept in an unnamed temporary file
  // for the second reading.
  static std::unique_ptr<CodeListJobs> open(const std::string& list, RenderInto into,
                                            Refusal& refusal);
  ~CodeListJobs() override;

  // The inputs (neither blank nor notes), one sound each.
  std::size_t count() const { return count_; }

  std::optional<SoundJob> next(Reporter& reporter) override;

 private:
  CodeListJobs(int fd, std::string label, RenderInto into);

  int fd_;
  std::string label_;  // "'FILE'" or "standard input"
  RenderInto into_;
  std::size_t count_ = 0;
  std::size_t width_ = 3;
  std::size_t position_ = 0;
  std::unique_ptr<LineReader> reader_;
};

}  // namespace chirpel
