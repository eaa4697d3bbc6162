// The history parser on arbitrary file contents: the steps it gives have unique, nonzero ids and
// links only to steps it gives; formatting them and reading that back gives the same steps; and a
// window that restores them and makes steps of its own writes a file that reads back whole.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "io/HistoryFile.h"
#include "ui/History.h"

namespace {

using namespace chirpel;

using fuzz::require;

void requireWellFormed(const HistoryText& history) {
  std::set<uint64_t> ids;
  for (const HistoryStep& step : history.steps) {
    require(step.id != 0, "no id is 0");
    require(ids.insert(step.id).second, "no id repeats");
  }
  for (const HistoryStep& step : history.steps)
    require(step.parent == 0 || ids.contains(step.parent), "a parent is a step read");
  require(history.current == 0 || ids.contains(history.current), "current is a step read");
}

// NaN fields in a record would make == fail on equal steps; the codes compare their bytes.
bool sameSteps(const HistoryText& a, const HistoryText& b) {
  return formatHistory(a.steps, a.current) == formatHistory(b.steps, b.current) &&
         a.steps.size() == b.steps.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const HistoryText history = parseHistory(text);
  requireWellFormed(history);

  const std::string written = formatHistory(history.steps, history.current);
  const HistoryText again = parseHistory(written);
  require(again.badLines == 0, "a formatted file has no bad line");
  require(sameSteps(again, history), "format then parse gives the same steps, run marks too");

  // A run on top of what was read: new steps, a gesture, an undo and a branch.
  History window;
  window.restore(history.steps, history.current);
  SoundParams params =
      window.currentIndex() ? window.steps()[*window.currentIndex()].params : SoundParams{};
  const uint8_t seed = size > 0 ? data[0] : 0;
  for (int i = 0; i < 4; ++i) {
    params.attack = float(seed + i) / 1000.0f + 0.5f;
    window.record(params, "new", 1'797'930'000'000);
  }
  params.sustain = 0.25f;
  window.recordSlider(2, 1, params, "drag", 1'797'930'000'000);
  params.sustain = 0.5f;
  window.recordSlider(2, 1, params, "drag", 1'797'930'000'000);
  window.undo();
  params.decay = 0.75f;
  window.record(params, "branch", 1'797'930'000'000);
  const HistoryText run{window.steps(), window.currentId(), 0};
  requireWellFormed(run);
  require(run.current == window.steps().back().id, "the newest step is current");
  const HistoryText stored = parseHistory(formatHistory(run.steps, run.current));
  require(stored.badLines == 0, "the run's file has no bad line");
  require(sameSteps(stored, run), "the run's file reads back with every step");
  return 0;
}
