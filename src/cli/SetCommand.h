#pragma once
// The `set` command that lists and edits a sound set from scripts, and the JSON lines of --json
// that render and set print. The set's own rules are io's (io/SoundSet.h).

#include <optional>
#include <string>
#include <vector>

#include "engine/Batch.h"

namespace chirpel {

// One JSON object on one line for an output of --json: path, name, samples, rate, bits, peak
// and status.
std::string outputJson(const OutputRecord& record);
// measure --json's line for one input.
std::string measuredJson(const std::string& path, std::size_t frames, int rate, int channels,
                         const Loudness& loudness);

// The set command: list, add, remove and rename. Each returns the exit status.
struct SetCommandOptions {
  std::string file;
  std::string name;
  std::string newName;
  std::optional<std::string> code;  // a code, or "-" for standard input's first line
  bool json = false;
  bool lenient = false;
};
int runSetList(const SetCommandOptions& options);
int runSetAdd(const SetCommandOptions& options);
int runSetRemove(const SetCommandOptions& options);
int runSetRename(const SetCommandOptions& options);

}  // namespace chirpel
