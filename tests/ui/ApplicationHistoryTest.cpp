// The edit history in the running application, on in-memory controls: what each command records,
// what undo, redo and the list bring back, and the history that outlives a run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/MemoryToolkit.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "io/HistoryFile.h"
#include "io/SoundCode.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

using Source = ToolkitEvent::Source;
using Call = RecordingSoundOutput::Call;

// One run of the window, started and through its first pass, with a history file at path (or
// none for an empty path).
struct WindowRun {
  explicit WindowRun(const std::string& path, std::vector<std::string>* reports = nullptr)
      : file(path, [reports](const std::string& line) {
          if (reports) reports->push_back(line);
        }) {
    // Every run its own start-up sound, as the tick count sees to in the real program.
    static uint32_t runs = 0;
    clock.ticks = 100000 * ++runs;
    clock.step = 37;
    app.start();
    EXPECT_TRUE(app.runPass());
    sound.calls.clear();
  }
  ~WindowRun() { file.flush(); }

  void pass() {
    sound.calls.clear();
    ASSERT_TRUE(app.runPass());
  }
  int loads() const {
    return int(std::count_if(sound.calls.begin(), sound.calls.end(),
                             [](const Call& c) { return c.kind == Call::Kind::kLoad; }));
  }
  void stepSlider(int slider, int by, int drag = 0) {
    toolkit.setSliderPosition(slider, toolkit.sliderPosition(slider) + by);
    toolkit.postEvent({Source::kControl, slider, drag});
  }
  // The rows' labels; "mark" for a row that marks a new day or run.
  std::vector<std::string> labels() const {
    std::vector<std::string> labels;
    for (const ListRow& row : toolkit.rows(kHistoryList))
      labels.push_back(row.mark ? "mark" : row.label);
    return labels;
  }

  MemoryToolkit toolkit;
  RecordingSoundOutput sound;
  MemoryClipboard clipboard;
  ManualClock clock;
  ScriptedDialogs dialogs;
  HistoryFile file;
  Application app{Platform{toolkit, sound, clipboard, clock, dialogs, &file}};
};

// A script of actions. "R>a" presses R and names the record it leaves "a"; "^Z=a" presses
// Ctrl+Z and expects record "a" back, rendered and played; "^Z=" expects nothing to change and
// nothing to play. "^+Z" is Ctrl+Shift+Z, "^Y" Ctrl+Y, "undo" and "redo" the panel's buttons,
// "attack" one step right on the "Attack:" slider, "wave" another entry of the wave list (Saw, or
// Sine when the start-up sound is a saw already: each run has its own start-up sound, so what it
// is depends on the runs before). The record of the start-up sound is "start".
struct Script {
  const char* name;
  std::vector<std::string> actions;
};

class UndoRedo : public testing::TestWithParam<Script> {};

TEST_P(UndoRedo, BringsBackTheRecordOfEachStep) {
  WindowRun run("");
  std::map<std::string, SoundParams> named{{"start", run.app.params()}};
  for (const std::string& action : GetParam().actions) {
    SCOPED_TRACE(action);
    const std::size_t mark = action.find_first_of(">=");
    ASSERT_NE(mark, std::string::npos);
    const std::string what = action.substr(0, mark);
    const std::string name = action.substr(mark + 1);
    const SoundParams before = run.app.params();
    if (what == "^Z")
      run.toolkit.pressKey('Z', KeyModifiers::kCtrl);
    else if (what == "^+Z")
      run.toolkit.pressKey('Z', KeyModifiers::kCtrlShift);
    else if (what == "^Y")
      run.toolkit.pressKey('Y', KeyModifiers::kCtrl);
    else if (what == "undo")
      run.toolkit.postEvent({Source::kControl, kUndoCommand});
    else if (what == "redo")
      run.toolkit.postEvent({Source::kControl, kRedoCommand});
    else if (what == "attack")
      run.stepSlider(23, 1);
    else if (what == "wave") {
      run.toolkit.setListSelection(kWaveTypeList,
                                   run.toolkit.listSelection(kWaveTypeList) == 1 ? 2 : 1);
      run.toolkit.postEvent({Source::kControl, kWaveTypeList});
    } else
      run.toolkit.pressKey(what[0]);
    run.pass();
    // Steps on one slider a second apart are steps of their own.
    run.clock.unixTime += 1000;
    if (action[mark] == '>') {
      named[name] = run.app.params();
      continue;
    }
    if (name.empty()) {
      EXPECT_EQ(run.app.params(), before);
      EXPECT_TRUE(run.sound.calls.empty()) << "a limit played a sound";
      continue;
    }
    ASSERT_TRUE(named.count(name)) << name;
    EXPECT_EQ(run.app.params(), named[name]);
    EXPECT_EQ(run.loads(), 1) << "the step's sound renders and plays";
    EXPECT_EQ(run.app.currentSoundCode(), encodeSoundCode(named[name]));
    SoundParams shown;
    pullParamsFromControls(run.toolkit, shown);
    EXPECT_EQ(shown, named[name]) << "the controls show the step";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Application, UndoRedo,
    testing::Values(
        Script{"BackAndForthAlongALine",
               {"N>a", "R>b", "M>c", "^Z=b", "^Z=a", "^Y=b", "^+Z=c", "^Y=", "undo=b", "redo=c"}},
        Script{"StopsAtTheOldestStep", {"^Z=", "A>a", "^Z=start", "^Z=", "undo=", "^Y=a"}},
        Script{"ABranchAfterUndosRedoesToTheNewest",
               {"N>a", "R>b", "^Z=a", "^Z=start", "E>c", "^Y=", "^Z=start", "^Y=c", "^Z=start"}},
        Script{"SlidersAndTheWaveList",
               {"attack>a", "attack>b", "wave>c", "^Z=b", "^Z=a", "^Z=start", "^+Z=a"}},
        Script{"KeysThatChangeNothingLeaveTheHistoryAlone",
               {"N>a", "P>a", "1>a", "T>a", "C>a", "^Z=start", "^Y=a"}}),
    [](const testing::TestParamInfo<Script>& info) { return info.param.name; });

TEST(ApplicationHistory, LabelsEachStepAfterWhatMadeIt) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("chirpel-labels-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string boom = (dir / "boom.bsf").string();
  std::ofstream(boom) << "not really a code, still a sound";

  WindowRun run("");
  run.toolkit.pressKey('N');
  run.pass();
  run.toolkit.pressKey('M');
  run.pass();
  run.toolkit.setSliderPosition(23, 42);
  run.toolkit.postEvent({Source::kControl, 23});
  run.pass();
  const int superSample = run.toolkit.sliderPosition(kSuperSampleSlider) == 9 ? 10 : 9;
  run.toolkit.setSliderPosition(kSuperSampleSlider, superSample);
  run.toolkit.postEvent({Source::kControl, kSuperSampleSlider});
  run.pass();
  run.dialogs.paths = {boom};
  run.toolkit.pressKey('L');
  run.pass();
  run.clipboard.text = encodeSoundCode(SoundParams{});
  run.toolkit.pressKey('O');
  run.pass();
  run.toolkit.setListSelection(kWaveTypeList, 2);
  run.toolkit.postEvent({Source::kControl, kWaveTypeList});
  run.pass();
  run.toolkit.postEvent({Source::kControl, 8});
  run.pass();
  std::filesystem::remove_all(dir);

  EXPECT_EQ(run.labels(), (std::vector<std::string>{"Random", "Coin", "Mutate", "Attack 0.42",
                                                    "SuperSample " + std::to_string(superSample),
                                                    "Loaded boom.bsf", "From clipboard",
                                                    "Wave Type Sine", "Powerup"}));
  EXPECT_EQ(run.toolkit.listSelection(kHistoryList), 8) << "the newest step is highlighted";
  EXPECT_FALSE(run.toolkit.rows(kHistoryList)[0].time.empty());
  EXPECT_TRUE(run.toolkit.enabled(kUndoCommand));
  EXPECT_FALSE(run.toolkit.enabled(kRedoCommand));
  EXPECT_EQ(run.toolkit.toolTip(kUndoCommand), "Undo (Ctrl+Z)");
  EXPECT_EQ(run.toolkit.toolTip(kRedoCommand), "Redo (Ctrl+Shift+Z or Ctrl+Y)");
}

// Presses that come faster than the tick count, as a held key or a burst in one pass brings them,
// are each a command: each gives a new sound and a step of its own.
TEST(ApplicationHistory, EveryRandomPressIsAStepEvenWithinOneTick) {
  WindowRun run("");
  run.clock.step = 0;
  constexpr int kPresses = 40;
  for (int i = 0; i < kPresses; ++i) {
    run.toolkit.pressKey('R');
    if (i % 2 == 1) run.pass();  // bursts of two, and the clock stands still between them too
  }
  run.pass();
  const std::vector<HistoryStep>& steps = run.app.history().steps();
  ASSERT_EQ(steps.size(), std::size_t(1 + kPresses));
  for (std::size_t i = 1; i < steps.size(); ++i)
    EXPECT_NE(steps[i].params, steps[i - 1].params) << "step " << i;
}

TEST(ApplicationHistory, ADragAndARunOfArrowPressesAreOneStepEach) {
  WindowRun run("");
  const SoundParams start = run.app.params();
  // A drag: many notifications, over several passes and seconds, one drag number.
  run.toolkit.setSliderPosition(24, -50);
  for (int i = 0; i < 12; ++i) {
    run.stepSlider(24, 3, 5);
    run.pass();
    run.clock.unixTime += 400;
  }
  const SoundParams dragged = run.app.params();
  // Arrow presses on another slider, each less than a second after the one before.
  run.toolkit.setSliderPosition(25, 50);
  for (int i = 0; i < 6; ++i) {
    run.stepSlider(25, -1);
    run.pass();
    run.clock.unixTime += 900;
  }
  // A notification that changes nothing, as at the end of a drag.
  run.toolkit.postEvent({Source::kControl, 25});
  run.pass();
  EXPECT_EQ(run.labels(), (std::vector<std::string>{"Random", "Decay -0.14", "Sustain 0.44"}));
  EXPECT_EQ(run.app.params().sustain, 0.44f);
  run.toolkit.pressKey('Z', KeyModifiers::kCtrl);
  run.pass();
  EXPECT_EQ(run.app.params(), dragged);
  run.toolkit.pressKey('Z', KeyModifiers::kCtrl);
  run.pass();
  EXPECT_EQ(run.app.params(), start);
}

TEST(ApplicationHistory, CancelledFailedAndUnchangedLoadsRecordNothing) {
  WindowRun run("");
  run.dialogs.paths = {"", "/nonexistent/folder/sound.bsf"};
  run.toolkit.pressKey('L');
  run.toolkit.pressKey('L');
  run.clipboard.text = run.app.currentSoundCode();
  run.toolkit.pressKey('O');
  run.pass();
  EXPECT_EQ(run.labels(), std::vector<std::string>{"Random"});
}

TEST(ApplicationHistory, AClickOnARowGoesToItsStepAndAddsNone) {
  WindowRun run("");
  run.toolkit.pressKey('N');
  run.pass();
  run.toolkit.pressKey('B');
  run.pass();
  const SoundParams coin = run.app.history().steps()[1].params;
  run.toolkit.setListSelection(kHistoryList, 1);
  run.toolkit.postEvent({Source::kControl, kHistoryList});
  run.pass();
  EXPECT_EQ(run.app.params(), coin);
  EXPECT_EQ(run.loads(), 1);
  EXPECT_EQ(run.app.history().steps().size(), 3u);
  EXPECT_EQ(run.toolkit.listSelection(kHistoryList), 1);
  EXPECT_TRUE(run.toolkit.enabled(kRedoCommand));
}

// The history between runs, in a state folder of the test's own.
constexpr char kGarbage[] =
    "\x7f"
    "ELF\0\1\2 no lines\n\xff\xfe\n\n";

class HistoryBetweenRuns : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("chirpel-state-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = historyFilePath(dir_.c_str(), "/nonexistent-home");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(HistoryBetweenRuns, TheLastSoundOfARunIsOneUndoAwayInTheNext) {
  ASSERT_EQ(path_, (dir_ / "chirpel" / "history").string());
  SoundParams coin;
  {
    WindowRun first(path_);
    first.toolkit.pressKey('N');
    first.pass();
    coin = first.app.params();
    first.toolkit.pressKey('R');
    first.pass();
    // The sound heard last is the coin, not the newest step.
    first.toolkit.pressKey('Z', KeyModifiers::kCtrl);
    first.pass();
  }
  std::vector<std::string> reports;
  WindowRun second(path_, &reports);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(second.labels(),
            (std::vector<std::string>{"Random", "Coin", "Random", "mark", "Random"}));
  EXPECT_NE(second.app.params(), coin) << "a run starts with a fresh random sound";
  second.toolkit.pressKey('Z', KeyModifiers::kCtrl);
  second.pass();
  EXPECT_EQ(second.app.params(), coin);
  second.toolkit.pressKey('Y', KeyModifiers::kCtrl);
  second.pass();
  EXPECT_EQ(second.app.params(), second.app.history().steps().back().params)
      << "redo from the coin goes to this run's start, the newest step made from it";
}

// Where each run began is kept in the file, so the marks outlive the runs; a file from before
// the marks gets one above the first step of the run that reads it.
TEST_F(HistoryBetweenRuns, EachRunBeginsBelowAMarkThatOutlivesIt) {
  for (const char key : {'N', 'J'}) {
    WindowRun run(path_);
    run.toolkit.pressKey(key);
    run.pass();
  }
  std::string stored = read();
  EXPECT_NE(stored.find("#run\t"), std::string::npos);
  {
    WindowRun third(path_);
    EXPECT_EQ(third.labels(), (std::vector<std::string>{"Random", "Coin", "mark", "Random", "Jump",
                                                        "mark", "Random"}));
    // A click on a mark is no step: nothing plays and the current step stays selected.
    third.toolkit.setListSelection(kHistoryList, 2);
    third.toolkit.postEvent({Source::kControl, kHistoryList});
    third.pass();
    EXPECT_EQ(third.loads(), 0);
    EXPECT_EQ(third.toolkit.listSelection(kHistoryList), 6);
    // A click on a step below a mark goes to that step.
    third.toolkit.setListSelection(kHistoryList, 4);
    third.toolkit.postEvent({Source::kControl, kHistoryList});
    third.pass();
    EXPECT_EQ(third.app.status(), "Back to Jump");
    EXPECT_EQ(third.toolkit.listSelection(kHistoryList), 4);
  }
  // The same history as written before the marks were.
  std::string old;
  for (std::size_t at = 0, end; at < stored.size(); at = end + 1) {
    end = stored.find('\n', at);
    if (!stored.compare(at, 5, "#run\t")) continue;
    old += stored.substr(at, end - at + 1);
  }
  write(old);
  WindowRun fourth(path_);
  EXPECT_EQ(fourth.labels(),
            (std::vector<std::string>{"Random", "Coin", "Random", "Jump", "mark", "Random"}));
}

TEST_F(HistoryBetweenRuns, EveryStepIsOnDiskOnceThePassIsOver) {
  WindowRun run(path_);
  run.toolkit.pressKey('J');
  run.pass();
  run.file.flush();
  const HistoryText stored = parseHistory(read());
  ASSERT_EQ(stored.steps.size(), 2u);
  EXPECT_EQ(stored.badLines, 0);
  EXPECT_EQ(stored.steps[1].params, run.app.params());
  EXPECT_EQ(stored.steps[1].label, "Jump");
  EXPECT_EQ(stored.current, stored.steps[1].id);
}

// A close that comes in the same drain as the presses before it, as it does behind a burst that
// a slow window could not keep up with, still finds every step written.
TEST_F(HistoryBetweenRuns, StepsOfTheDrainThatClosesTheWindowAreOnDisk) {
  {
    WindowRun run(path_);
    for (const char key : {'R', 'N', 'R'}) run.toolkit.pressKey(key);
    run.toolkit.postEvent({Source::kClose, 0});
    EXPECT_FALSE(run.app.runPass());
  }
  const HistoryText stored = parseHistory(read());
  ASSERT_EQ(stored.steps.size(), 4u);
  EXPECT_EQ(stored.steps[2].label, "Coin");
  EXPECT_EQ(stored.current, stored.steps[3].id);
}

TEST_F(HistoryBetweenRuns, BadFilesAreSkippedReportedAndWrittenClean) {
  {
    WindowRun first(path_);
    first.toolkit.pressKey('H');
    first.pass();
  }
  const std::string whole = read();
  struct Case {
    const char* name;
    std::string text;
    std::size_t stepsKept;  // from the file, before this run's own start-up step
    const char* report;     // part of the one line expected, or "" for none
  };
  const Case cases[] = {
      {"cut in the last line", whole.substr(0, whole.size() - 20), 1, "skipped 1 bad line"},
      {"garbage", std::string(kGarbage, sizeof kGarbage - 1), 0, "skipped 2 bad lines"},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    std::vector<std::string> reports;
    {
      WindowRun run(path_, &reports);
      EXPECT_EQ(run.app.history().steps().size(), c.stepsKept + 1);
      run.toolkit.pressKey('Z', KeyModifiers::kCtrl);
      run.pass();
    }
    if (*c.report) {
      ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
      EXPECT_NE(reports[0].find(c.report), std::string::npos) << reports[0];
    } else {
      EXPECT_TRUE(reports.empty()) << testing::PrintToString(reports);
    }
    const HistoryText rewritten = parseHistory(read());
    EXPECT_EQ(rewritten.badLines, 0);
    EXPECT_EQ(rewritten.steps.size(), c.stepsKept + 1);
  }
}

TEST_F(HistoryBetweenRuns, AnUnwritableStateFolderKeepsTheHistoryInMemory) {
  // A file where the folder should be stops every write, root's included.
  std::ofstream(dir_ / "blocked") << "";
  const std::string blocked = historyFilePath((dir_ / "blocked").c_str(), nullptr);
  std::vector<std::string> reports;
  WindowRun run(blocked, &reports);
  for (const char key : {'N', 'A', 'E'}) {
    run.toolkit.pressKey(key);
    run.pass();
  }
  run.file.flush();
  EXPECT_EQ(reports.size(), 1u) << "one line, not one per step: "
                                << testing::PrintToString(reports);
  run.toolkit.pressKey('Z', KeyModifiers::kCtrl);
  run.pass();
  EXPECT_EQ(run.app.params(), run.app.history().steps()[2].params);
  EXPECT_EQ(run.labels().size(), 4u);
}

// A stored history the window cannot read stays as it was, however many steps this run makes,
// and they are all there to undo; one line says so. Without an absolute state folder or home the
// same holds with nothing to leave alone.
TEST_F(HistoryBetweenRuns, AnUnreadableHistoryIsLeftAsItIsAndTheRunStaysInMemory) {
  {
    WindowRun first(path_);
    first.toolkit.pressKey('N');
    first.pass();
  }
  const std::string stored = read();
  for (const bool noFolder : {false, true}) {
    SCOPED_TRACE(noFolder ? "no absolute folder" : "a read that fails");
    historyReadHook = [] { return EIO; };
    std::vector<std::string> reports;
    {
      WindowRun run(noFolder ? std::string() : path_, &reports);
      historyReadHook = nullptr;
      for (const char key : {'J', 'H'}) {
        run.toolkit.pressKey(key);
        run.pass();
      }
      run.file.flush();
      EXPECT_EQ(run.labels(), (std::vector<std::string>{"Random", "Jump", "Hit"}));
      run.toolkit.pressKey('Z', KeyModifiers::kCtrl);
      run.pass();
      EXPECT_EQ(run.app.status(), "Back to Jump");
    }
    ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
    EXPECT_NE(reports[0].find("history stays in memory"), std::string::npos) << reports[0];
    EXPECT_EQ(read(), stored);
  }
}

}  // namespace
}  // namespace chirpel
