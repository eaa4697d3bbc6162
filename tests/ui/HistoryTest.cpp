// The history model alone: the tree of steps, undo and redo along it, slider gestures and the
// bound.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/History.h"

namespace chirpel {
namespace {

// The sounds in these tests differ in attack alone, so comparing one number is enough to tell
// which step came back.
SoundParams withAttack(float attack) {
  SoundParams params;
  params.attack = attack;
  return params;
}

// Undo, redo and select answer with a null pointer when there is nowhere to go. Turning that into
// -99, an attack no test records, makes a wrong null fail the comparison instead of crashing the
// run.
float attackOf(const HistoryStep* step) {
  return step ? step->params.attack : -99.0f;
}

// Milliseconds, and a whole number of seconds, so that dividing by 1000 loses nothing.
constexpr int64_t kStart = 1'797'930'000'000;

TEST(History, RecordsOnlyRealChanges) {
  History history;
  EXPECT_TRUE(history.record(withAttack(0.1f), "Random", kStart));
  // The label differs but the sound does not, so no step is made: a change is judged by the
  // parameters.
  EXPECT_FALSE(history.record(withAttack(0.1f), "From clipboard", kStart));
  EXPECT_TRUE(history.record(withAttack(0.2f), "Mutate", kStart + 1500));
  ASSERT_EQ(history.steps().size(), 2u);
  EXPECT_EQ(history.steps()[1].label, "Mutate");
  // Events come in milliseconds and steps keep whole seconds, cut rather than rounded: 1500 ms
  // after the start is stored as 1 second, not 2.
  EXPECT_EQ(history.steps()[1].time, kStart / 1000 + 1);
  EXPECT_EQ(history.steps()[1].parent, history.steps()[0].id);
  EXPECT_FALSE(history.canRedo());
  EXPECT_TRUE(history.canUndo());
}

TEST(History, UndoAndRedoStopAtTheEndsAndRedoTakesTheNewestBranch) {
  History history;
  for (const float attack : {0.1f, 0.2f, 0.3f}) history.record(withAttack(attack), "", kStart);
  EXPECT_EQ(attackOf(history.undo()), 0.2f);
  EXPECT_EQ(attackOf(history.undo()), 0.1f);
  EXPECT_EQ(history.undo(), nullptr) << "the oldest step";
  EXPECT_EQ(history.currentIndex(), 0u);
  // A change here branches off 0.1; the undone 0.2 and 0.3 stay.
  history.record(withAttack(0.4f), "", kStart);
  // Recording after an undo appends to the list and drops nothing, so indices 0 to 3 now hold 0.1,
  // 0.2, 0.3 and 0.4.
  ASSERT_EQ(history.steps().size(), 4u);
  EXPECT_EQ(history.redo(), nullptr) << "the newest step";
  EXPECT_EQ(attackOf(history.undo()), 0.1f);
  // The step 0.1 now has two children, 0.2 at index 1 and 0.4 at index 3. Redo has to choose the
  // later one.
  EXPECT_EQ(attackOf(history.redo()), 0.4f) << "the newest step made from 0.1";
  // The old branch is still reachable from the list.
  EXPECT_EQ(attackOf(history.select(2)), 0.3f);
  EXPECT_EQ(history.select(2), nullptr) << "already current";
  // Four steps give indices 0 to 3, so 4 is one past the end and must be refused without moving
  // the current step.
  EXPECT_EQ(history.select(4), nullptr);
  // After the jump to 0.3, undo and redo follow that step's own branch: back to its parent 0.2,
  // then forward to the child 0.3, with 0.4 playing no part.
  EXPECT_EQ(attackOf(history.undo()), 0.2f);
  EXPECT_EQ(attackOf(history.redo()), 0.3f);
}

TEST(History, KeepsTheNewestStepsAndCutsTheLinksToTheDroppedOnes) {
  History history;
  // Dividing by a power of two keeps each attack exact and different from the one before, so all
  // 1005 calls record a step and the equality checks below need no tolerance.
  for (int i = 0; i < 1005; ++i) history.record(withAttack(float(i) / 2048), "", kStart);
  ASSERT_EQ(history.steps().size(), History::kMaxSteps);
  // Of 1005 steps numbered from 0, the five oldest are dropped and number 5 becomes the front.
  EXPECT_EQ(history.steps().front().params.attack, 5.0f / 2048);
  // A parent of 0 means there is none. Without this cut the front step would name a dropped step,
  // and undo would look for something that is gone.
  EXPECT_EQ(history.steps().front().parent, 0u);
  // The 1000 steps kept have 999 links between them, so undo succeeds 999 times and the next call
  // finds the end.
  for (int i = 0; i < 999; ++i) ASSERT_NE(history.undo(), nullptr) << i;
  EXPECT_EQ(history.undo(), nullptr);
  EXPECT_EQ(attackOf(history.steps().data() + *history.currentIndex()), 5.0f / 2048);
}

TEST(History, RestoresStoredStepsWithTheirCurrentOne) {
  std::vector<HistoryStep> stored;
  // The ids are 10, 20 and 30 with parents 0, 10 and 20. The gaps make sure that ids are looked up
  // and not taken for list positions.
  for (uint64_t id = 1; id <= 3; ++id)
    stored.push_back({id * 10, (id - 1) * 10, 0, withAttack(float(id) / 10), "x"});
  History history;
  history.restore(stored, 20);
  EXPECT_EQ(history.currentIndex(), 1u);
  history.record(withAttack(0.9f), "Random", kStart);
  // The next id is counted from the largest stored id, 30, and not from the current step, 20,
  // which would risk using an id twice.
  EXPECT_EQ(history.steps().back().id, 31u) << "new ids follow the stored ones";
  EXPECT_EQ(history.steps().back().parent, 20u);
  EXPECT_EQ(attackOf(history.undo()), 0.2f);
  // Step 20 has the stored child 30 and the new child 31, and redo takes the newer.
  EXPECT_EQ(attackOf(history.redo()), 0.9f);

  // A second restore replaces the whole list, the step recorded above included, which is why the
  // newest index is 2 again.
  history.restore(stored, 77);
  EXPECT_EQ(history.currentIndex(), 2u) << "an unknown current falls back to the newest";
}

// The newest stored id is one below 2^64 - 1: the first new step takes the last id there is, the
// next ones must neither wrap to 0 nor repeat a stored id, and the file they make must read back
// whole.
TEST(History, IdsStayUniqueWhenTheyRunOutAt2To64) {
  constexpr uint64_t kLast = std::numeric_limits<uint64_t>::max();
  const std::vector<HistoryStep> stored = {
      {1, 0, 0, withAttack(0.1f), "one"},
      {2, 1, 0, withAttack(0.2f), "two"},
      {kLast - 1, 2, 0, withAttack(0.3f), "newest"},
  };
  History history;
  history.restore(stored, kLast - 1);
  // The first of these takes the last id. The second finds none left, so the steps have to be
  // given new ids before the list can grow.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(history.record(withAttack(0.5f + float(i) / 10), "new", kStart));
  // A gesture that outlives a renumbering goes on as one step.
  ASSERT_TRUE(history.recordSlider(1, 7, withAttack(0.81f), "drag", kStart));
  // Same slider and same drag number, so this rewrites the step at 0.81 instead of adding one. The
  // total is three stored, three recorded and one dragged step: 7.
  ASSERT_TRUE(history.recordSlider(1, 7, withAttack(0.82f), "drag", kStart));

  const std::vector<HistoryStep>& steps = history.steps();
  ASSERT_EQ(steps.size(), 7u);
  std::set<uint64_t> ids;
  for (const HistoryStep& step : steps) {
    EXPECT_NE(step.id, 0u);
    EXPECT_TRUE(ids.insert(step.id).second) << "id " << step.id << " repeats";
  }
  // There is no 0.81 here, because the drag's second event replaced it.
  const std::vector<float> attacks = {0.1f, 0.2f, 0.3f, 0.5f, 0.6f, 0.7f, 0.82f};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].params.attack, attacks[i]) << i;
    if (i > 0) {
      // New ids are of use only if the parent links change with them. A parent left with its old
      // id would break the chain or point to another step.
      EXPECT_EQ(steps[i].parent, steps[i - 1].id) << "step " << i << " made from the one above";
    }
  }
  EXPECT_EQ(history.currentId(), steps.back().id);
  // Walks from the last step to the first and then back again, which shows that the links work in
  // both directions after the ids have changed.
  for (std::size_t i = steps.size() - 1; i > 0; --i)
    EXPECT_EQ(attackOf(history.undo()), attacks[i - 1]) << i;
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_EQ(attackOf(history.redo()), attacks[i]);

  // The list goes through its text form and back. The ids must survive as written, since the
  // parents and the current step refer to them.
  const HistoryText back = parseHistory(formatHistory(steps, history.currentId()));
  EXPECT_EQ(back.badLines, 0);
  EXPECT_EQ(back.steps, steps);
  EXPECT_EQ(back.current, steps.back().id);
  History next;
  next.restore(back.steps, back.current);
  next.record(withAttack(0.95f), "next run", kStart);
  // The next run starts from the restored list, so its first new id must differ from the seven
  // collected above.
  EXPECT_EQ(ids.count(next.steps().back().id), 0u) << "the next run repeats an id";
  EXPECT_NE(next.steps().back().id, 0u);
}

// Slider events in order: the slider, its drag number, the value it now shows, and when.
struct SliderEvent {
  int slider;
  // 0 stands for arrow presses, which are joined by time. Another number names one drag, whose
  // events belong together however far apart they are.
  int drag;
  float attack;
  // Milliseconds after kStart.
  int64_t at;
};

struct GestureCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  std::vector<SliderEvent> events;
  std::vector<float> steps;  // the attack of every step after the first
};

class Gestures : public testing::TestWithParam<GestureCase> {};

TEST_P(Gestures, MakeOneStepEach) {
  History history;
  // The step at 0.0 is what the gestures start from. It is the value a drag returns to when its
  // step is taken away, and the loops below skip it by starting at 1.
  history.record(withAttack(0.0f), "Random", kStart);
  for (const SliderEvent& e : GetParam().events)
    history.recordSlider(e.slider, e.drag, withAttack(e.attack), "Attack", kStart + e.at);
  std::vector<float> steps;
  for (std::size_t i = 1; i < history.steps().size(); ++i)
    steps.push_back(history.steps()[i].params.attack);
  EXPECT_EQ(steps, GetParam().steps);
  // Checks the links as well as the values: a gesture that was rewritten, or removed and brought
  // back, must still hang from the step before it.
  for (std::size_t i = 1; i < history.steps().size(); ++i)
    EXPECT_EQ(history.steps()[i].parent, history.steps()[i - 1].id) << "one line of steps";
}

// The limit for arrow presses is measured from the previous event, not from the first. Presses at
// 0, 400 and 1300 ms have gaps of 400 and 900 and make one step, though they span more than a
// second; a gap of exactly 1000 starts another. A drag ignores the clock, so its gap of 4900 ms
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    History, Gestures,
    testing::Values(
        GestureCase{"ADragIsOneStepWhateverItsPauses",
                    {{23, 7, 0.1f, 0}, {23, 7, 0.2f, 100}, {23, 7, 0.5f, 5000}},
                    {0.5f}},
        GestureCase{"ArrowPressesLessThanASecondApart",
                    {{23, 0, 0.01f, 0}, {23, 0, 0.02f, 400}, {23, 0, 0.03f, 1300}},
                    {0.03f}},
        GestureCase{"APauseOfASecondStartsAnotherStep",
                    {{23, 0, 0.01f, 0}, {23, 0, 0.02f, 1000}},
                    {0.01f, 0.02f}},
        GestureCase{"TwoDragsAreTwoSteps", {{23, 1, 0.1f, 0}, {23, 2, 0.2f, 100}}, {0.1f, 0.2f}},
        GestureCase{
            "ADragThenArrowsAreTwoSteps", {{23, 1, 0.1f, 0}, {23, 0, 0.11f, 100}}, {0.1f, 0.11f}},
        GestureCase{
            "AnotherSliderIsAnotherStep", {{23, 0, 0.1f, 0}, {24, 0, 0.2f, 100}}, {0.1f, 0.2f}},
        GestureCase{"AnEventThatChangesNothingAddsNothing", {{23, 0, 0.0f, 0}}, {}},
        GestureCase{
            "ADragBackToItsStartTakesItsStepAway", {{23, 3, 0.1f, 0}, {23, 3, 0.0f, 100}}, {}},
        GestureCase{"AndOutAgainBringsItBack",
                    {{23, 3, 0.1f, 0}, {23, 3, 0.0f, 100}, {23, 3, 0.3f, 200}},
                    {0.3f}}),
    [](const testing::TestParamInfo<GestureCase>& info) { return info.param.name; });

TEST(History, AGestureEndsWithAnyOtherStepOrAnUndo) {
  History history;
  history.record(withAttack(0.0f), "Random", kStart);
  history.recordSlider(23, 0, withAttack(0.1f), "Attack 0.10", kStart);
  history.record(withAttack(0.5f), "Mutate", kStart + 10);
  // Same slider and only 20 ms after the first press, yet a new step: the mutation in between has
  // ended the gesture. Joining them would overwrite a step that already has a child.
  history.recordSlider(23, 0, withAttack(0.6f), "Attack 0.60", kStart + 20);
  EXPECT_EQ(history.steps().size(), 4u);
  EXPECT_EQ(history.steps().back().label, "Attack 0.60");
  history.undo();
  // The undo made 0.5 current. Had the gesture stayed open, this event would have rewritten the
  // undone 0.6.
  history.recordSlider(23, 0, withAttack(0.7f), "Attack 0.70", kStart + 30);
  ASSERT_EQ(history.steps().size(), 5u) << "the undone step stays; a branch begins";
  // Undo goes to the parent, 0.5, and not to 0.6, which stands just above in the list.
  EXPECT_EQ(attackOf(history.undo()), 0.5f);
}

// Local time is UTC while it lives.
class UtcZone {
 public:
  UtcZone() {
    setenv("TZ", "UTC", 1);
    // The C library need not notice a changed TZ until tzset is called, so both the constructor
    // and the destructor call it.
    tzset();
  }
  ~UtcZone() {
    // A variable that was not set is removed again. Setting it to an empty text would not be the
    // same state.
    if (saved_)
      setenv("TZ", savedZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // The member initializers run before the constructor's body, so this reads the zone before it is
  // replaced. Afterwards the pointer serves only to tell whether TZ was set.
  const char* saved_ = std::getenv("TZ");
  // A copy, since setenv may invalidate the text that getenv pointed to. It must stay declared
  // after saved_, which it reads.
  std::string savedZone_ = saved_ ? saved_ : "";
};

TEST(History, StepTimesShowTheClockTodayAndTheDateBefore) {
  const UtcZone utc;
  const int64_t now = 1'797'930'000;  // 2026-12-22 09:00:00 UTC
  // 3599 seconds before 09:00:00 is 08:00:01, still today.
  EXPECT_EQ(stepTimeText(now - 3599, now), "08:00:01");
  // Nine hours and one second back is 23:59:59 of the day before. Older times show the date and
  // leave out the seconds.
  EXPECT_EQ(stepTimeText(now - 9 * 3600 - 1, now), "2026-12-21 23:59");
}

TEST(History, TheFirstStepAfterARestoreOrOfARunBeginsTheRun) {
  History history;
  history.record(withAttack(0.1f), "Random", kStart);
  history.record(withAttack(0.2f), "Coin", kStart + 1000);
  // Restoring the history's own steps acts as the start of a new run: the next step that stays
  // must carry the mark.
  history.restore(history.steps(), history.currentId());
  // A gesture that comes back to its start takes its step away, and the mark with it.
  history.recordSlider(23, 7, withAttack(0.3f), "Attack 0.30", kStart + 2000);
  history.recordSlider(23, 7, withAttack(0.2f), "Attack 0.20", kStart + 2500);
  // The drag's step held the mark and is gone. This is now the first step since the restore, so
  // the mark must be given again and not count as used up.
  history.record(withAttack(0.4f), "Jump", kStart + 3000);
  history.record(withAttack(0.5f), "Mutate", kStart + 4000);
  std::vector<bool> starts;
  for (const HistoryStep& step : history.steps()) starts.push_back(step.runStart);
  EXPECT_EQ(starts, (std::vector<bool>{true, false, true, false}));
}

TEST(History, RowsMarkEachNewDayAndEachNewRunBetweenTheSteps) {
  const UtcZone utc;
  const int64_t day = 24 * 3600;
  const int64_t start = kStart / 1000;  // Tuesday 2026-12-22 09:00:00
  std::vector<HistoryStep> steps = {
      {1, 0, start, withAttack(0.1f), "Random", true},
      {2, 1, start + 300, withAttack(0.2f), "Loaded a long name for a coin.bsf"},
      {3, 2, start + day - 3600, withAttack(0.3f), "Mutate"},
      {4, 3, start + day + 3600, withAttack(0.4f), "Random", true},
      {5, 4, start + 2 * day, withAttack(0.5f), "Random", true},
  };
  // One minute after the last step, on Thursday. The steps fall on Tuesday 09:00 and 09:05,
  // Wednesday 08:00 and 10:00, and Thursday 09:00.
  const int64_t now = start + 2 * day + 60;
  const std::vector<HistoryRow> rows = historyRows(steps, now);
  std::vector<std::string> texts;
  std::vector<std::optional<std::size_t>> places;
  for (const HistoryRow& row : rows) {
    texts.push_back(row.row.label);
    places.push_back(row.step);
    // A row either shows a step and holds its index, or is a mark between steps and holds none.
    EXPECT_EQ(row.row.mark, !row.step.has_value()) << row.row.label;
    if (row.step) {
      EXPECT_EQ(row.row.label, steps[*row.step].label);
      EXPECT_EQ(row.row.time, stepTimeText(steps[*row.step].time, now));
    } else {
      EXPECT_EQ(row.row.time, "");
    }
  }
  // Five steps and three marks. The first step begins a run but has nothing before it to be parted
  // from, so it gets no mark. A new day and a new run at the same place share one row, as on
  // Thursday.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Random", "Loaded a long name for a coin.bsf", "Wednesday 2026-12-23",
                       "Mutate", "Started again at 10:00", "Random",
                       "Thursday 2026-12-24, started again at 09:00", "Random"}));
  EXPECT_EQ(places, (std::vector<std::optional<std::size_t>>{0, 1, std::nullopt, 2, std::nullopt, 3,
                                                             std::nullopt, 4}));
  EXPECT_EQ(rows[1].row.toolTip, "Loaded a long name for a coin.bsf\nTuesday 2026-12-22 09:05:00");
}

TEST(History, TheSoundsOriginIsFoundBackThroughItsEdits) {
  History history;
  int64_t at = kStart;
  // Each call moves the clock by a second and the attack by 0.001, so the step is a real change
  // and is not refused.
  const auto step = [&](const char* label) {
    at += 1000;
    history.record(withAttack(float(at - kStart) / 1e6f), label, at);
    return soundOrigin(history);
  };
  EXPECT_EQ(soundOrigin(history), "") << "no step yet";
  EXPECT_EQ(step("Random"), "");
  EXPECT_EQ(step("Mutate"), "");
  EXPECT_EQ(step("Powerup"), "powerup");
  EXPECT_EQ(step("Attack 0.42"), "powerup");
  EXPECT_EQ(step("Wave Type Saw"), "powerup");
  EXPECT_EQ(step("Mutate"), "powerup");
  // Only the last ending is removed, so a name with dots in it keeps the rest.
  EXPECT_EQ(step("Loaded boom.final.bsf"), "boom.final");
  EXPECT_EQ(step("SuperSample 9"), "boom.final");
  // A pasted code has no known name. It must end the search, or the edits after it would be
  // credited to the file loaded earlier.
  EXPECT_EQ(step("From clipboard"), "");
  EXPECT_EQ(step("Mutate"), "");
  EXPECT_EQ(step("Dropped code"), "");
  // Nothing would be left of this name without its ending, so it is kept whole.
  EXPECT_EQ(step("Loaded .bsf"), ".bsf");
  history.undo();
  history.undo();
  EXPECT_EQ(soundOrigin(history), "") << "back to the paste's mutation";
  // Four steps back from that mutation pass the paste, the SuperSample edit and the load, and
  // reach the mutation made from the powerup.
  for (int i = 0; i < 4; ++i) history.undo();
  EXPECT_EQ(soundOrigin(history), "powerup");

  // Steps whose parents go round in a circle, as only a hand-edited file can hold.
  History circle;
  // Each step is the other's parent and neither label names an origin, so a search that simply
  // followed parents would never return.
  circle.restore({{1, 2, 0, withAttack(0.1f), "Mutate"}, {2, 1, 0, withAttack(0.2f), "Mutate"}}, 2);
  EXPECT_EQ(soundOrigin(circle), "");
}

}  // namespace
}  // namespace chirpel
