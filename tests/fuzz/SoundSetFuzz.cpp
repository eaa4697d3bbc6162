// The sound set file on arbitrary bytes: its text comes back byte for byte, a second reading of
// it gives the same entries and problems, every entry has a good name no other entry shares
// (ignoring case), and a set with an entry added under a free name, given settings, moved,
// renamed and removed reads back as exactly its entries with their settings, its problem lines
// still problems; an entry taken out and put back leaves the text as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "io/NameKey.h"
#include "io/SoundCode.h"
#include "io/SoundSet.h"
#include "synth/SoundParams.h"

namespace {

using namespace chirpel;

using fuzz::require;

void requireSameEntries(const SoundSet& a, const SoundSet& b, const char* what) {
  require(a.size() == b.size(), what);
  for (std::size_t i = 0; i < a.size(); ++i)
    require(a[i].name == b[i].name && a[i].code == b[i].code && a[i].settings == b[i].settings,
            what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SoundSet set = SoundSet::parse(bytes);
  require(set.text() == bytes, "the text comes back byte for byte");
  const SoundSet again = SoundSet::parse(set.text());
  requireSameEntries(set, again, "a second reading gives the same entries");
  require(again.problems().size() == set.problems().size(), "and the same problems");
  for (std::size_t i = 0; i < set.size(); ++i) {
    require(whyNotASetName(set[i].name).empty(), "every name follows the rules");
    require(set.find(set[i].name) == i, "and belongs to its entry alone");
    require(isWellFormedSoundCode(set[i].code), "every code is well formed");
  }

  SoundParams params;
  resetParams(params);
  const std::size_t problems = set.problems().size();
  const std::string base = set.size() > 0 ? set[0].name : std::string(bytes.substr(0, 80));
  const std::string name = set.freeName(base);
  require(set.whyNotAName(name).empty(), "a free name is free");
  require(set.insert(set.size() / 2, {name, encodeSoundCode(params)}), "it can be added");
  // Settings drawn from the input's own bytes, so that the fuzzer steers them.
  EntrySettings settings;
  settings.loudnessOffsetLu = double(int(size % 97) - 48) / 2;
  settings.variations = int(size % (kMaxVariations + 1));
  if (size % 3 == 0) settings.locks = {"attack", "waveType"};
  require(set.setSettings(set.size() / 2, settings), "good settings are taken");
  require(set.setSettings(0, set[0].settings), "an entry's own settings are taken back");
  {
    const std::string before = set.text();
    const std::size_t at = set.size() / 2;
    const bool mayTake = set.whyNotRemove(at).empty();
    std::optional<SoundSet::RemovedEntry> taken = set.take(at);
    require(taken.has_value() == mayTake, "a take is refused only with a reason");
    if (taken) set.putBack(std::move(*taken));
    require(set.text() == before, "an entry put back is where it was, byte for byte");
  }
  if (set.size() > 1) {
    const std::size_t last = set.size() - 1;
    require(set.move(0, last) == set.whyNotMove(0, last).empty(),
            "a move is refused with a reason");
    set.move(last, 0);
    const std::string renamed = set.freeName(name + " x");
    const bool mayRename = set.whyNotAName(renamed, 0).empty();
    require(set.rename(0, renamed) == mayRename, "a free name is refused only with a reason");
    const std::size_t gone = set.size() / 3;
    const bool mayRemove = set.whyNotRemove(gone).empty();
    require(set.remove(gone) == mayRemove, "a removal is refused only with a reason");
  }
  // Variations are refused with a reason, or each has a good name that no other name meets.
  {
    std::vector<SetEntry> entries;
    for (std::size_t i = 0; i < set.size(); ++i) entries.push_back(set[i]);
    if (whyNotVariationNames(entries).empty()) {
      std::unordered_set<std::string> keys;
      for (const SetEntry& entry : entries) keys.insert(nameKey(entry.name));
      for (const SetEntry& entry : entries)
        for (int n = 1; n <= entry.settings.variations; ++n) {
          const std::string variation = variationName(entry.name, n);
          require(whyNotASetName(variation).empty(), "a variation's name is a good name");
          require(keys.insert(nameKey(variation)).second, "that meets no other name");
        }
    }
  }
  // Whatever the edits did, the file read again holds exactly the edited entries: no line kept
  // for a problem became an entry, and no entry became a problem.
  const SoundSet edited = SoundSet::parse(set.text());
  requireSameEntries(set, edited, "an edit never turns a kept line into an entry");
  require(edited.problems().size() == problems, "and every problem line is still one");
  require(edited.text() == set.text(), "and writes the same text");
  return 0;
}
