#pragma once
// render --watch: the list is rendered, then rendered again whenever its file changes, until
// SIGINT or SIGTERM. Only outputs whose sound (or folder and format) changed since they were last
// written are rendered, and of those only the files whose bytes change are written. The file's
// folder is watched with inotify, so a save that renames a new file into place is seen as well as
// one that writes in place, and nothing is polled.

#include <functional>
#include <string>
#include <vector>

#include "engine/Batch.h"

namespace chirpel {

// What one reading of the list asks for.
struct RenderPlan {
  std::vector<SoundJob> jobs;
  std::string folder;
  ExportFormat format;
  // When base is not empty, folder is the one a set's export line names: fromBase, resolved
  // beneath base (the set's folder), so that no link takes the set's files out of it.
  std::string base;
  std::string fromBase;
  std::size_t skipped = 0;  // bad lines left out
};

struct WatchSettings {
  std::string list;  // the file watched
  // Reads the list into a plan; false when it cannot be read, having said why.
  std::function<bool(RenderPlan&)> read;
  unsigned jobs = 1;
  bool quiet = false;
  bool json = false;    // a JSON object per output instead of the path of each written file
  std::string version;  // the program's, for the outputs' ledger
};

// Returns the exit status: 0 once a signal ends it, 1 when the folder cannot be watched. A folder
// that is removed (or moved away) and made again is watched again once it is back.
int watchList(const WatchSettings& settings);

}  // namespace chirpel
