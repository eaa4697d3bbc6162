#pragma once
// Sound sets for chirpel-cli: reading a .bsfset file whole, the render of its entries (into the
// folder and format its export line names, unless the command line says otherwise), the `set`
// command that edits one from scripts, and the JSON lines of --json.

#include <optional>
#include <string>
#include <vector>

#include "cli/RenderJobs.h"
#include "engine/Batch.h"
#include "engine/SetExport.h"
#include "io/SoundSet.h"

namespace chirpel {

// Whether the path names a set by its extension (".bsfset", in any case).
bool isSetPath(const std::string& path);

struct SetRead {
  std::optional<SoundSet> set;
  std::string error;     // "cannot read 'PATH': REASON"
  bool missing = false;  // the path names nothing
};

// The whole file, through links. Only a regular file is read: a set is read and written back.
SetRead readSetFile(const std::string& path);

// "'game.bsfset' line 3: WHY".
std::string problemLine(const std::string& path, const SetProblem& problem);

// The folder a set's export line names, as seen from here: relative to the set file's folder.
std::string exportFolderOf(const std::string& setPath, const SetExport& settings);

// Where a set's export line puts its files without -o: base, the set file's folder, and the
// export folder from it. A folder outside the set's is refused: the set's file may come from
// anyone, and only the user names a folder elsewhere.
std::optional<Refusal> exportFolderWithin(const std::string& setPath, const SetExport& settings,
                                          std::string& base, std::string& fromBase);

// The jobs for a set's entries, written into folder with the extension.
std::vector<SoundJob> setJobs(const SoundSet& set, const RenderInto& into);

// One JSON object on one line for an output of --json: path, name, samples, rate, bits, peak
// and status.
std::string outputJson(const OutputRecord& record);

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
