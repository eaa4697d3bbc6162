// The history model alone: the tree of steps, undo and redo along it, slider gestures and the
// bound.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/History.h"

namespace chirpel {
namespace {

SoundParams withAttack(float attack) {
  SoundParams params;
  params.attack = attack;
  return params;
}

float attackOf(const HistoryStep* step) {
  return step ? step->params.attack : -99.0f;
}

constexpr int64_t kStart = 1'797'930'000'000;

TEST(History, RecordsOnlyRealChanges) {
  History history;
  EXPECT_TRUE(history.record(withAttack(0.1f), "Random", kStart));
  EXPECT_FALSE(history.record(withAttack(0.1f), "From clipboard", kStart));
  EXPECT_TRUE(history.record(withAttack(0.2f), "Mutate", kStart + 1500));
  ASSERT_EQ(history.steps().size(), 2u);
  EXPECT_EQ(history.steps()[1].label, "Mutate");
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
  ASSERT_EQ(history.steps().size(), 4u);
  EXPECT_EQ(history.redo(), nullptr) << "the newest step";
  EXPECT_EQ(attackOf(history.undo()), 0.1f);
  EXPECT_EQ(attackOf(history.redo()), 0.4f) << "the newest step made from 0.1";
  // The old branch is still reachable from the list.
  EXPECT_EQ(attackOf(history.select(2)), 0.3f);
  EXPECT_EQ(history.select(2), nullptr) << "already current";
  EXPECT_EQ(history.select(4), nullptr);
  EXPECT_EQ(attackOf(history.undo()), 0.2f);
  EXPECT_EQ(attackOf(history.redo()), 0.3f);
}

TEST(History, KeepsTheNewestStepsAndCutsTheLinksToTheDroppedOnes) {
  History history;
  for (int i = 0; i < 1005; ++i) history.record(withAttack(float(i) / 2048), "", kStart);
  ASSERT_EQ(history.steps().size(), History::kMaxSteps);
  EXPECT_EQ(history.steps().front().params.attack, 5.0f / 2048);
  EXPECT_EQ(history.steps().front().parent, 0u);
  for (int i = 0; i < 999; ++i) ASSERT_NE(history.undo(), nullptr) << i;
  EXPECT_EQ(history.undo(), nullptr);
  EXPECT_EQ(attackOf(history.steps().data() + *history.currentIndex()), 5.0f / 2048);
}

TEST(History, RestoresStoredStepsWithTheirCurrentOne) {
  std::vector<HistoryStep> stored;
  for (uint64_t id = 1; id <= 3; ++id)
    stored.push_back({id * 10, (id - 1) * 10, 0, withAttack(float(id) / 10), "x"});
  History history;
  history.restore(stored, 20);
  EXPECT_EQ(history.currentIndex(), 1u);
  history.record(withAttack(0.9f), "Random", kStart);
  EXPECT_EQ(history.steps().back().id, 31u) << "new ids follow the stored ones";
  EXPECT_EQ(history.steps().back().parent, 20u);
  EXPECT_EQ(attackOf(history.undo()), 0.2f);
  EXPECT_EQ(attackOf(history.redo()), 0.9f);

  history.restore(stored, 77);
  EXPECT_EQ(history.currentIndex(), 2u) << "an unknown current falls back to the newest";
}

// Slider events in order: the slider, its drag number, the value it now shows, and when.
struct SliderEvent {
  int slider;
  int drag;
  float attack;
  int64_t at;
};

struct GestureCase {
  const char* name;
  std::vector<SliderEvent> events;
  std::vector<float> steps;  // the attack of every step after the first
};

class Gestures : public testing::TestWithParam<GestureCase> {};

TEST_P(Gestures, MakeOneStepEach) {
  History history;
  history.record(withAttack(0.0f), "Random", kStart);
  for (const SliderEvent& e : GetParam().events)
    history.recordSlider(e.slider, e.drag, withAttack(e.attack), "Attack", kStart + e.at);
  std::vector<float> steps;
  for (std::size_t i = 1; i < history.steps().size(); ++i)
    steps.push_back(history.steps()[i].params.attack);
  EXPECT_EQ(steps, GetParam().steps);
  for (std::size_t i = 1; i < history.steps().size(); ++i)
    EXPECT_EQ(history.steps()[i].parent, history.steps()[i - 1].id) << "one line of steps";
}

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
  history.recordSlider(23, 0, withAttack(0.6f), "Attack 0.60", kStart + 20);
  EXPECT_EQ(history.steps().size(), 4u);
  EXPECT_EQ(history.steps().back().label, "Attack 0.60");
  history.undo();
  history.recordSlider(23, 0, withAttack(0.7f), "Attack 0.70", kStart + 30);
  ASSERT_EQ(history.steps().size(), 5u) << "the undone step stays; a branch begins";
  EXPECT_EQ(attackOf(history.undo()), 0.5f);
}

TEST(History, StepTimesShowTheClockTodayAndTheDateBefore) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t now = 1'797'930'000;  // 2026-12-22 09:00:00 UTC
  EXPECT_EQ(stepTimeText(now - 3599, now), "08:00:01");
  EXPECT_EQ(stepTimeText(now - 9 * 3600 - 1, now), "2026-12-21 23:59");
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace chirpel
