#pragma once
// The edit history: every record the window held, as a tree of steps. Each step remembers the step
// that was current when it was made; Undo goes back to that one and Redo to the newest step made
// from the current one, so an edit after some undos starts a branch and the undone steps stay
// reachable. A slider gesture (a whole drag, or a run of steps on one slider less than a second
// apart) makes one step, however many notifications it raises. The newest kMaxSteps are kept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/HistoryFile.h"
#include "platform/Toolkit.h"
#include "synth/SoundParams.h"

namespace chirpel {

class History {
 public:
  static constexpr std::size_t kMaxSteps = kHistoryFileSteps;
  // Steps on one slider closer than this make one gesture.
  static constexpr int64_t kGestureGapMilliseconds = 1000;

  // Replaces the history with stored steps, oldest first; the newest kMaxSteps are kept. The step
  // named current becomes current, or the newest when it is not among them. New steps get ids
  // above the largest one restored; when those run out at 2^64, every step is numbered again. The
  // stored steps are those of earlier runs: the next step made is marked as the first of this one.
  void restore(std::vector<HistoryStep> steps, uint64_t current);

  // A new step made from the current one, unless params is the current step's record. True when
  // a step was added.
  bool record(const SoundParams& params, std::string label, int64_t unixMilliseconds);

  // A slider event: params is the record read back after it, drag the event's drag number. The
  // first change of a gesture adds a step; later ones replace its record and label, and a gesture
  // that comes back to where it started takes its step away again. True when the history changed.
  bool recordSlider(int slider, int drag, const SoundParams& params, std::string label,
                    int64_t unixMilliseconds);

  // Each makes another step current and returns it; nullptr, and nothing changes, at the oldest
  // step (undo), when no step was made from the current one (redo), or for an index that is out
  // of range or already current (select).
  const HistoryStep* undo();
  const HistoryStep* redo();
  const HistoryStep* select(std::size_t index);

  bool canUndo() const;
  bool canRedo() const;

  // Oldest first.
  const std::vector<HistoryStep>& steps() const { return steps_; }
  uint64_t currentId() const { return current_; }
  // The current step's place in steps(), if any.
  std::optional<std::size_t> currentIndex() const;

 private:
  struct Gesture {
    int slider = 0;
    int drag = 0;
    int64_t lastEvent = 0;  // ms
    uint64_t baseId = 0;    // current when the gesture began
    uint64_t stepId = 0;    // the gesture's step, 0 while it has none
    SoundParams start;      // the record when the gesture began
  };

  HistoryStep* find(uint64_t id);
  const HistoryStep* find(uint64_t id) const;
  uint64_t takeId();
  void renumber();
  void add(const SoundParams& params, std::string label, int64_t unixMilliseconds);
  void dropNewest();
  void trim();
  const HistoryStep* moveTo(const HistoryStep* step);
  const HistoryStep* newestChild() const;

  std::vector<HistoryStep> steps_;
  uint64_t current_ = 0;
  uint64_t nextId_ = 1;  // above every id kept; 0 once the ids have run out at 2^64
  std::optional<Gesture> gesture_;
  bool runPending_ = true;  // the next step made is the first of this run
};

// One row of the history panel: a step, or a mark before a step where the local day changes from
// the step above, or where a new run of the program began.
struct HistoryRow {
  std::optional<std::size_t> step;  // its place in the steps; none for a mark
  ListRow row;
};

// The panel's rows for the steps, oldest first. A step row shows the label and stepTimeText, and
// its tool tip the label and the full local date and time. A mark reads "Wednesday 2026-12-23"
// for a new day, "Started again at 09:14" for a new run, and "Wednesday 2026-12-23, started again
// at 09:14" for both.
std::vector<HistoryRow> historyRows(std::span<const HistoryStep> steps, int64_t nowUnixSeconds);

// Where the current step's sound came from, as a file name without its extension: the preset's
// name ("coin"), the loaded file's ("boom" for "Loaded boom.bsf") or the set entry's ("laser" for
// "Opened laser"), through the mutations and edits made from it since. Empty for a sound that came
// from nothing with a name: Random, a paste, a dropped code, or a step whose origin is no longer
// kept.
std::string soundOrigin(const History& history);
// The same for the step at index.
std::string soundOrigin(const History& history, std::size_t index);

// A step's time as the panel shows it, in local time: "14:03:12" on the day of now, otherwise
// "2026-12-21 14:03".
std::string stepTimeText(int64_t unixSeconds, int64_t nowUnixSeconds);

}  // namespace chirpel
