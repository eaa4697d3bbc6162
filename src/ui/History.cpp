/*
 * Keeps the edit history as a tree stored in one vector, oldest step first: each step names its
 * parent by id, and current_ holds the id of the step in use, or 0 for none. New sounds are
 * appended as children of the current step, so undo follows the parent link and redo picks the
 * newest child, while older branches stay selectable by index. Slider events pass through
 * gesture_, which folds one movement into one step; any other edit or move ends it. The free
 * functions read the steps to name a sound and to build the list's rows.
 */
#include "ui/History.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <unordered_map>

#include "design/Presets.h"

namespace chirpel {

void History::restore(std::vector<HistoryStep> steps, uint64_t current) {
  steps_ = std::move(steps);
  gesture_.reset();
  // The next step added will be marked as the start of a run.
  runPending_ = true;
  // One past the largest, which a step made later can never repeat; 0 when that passes 2^64.
  uint64_t largest = 0;
  for (const HistoryStep& step : steps_) largest = std::max(largest, step.id);
  nextId_ = largest + 1;
  trim();
  // Looked up only after trim, which may have dropped that step; an id not found falls back to the
  // newest step.
  current_ = find(current) ? current : (steps_.empty() ? 0 : steps_.back().id);
}

// The pointer leads into steps_, so adding or removing steps can invalidate it.
HistoryStep* History::find(uint64_t id) {
  if (id == 0) return nullptr;
  const auto found =
      std::find_if(steps_.begin(), steps_.end(), [id](const HistoryStep& s) { return s.id == id; });
  return found == steps_.end() ? nullptr : &*found;
}

const HistoryStep* History::find(uint64_t id) const {
  return const_cast<History*>(this)->find(id);
}

std::optional<std::size_t> History::currentIndex() const {
  const HistoryStep* step = find(current_);
  if (!step) return std::nullopt;
  return std::size_t(step - steps_.data());
}

uint64_t History::takeId() {
  if (nextId_ == 0) renumber();
  return nextId_++;  // past 2^64 - 1 this gives 0, and the next step renumbers
}

// The ids ran out at 2^64: every step is numbered again from 1, oldest first, with its links.
void History::renumber() {
  std::unordered_map<uint64_t, uint64_t> ids;
  for (std::size_t i = 0; i < steps_.size(); ++i) ids[steps_[i].id] = i + 1;
  // An id that no step has, such as a trimmed base's, becomes 0. Steps 5 and 9, where 9 came from
  // 5, become 1 and 2, with 2's parent 1.
  const auto renamed = [&ids](uint64_t id) {
    const auto found = ids.find(id);
    return found == ids.end() ? 0 : found->second;
  };
  for (HistoryStep& step : steps_) {
    step.id = renamed(step.id);
    step.parent = renamed(step.parent);
  }
  current_ = renamed(current_);
  if (gesture_) {
    gesture_->baseId = renamed(gesture_->baseId);
    gesture_->stepId = renamed(gesture_->stepId);
  }
  nextId_ = steps_.size() + 1;
}

void History::add(const SoundParams& params, std::string label, int64_t unixMilliseconds) {
  const uint64_t id = takeId();  // first: renumbering changes current_
  // The parent is whatever is current, so adding after an undo starts a new branch and leaves the
  // undone steps in place.
  steps_.push_back({id, current_, unixMilliseconds / 1000, params, std::move(label), runPending_});
  runPending_ = false;
  current_ = steps_.back().id;
  trim();
}

// The oldest steps go first; a step made from one that went is made from none.
void History::trim() {
  if (steps_.size() <= kMaxSteps) return;
  const auto kept = steps_.end() - std::ptrdiff_t(kMaxSteps);
  std::vector<uint64_t> gone;
  for (auto step = steps_.begin(); step != kept; ++step) gone.push_back(step->id);
  steps_.erase(steps_.begin(), kept);
  for (HistoryStep& step : steps_)
    if (std::find(gone.begin(), gone.end(), step.parent) != gone.end()) step.parent = 0;
}

// Needs at least one step. recordSlider calls it only while the newest step is the gesture's own.
void History::dropNewest() {
  const uint64_t parent = steps_.back().parent;
  // The run's first step went, so the next one is its first.
  runPending_ = runPending_ || steps_.back().runStart;
  steps_.pop_back();
  current_ = find(parent) ? parent : 0;
}

// Ends a slider gesture even when nothing is added. Only the current step is compared, so a sound
// equal to an older step is still recorded.
bool History::record(const SoundParams& params, std::string label, int64_t unixMilliseconds) {
  gesture_.reset();
  if (const HistoryStep* current = find(current_); current && current->params == params)
    return false;
  add(params, std::move(label), unixMilliseconds);
  return true;
}

// Returns whether the history changed. A gesture has no step until its sound differs from the
// start; later events rewrite that step, and returning to the start removes it.
bool History::recordSlider(int slider, int drag, const SoundParams& params, std::string label,
                           int64_t unixMilliseconds) {
  // A nonzero drag continues by its number alone, however long it pauses. With drag 0 the gap is
  // counted from the last event, so a steady series stays one gesture whatever its total length.
  const bool continues =
      gesture_ && gesture_->slider == slider &&
      current_ == (gesture_->stepId != 0 ? gesture_->stepId : gesture_->baseId) &&
      (drag != 0 ? drag == gesture_->drag
                 : gesture_->drag == 0 &&
                       unixMilliseconds - gesture_->lastEvent < kGestureGapMilliseconds);
  if (!continues) {
    const HistoryStep* current = find(current_);
    gesture_ =
        Gesture{slider, drag, unixMilliseconds, current_, 0, current ? current->params : params};
    // The gesture stays open, so the next event can still continue it.
    if (current && current->params == params) return false;
  }
  Gesture& gesture = *gesture_;
  gesture.lastEvent = unixMilliseconds;
  if (gesture.stepId == 0) {
    if (continues && params == gesture.start) return false;
    add(params, std::move(label), unixMilliseconds);
    // The bound may have dropped the base; the gesture goes on from its step all the same.
    gesture.stepId = current_;
    return true;
  }
  // If a value goes 10, 12, 10, the 12 adds a step and the second 10 drops it; moving on to 11
  // adds one again.
  if (params == gesture.start) {
    dropNewest();
    gesture.stepId = 0;
    return true;
  }
  // Rewritten in place, keeping its id and parent, so one undo skips the whole movement.
  HistoryStep& step = steps_.back();
  if (step.params == params) return false;
  step.params = params;
  step.label = std::move(label);
  step.time = unixMilliseconds / 1000;
  return true;
}

const HistoryStep* History::newestChild() const {
  // Without this, steps whose parent is 0 would count as children of no step.
  if (current_ == 0) return nullptr;
  const auto found = std::find_if(steps_.rbegin(), steps_.rend(),
                                  [this](const HistoryStep& s) { return s.parent == current_; });
  return found == steps_.rend() ? nullptr : &*found;
}

const HistoryStep* History::moveTo(const HistoryStep* step) {
  if (!step || step->id == current_) return nullptr;
  // Otherwise the next slider event could be taken as part of a movement made before the jump.
  gesture_.reset();
  current_ = step->id;
  return step;
}

// A step without a parent has nowhere to go, so undo stops at the first step and never reaches an
// empty state.
const HistoryStep* History::undo() {
  const HistoryStep* current = find(current_);
  return moveTo(current ? find(current->parent) : nullptr);
}

const HistoryStep* History::redo() {
  return moveTo(newestChild());
}

const HistoryStep* History::select(std::size_t index) {
  return moveTo(index < steps_.size() ? &steps_[index] : nullptr);
}

bool History::canUndo() const {
  const HistoryStep* current = find(current_);
  return current && find(current->parent);
}

bool History::canRedo() const {
  return newestChild() != nullptr;
}

namespace {

constexpr std::string_view kLoadedLabel = "Loaded ";
constexpr std::string_view kOpenedLabel = "Opened ";

// The four-iterator equal also rejects different lengths, and the casts keep tolower from getting
// a negative char, which is undefined.
bool sameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string soundOrigin(const History& history) {
  const std::optional<std::size_t> current = history.currentIndex();
  return current ? soundOrigin(history, *current) : std::string();
}

// Walks from the step towards its ancestors until a label tells where the sound came from; labels
// of plain edits are passed over.
std::string soundOrigin(const History& history, std::size_t index) {
  const std::vector<HistoryStep>& steps = history.steps();
  if (index >= steps.size()) return {};
  const HistoryStep* step = &steps[index];
  // A hand-edited file may link its steps in a circle; no real chain is longer than the history.
  for (std::size_t hops = 0; step && hops < steps.size(); ++hops) {
    const std::string_view label = step->label;
    if (label.starts_with(kLoadedLabel)) {
      std::string_view file = label.substr(kLoadedLabel.size());
      // Only the last extension goes: "Loaded a.b.wav" gives "a.b". A name whose only dot comes
      // first is kept whole.
      if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos && dot > 0)
        file = file.substr(0, dot);
      return std::string(file);
    }
    // A sound of a set is named by its entry.
    if (label.starts_with(kOpenedLabel)) return std::string(label.substr(kOpenedLabel.size()));
    for (const Preset& preset : kPresets)
      if (sameLetters(label, preset.name)) return std::string(preset.name);
    // A whole new sound without a name of its own.
    if (label == "Random" || label == "From clipboard" || label == "Dropped code") return {};
    const uint64_t parent = step->parent;
    const auto found = std::find_if(steps.begin(), steps.end(),
                                    [parent](const HistoryStep& s) { return s.id == parent; });
    step = parent != 0 && found != steps.end() ? &*found : nullptr;
  }
  return {};
}

std::string stepTimeText(int64_t unixSeconds, int64_t nowUnixSeconds) {
  const std::time_t at = std::time_t(unixSeconds);
  const std::time_t now = std::time_t(nowUnixSeconds);
  std::tm local{};
  std::tm today{};
  if (!localtime_r(&at, &local) || !localtime_r(&now, &today)) return {};
  // The day of the year repeats each year, so the year is compared too.
  const bool sameDay = local.tm_year == today.tm_year && local.tm_yday == today.tm_yday;
  char text[32];
  const std::size_t length =
      std::strftime(text, sizeof text, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M", &local);
  return std::string(text, length);
}

namespace {

std::optional<std::tm> localTime(int64_t unixSeconds) {
  const std::time_t at = std::time_t(unixSeconds);
  std::tm local{};
  if (!localtime_r(&at, &local)) return std::nullopt;
  return local;
}

// strftime returns 0 when the text doesn't fit, which gives an empty string.
std::string formatted(const std::tm& local, const char* format) {
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

}  // namespace

// A mark row has no index, while a step's row carries its position in steps, so a row number is
// not a step index.
std::vector<HistoryRow> historyRows(std::span<const HistoryStep> steps, int64_t nowUnixSeconds) {
  std::vector<HistoryRow> rows;
  rows.reserve(steps.size() + 8);
  std::optional<std::tm> previous;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const HistoryStep& step = steps[i];
    const std::optional<std::tm> local = localTime(step.time);
    // The first step gets no mark, even when it starts a run.
    if (i > 0) {
      const bool newDay =
          local && previous &&
          (local->tm_year != previous->tm_year || local->tm_yday != previous->tm_yday);
      std::string mark;
      if (newDay) mark = formatted(*local, "%A %Y-%m-%d");
      // Both reasons share one row: a new day gives the date followed by ", started again at" and
      // the time, a restart on the same day just "Started again at" and the time.
      if (step.runStart) {
        mark.append(mark.empty() ? "Started again" : ", started again");
        if (local) mark.append(" at ").append(formatted(*local, "%H:%M"));
      }
      if (!mark.empty()) rows.push_back({std::nullopt, {mark, "", "", true}});
    }
    std::string tip = step.label;
    if (local) tip.append("\n").append(formatted(*local, "%A %Y-%m-%d %H:%M:%S"));
    rows.push_back({i, {step.label, stepTimeText(step.time, nowUnixSeconds), tip}});
    // Also stored when the time couldn't be converted, in which case the next step gets no day
    // mark.
    previous = local;
  }
  return rows;
}

}  // namespace chirpel
