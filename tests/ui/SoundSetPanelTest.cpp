// The Sounds tab in the running application, on in-memory controls: opening a set, its edits and
// their undo, the open entry that follows the sound, export that writes only what changed, the
// state that keeps unsaved changes across runs, and a set file changed by someone else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "design/Designs.h"
#include "design/Presets.h"
#include "design/Ranges.h"
#include "io/AudioExport.h"
#include "io/SetStateFile.h"
#include "io/SoundCode.h"
#include "io/SoundSet.h"
#include "platform/headless/MemoryPlatform.h"
#include "platform/headless/MemoryToolkit.h"
#include "platform/headless/ScriptedDialogs.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

using Source = ToolkitEvent::Source;

// A preset's sound of the wave, as the controls hold it, so that opening it changes nothing.
std::string codeOf(const char* preset, int wave) {
  PcgRandom random(7);
  SoundParams params = presetSound(*findPreset(preset), random);
  params.waveType = wave;
  return encodeSoundCode(quantized(params));
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

int buttonOf(Action action) {
  return buttonFor(action)->number;
}

class SoundSetWindow : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("chirpel-set-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    coin_ = codeOf("coin", 0);
    laser_ = codeOf("laser", 1);
    setText_ = "# the game's sounds\n" + coin_ + "\tcoin\n\n" + laser_ + "\tlaser\n";
    writeFile(setPath(), setText_);
  }
  void TearDown() override {
    run_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string setPath() const { return (dir_ / "game.bsfset").string(); }
  std::string statePath() const { return (dir_ / "state" / "sound-set").string(); }

  // A run of the window with the state folder of the test; the last one ends first.
  struct Run {
    explicit Run(const std::string& statePath) : state(statePath) {}
    MemoryToolkit toolkit;
    RecordingSoundOutput sound;
    MemoryClipboard clipboard;
    ManualClock clock;
    ScriptedDialogs dialogs;
    SetStateFile state;
    Application app{Platform{toolkit, sound, clipboard, clock, dialogs, nullptr, &state}};
  };
  Run& start(const std::string& open = {}) {
    run_.reset();
    run_ = std::make_unique<Run>(statePath());
    run_->clock.step = 37;
    run_->app.start(open);
    pass();
    return *run_;
  }
  void pass() { ASSERT_TRUE(run_->app.runPass()); }
  // Passes until every length is in, as the loop's timed wakes do.
  void settle() {
    for (int i = 0; i < 2000 && run_->app.setPanel().waiting(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pass();
    }
    pass();
  }
  void key(char key, KeyModifiers modifiers = KeyModifiers::kNone) {
    run_->toolkit.pressKey(key, modifiers);
    pass();
  }
  void click(int control) {
    run_->toolkit.postEvent({Source::kControl, control});
    pass();
  }
  // Shows the Sounds tab and chooses the row in its list, which has the focus.
  void choose(int row) {
    if (run_->app.setPanel().tab() != kSoundsTab) key(kTabKey, KeyModifiers::kCtrl);
    run_->toolkit.focusControl(kSetList);
    run_->toolkit.clickRow(kSetList, row);
    pass();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    const SoundSet& set = run_->app.setPanel().set();
    for (std::size_t i = 0; i < set.size(); ++i) names.push_back(set[i].name);
    return names;
  }
  std::string status() const { return run_->toolkit.text(kStatusLine); }

  std::filesystem::path dir_;
  std::string coin_, laser_, setText_;
  std::unique_ptr<Run> run_;
};

TEST_F(SoundSetWindow, OpensASetFromTheCommandLineAndFillsInTheLengths) {
  writeFile(setPath(), setText_ + "not a code\tbroken\n");
  Run& run = start(setPath());
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser"}));
  EXPECT_NE(status().find("Opened game.bsfset: 2 sounds; 1 line is not a sound"), std::string::npos)
      << status();
  EXPECT_NE(status().find("line 5"), std::string::npos) << status();
  EXPECT_EQ(run.toolkit.window()->title, "game - Chirpel FX Generator");
  EXPECT_EQ(run.toolkit.tabCaptions(kPanelTabs)[kSoundsTab], "Sounds: game");
  EXPECT_EQ(run.app.history().steps().back().label, "Random") << "the random first sound stays";
  EXPECT_EQ(run.toolkit.watchedFile(), setPath());
  settle();
  const std::vector<TableRow> rows = run.toolkit.tableRows(kSetList);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells, (std::vector<std::string>{
                               "coin", std::to_string(soundLengthMs(coin_)) + " ms", "Square"}));
  EXPECT_EQ(rows[1].cells[2], "Saw");
  EXPECT_GT(soundLengthMs(coin_), 0);
  // Saving an untouched set gives back its file, the bad line included.
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()), setText_ + "not a code\tbroken\n");
}

TEST_F(SoundSetWindow, CtrlTabSwitchesThePagesOfTheLowerPanel) {
  Run& run = start();
  EXPECT_TRUE(run.toolkit.visible(kHistoryList));
  EXPECT_FALSE(run.toolkit.visible(kSetList));
  key(kTabKey, KeyModifiers::kCtrl);
  EXPECT_EQ(run.toolkit.listSelection(kPanelTabs), kSoundsTab);
  EXPECT_FALSE(run.toolkit.visible(kHistoryList));
  EXPECT_FALSE(run.toolkit.visible(kUndoCommand));
  EXPECT_TRUE(run.toolkit.visible(kSetList));
  EXPECT_TRUE(run.toolkit.visible(kExportOnSaveBox));
  EXPECT_EQ(run.toolkit.focused(), kSetList);
  key(kTabKey, KeyModifiers::kCtrl);
  EXPECT_TRUE(run.toolkit.visible(kHistoryList));
  run.toolkit.clickRow(kPanelTabs, kSoundsTab);
  pass();
  EXPECT_TRUE(run.toolkit.visible(kSetList));
}

TEST_F(SoundSetWindow, AddNamesTheSoundAfterItsOriginAndAsksForANameAtOnce) {
  Run& run = start(setPath());
  key('N');  // the Coin preset
  const std::string presetCode = run.app.currentSoundCode();
  choose(1);
  run.dialogs.texts = {"coin 2"};  // accepted as proposed
  key(kInsertKey);
  key(kInsertKey);  // the text box cancelled: the name proposed stays
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser", "coin 2", "coin 3"}))
      << "each is added after the chosen row";
  ASSERT_GE(run.dialogs.shown.size(), 2u);
  EXPECT_EQ(run.dialogs.shown[0],
            (ScriptedDialogs::Shown{"text", "Rename sound", "Name of the sound:", "coin 2"}));
  EXPECT_EQ(run.app.setPanel().set()[2].code, presetCode);
  EXPECT_TRUE(run.app.setPanel().modified());
  EXPECT_EQ(run.toolkit.tabCaptions(kPanelTabs)[kSoundsTab], "Sounds: game*");
  EXPECT_EQ(run.toolkit.window()->title, "game* - Chirpel FX Generator");
  // The sound added is not opened: the next sound leaves it as it is. A random sound is named
  // "random".
  EXPECT_FALSE(run.app.setPanel().openEntry());
  click(buttonOf(Action::kRandom));
  EXPECT_EQ(run.app.setPanel().set()[3].code, presetCode);
  run.toolkit.focusControl(kSetList);
  key(kInsertKey);
  EXPECT_EQ(names().back(), "random");
  EXPECT_EQ(run.app.setPanel().set()[4].code, run.app.currentSoundCode());
}

TEST_F(SoundSetWindow, RenameRefusesNamesThatCannotNameAFileAndAsksAgain) {
  Run& run = start(setPath());
  choose(0);
  run.dialogs.texts = {"", "LASER", ".hidden", "a/b", "pickup"};
  key(functionKey(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  int errors = 0;
  for (const ScriptedDialogs::Shown& shown : run.dialogs.shown) errors += shown.kind == "error";
  EXPECT_EQ(errors, 4);
  EXPECT_EQ(status(), "Renamed coin to pickup");
}

TEST_F(SoundSetWindow, DuplicateRemoveAndCtrlZInTheListBringsTheSoundBack) {
  Run& run = start(setPath());
  choose(0);
  key('D', KeyModifiers::kCtrl);
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "coin 2", "laser"}));
  EXPECT_EQ(run.app.setPanel().set()[1].code, coin_);
  EXPECT_EQ(run.toolkit.listSelection(kSetList), 1);
  choose(2);
  key(kDeleteKey);
  choose(0);
  key(kDeleteKey);
  EXPECT_EQ(names(), (std::vector<std::string>{"coin 2"}));
  // Ctrl+Z elsewhere is the sound's undo, and leaves the set alone.
  const std::size_t steps = run.app.history().steps().size();
  run.toolkit.focusControl(buttonOf(Action::kRandom));
  click(buttonOf(Action::kRandom));
  key('Z', KeyModifiers::kCtrl);
  EXPECT_EQ(names(), (std::vector<std::string>{"coin 2"}));
  EXPECT_EQ(run.app.history().steps().size(), steps + 1);
  run.toolkit.focusControl(kSetList);
  key('Z', KeyModifiers::kCtrl);
  key('Z', KeyModifiers::kCtrl);
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "coin 2", "laser"}));
  EXPECT_EQ(run.app.setPanel().set()[2].code, laser_);
  key('Z', KeyModifiers::kCtrl);
  EXPECT_EQ(status(), "No removed sound to bring back");
}

TEST_F(SoundSetWindow, AltArrowsReorderAndTheNotesStayWhereTheyAre) {
  Run& run = start(setPath());
  choose(0);
  key(kDownKey, KeyModifiers::kAlt);
  EXPECT_EQ(names(), (std::vector<std::string>{"laser", "coin"}));
  EXPECT_EQ(run.toolkit.listSelection(kSetList), 1);
  key(kDownKey, KeyModifiers::kAlt);  // already last
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()),
            "# the game's sounds\n" + laser_ + "\tlaser\n\n" + coin_ + "\tcoin\n");
  EXPECT_FALSE(run.app.setPanel().modified());
  key(kUpKey, KeyModifiers::kAlt);
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser"}));
}

TEST_F(SoundSetWindow, TheOpenEntryFollowsEveryChangeOfTheSound) {
  Run& run = start(setPath());
  choose(1);
  run.toolkit.activateRow(kSetList, 1);
  pass();
  EXPECT_EQ(run.app.history().steps().back().label, "Opened laser");
  EXPECT_EQ(run.app.currentSoundCode(), laser_);
  EXPECT_FALSE(run.app.setPanel().modified()) << "opening changes nothing";
  EXPECT_EQ(run.app.setPanel().openEntry(), 1u);
  EXPECT_TRUE(run.toolkit.tableRows(kSetList)[1].marked);
  EXPECT_FALSE(run.toolkit.tableRows(kSetList)[0].marked);
  // A slider.
  run.toolkit.setSliderPosition(23, run.toolkit.sliderPosition(23) + 10);
  run.toolkit.postEvent({Source::kControl, 23});
  pass();
  const std::string slid = run.app.currentSoundCode();
  EXPECT_NE(slid, laser_);
  EXPECT_EQ(run.app.setPanel().set()[1].code, slid);
  EXPECT_TRUE(run.app.setPanel().modified());
  // Random, a preset and Mutate design the entry too.
  for (const Action action : {Action::kRandom, Action::kPreset, Action::kMutate}) {
    const std::string before = run.app.setPanel().set()[1].code;
    click(buttonOf(action));
    EXPECT_NE(run.app.setPanel().set()[1].code, before) << int(action);
    EXPECT_EQ(run.app.setPanel().set()[1].code, run.app.currentSoundCode()) << int(action);
  }
  // Undo works as before, and the entry follows it.
  run.toolkit.focusControl(buttonOf(Action::kRandom));
  const std::string beforeUndo = run.app.currentSoundCode();
  key('Z', KeyModifiers::kCtrl);
  EXPECT_NE(run.app.currentSoundCode(), beforeUndo);
  EXPECT_EQ(run.app.setPanel().set()[1].code, run.app.currentSoundCode());
  EXPECT_EQ(run.app.setPanel().set()[0].code, coin_);
  // A sound added from an open entry is named after it, also from a copy of it.
  run.toolkit.focusControl(kSetList);
  key(kInsertKey);
  EXPECT_EQ(names().back(), "laser 2");
  run.toolkit.activateRow(kSetList, 2);
  pass();
  key(kInsertKey);
  EXPECT_EQ(names().back(), "laser 3");
}

TEST_F(SoundSetWindow, AddToSetFromAHistoryRowTakesThatStepsSound) {
  Run& run = start(setPath());
  key('A');  // the Laser preset
  const std::string laserPreset = run.app.currentSoundCode();
  click(buttonOf(Action::kRandom));
  // The rows are newest last: the preset's step is the one before the newest.
  const std::vector<ListRow> rows = run.toolkit.rows(kHistoryList);
  int row = -1;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].label == "Laser") row = int(i);
  ASSERT_GE(row, 0);
  ASSERT_TRUE(run.toolkit.chooseMenuItem(kHistoryList, row, "Add to set"));
  pass();
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser", "laser 2"}));
  EXPECT_EQ(run.app.setPanel().set()[2].code, laserPreset);
  EXPECT_NE(run.app.currentSoundCode(), laserPreset) << "the current sound stays";
  EXPECT_EQ(status(), "Added laser 2 to game");
}

// Export writes NAME.EXT for every sound through the command-line tool's render, and only the
// files whose bytes change.
TEST_F(SoundSetWindow, ExportWritesOnlyTheFilesThatChangeAndKeepsTheOthersMtime) {
  Run& run = start(setPath());
  run.dialogs.exports.push_back([](ExportChoice& choice) {
    choice.folder = "out";
    choice.rate = "22050";
  });
  choose(0);
  key('E', KeyModifiers::kCtrl);
  EXPECT_EQ(status(), "Exporting 2 sounds into " + (dir_ / "out").string());
  settle();
  EXPECT_EQ(status(), "2 sounds: 2 written, 0 unchanged");
  const std::filesystem::path coinWav = dir_ / "out" / "coin.wav";
  const std::filesystem::path laserWav = dir_ / "out" / "laser.wav";
  ExportFormat format;
  format.rate = 22050;
  PcgRandom random(1);
  EXPECT_EQ(readFile(coinWav), [&] {
    const ExportedSound sound =
        exportSound(generateSamples(decodeSoundCode(coin_), random), format);
    return std::string(sound.bytes.begin(), sound.bytes.end());
  }());
  // Files of an hour ago, so that a rewrite shows in the time.
  const auto old = std::filesystem::last_write_time(coinWav) - std::chrono::hours(1);
  std::filesystem::last_write_time(coinWav, old);
  std::filesystem::last_write_time(laserWav, old);
  const std::string laserBefore = readFile(laserWav);
  run.toolkit.activateRow(kSetList, 1);
  pass();
  click(buttonOf(Action::kMutate));
  run.dialogs.exports.push_back([](ExportChoice&) {});
  key('E', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(status(), "2 sounds: 1 written, 1 unchanged");
  EXPECT_EQ(std::filesystem::last_write_time(coinWav), old);
  EXPECT_NE(std::filesystem::last_write_time(laserWav), old);
  EXPECT_NE(readFile(laserWav), laserBefore);
  // The folder and the options are the set's, written into its file, relative to it.
  key('S', KeyModifiers::kCtrl);
  const SoundSet saved = SoundSet::parse(readFile(setPath()));
  ASSERT_TRUE(saved.exportSettings());
  EXPECT_EQ(saved.exportSettings()->folder, "out");
  EXPECT_EQ(saved.exportSettings()->format.rate, 22050);
  // A wrong option is refused inside the dialog.
  run.dialogs.exports.push_back([](ExportChoice& choice) { choice.rate = "7"; });
  key('E', KeyModifiers::kCtrl);
  ASSERT_EQ(run.dialogs.problems.size(), 1u);
  EXPECT_NE(run.dialogs.problems[0].find("8000"), std::string::npos) << run.dialogs.problems[0];
}

TEST_F(SoundSetWindow, ExportOnSaveExportsAtEverySave) {
  Run& run = start(setPath());
  choose(0);
  run.dialogs.exports.push_back([](ExportChoice& choice) { choice.folder = "assets"; });
  run.toolkit.clickToggle(kExportOnSaveBox);
  pass();
  ASSERT_TRUE(run.app.setPanel().set().exportSettings());
  EXPECT_TRUE(run.app.setPanel().set().exportSettings()->onSave);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "assets")) << "the box only chose where";
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(status(), "Saved game.bsfset; exporting 2 sounds into " + (dir_ / "assets").string());
  settle();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "assets" / "coin.wav"));
  EXPECT_EQ(status(), "2 sounds: 2 written, 0 unchanged");
  key('S', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(status(), "2 sounds: 0 written, 2 unchanged");
  EXPECT_NE(readFile(setPath()).find("assets"), std::string::npos);
}

// A set file may come from anyone: the folder its export line names is written into at a save only
// once the user has agreed, or chosen it in the export dialog.
TEST_F(SoundSetWindow, ExportOnSaveFromTheFileAsksBeforeWritingWhereTheFileSays) {
  writeFile(setPath(), "#chirpel-export folder=elsewhere format=wav on-save=yes\n" + setText_);
  Run& run = start(setPath());
  ASSERT_TRUE(run.app.setPanel().set().exportSettings());
  EXPECT_TRUE(run.toolkit.toggled(kExportOnSaveBox));
  run.dialogs.answers = {false};
  key('S', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(status(), "Saved game.bsfset; not exported");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
  ASSERT_EQ(run.dialogs.shown.back().kind, "yesno");
  EXPECT_NE(run.dialogs.shown.back().text.find((dir_ / "elsewhere").string()), std::string::npos);
  run.dialogs.answers = {true};
  key('S', KeyModifiers::kCtrl);
  settle();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "elsewhere" / "coin.wav"));
  const std::size_t asked = run.dialogs.shown.size();
  key('S', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(run.dialogs.shown.size(), asked) << "asked once a run";
  EXPECT_EQ(status(), "2 sounds: 0 written, 2 unchanged");
}

TEST_F(SoundSetWindow, UnsavedChangesComeBackAtTheNextStart) {
  {
    Run& run = start(setPath());
    choose(0);
    run.dialogs.texts = {"pickup"};
    key(functionKey(2));
    run.state.flush();
  }
  // The run ended without saving, as a kill would end it.
  EXPECT_EQ(readFile(setPath()), setText_);
  Run& again = start();
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  EXPECT_TRUE(again.app.setPanel().modified());
  EXPECT_EQ(again.app.setPanel().path(), setPath());
  EXPECT_EQ(status(), "Restored the unsaved changes to game.bsfset from the last run");
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()),
            "# the game's sounds\n" + coin_ + "\tpickup\n\n" + laser_ + "\tlaser\n");
  again.state.flush();
  EXPECT_EQ(parseSetState(readFile(statePath())), (SetState{setPath(), std::nullopt}));
  // Saved, the set is the last one open: it reopens, unmodified.
  start();
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  EXPECT_FALSE(run_->app.setPanel().modified());
}

// The close is taken in the same drain as the change before it, before any render.
TEST_F(SoundSetWindow, AChangeJustBeforeTheCloseReachesTheStateFile) {
  Run& run = start(setPath());
  choose(0);
  run.toolkit.activateRow(kSetList, 0);
  pass();
  run.toolkit.setSliderPosition(23, run.toolkit.sliderPosition(23) + 10);
  run.toolkit.postEvent({Source::kControl, 23});
  run.toolkit.postEvent({Source::kClose, 0});
  EXPECT_FALSE(run.app.runPass());
  run.state.flush();
  const std::optional<SetState> state = parseSetState(readFile(statePath()));
  ASSERT_TRUE(state && state->unsaved);
  EXPECT_EQ(SoundSet::parse(*state->unsaved)[0].code, encodeSoundCode(run.app.params()));
  EXPECT_NE(SoundSet::parse(*state->unsaved)[0].code, coin_);
}

TEST_F(SoundSetWindow, AStateFileThatCannotBeReadIsNeverWrittenOver) {
  std::filesystem::create_directories(dir_ / "state");
  writeFile(statePath(), "something else\n");
  Run& run = start(setPath());
  EXPECT_NE(status().find("Cannot read the sound set state"), std::string::npos) << status();
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser"}));
  choose(0);
  key(kDeleteKey);
  run.state.flush();
  EXPECT_EQ(readFile(statePath()), "something else\n");
}

TEST_F(SoundSetWindow, ASetChangedOnDiskIsReloadedOrKeptAsTheUserChooses) {
  Run& run = start(setPath());
  const std::string theirs = laser_ + "\tlaser\n";
  // Unmodified: reloaded without a question.
  writeFile(setPath(), theirs);
  run.toolkit.fileChanged();
  pass();
  EXPECT_EQ(names(), (std::vector<std::string>{"laser"}));
  EXPECT_EQ(status(), "Reloaded game.bsfset: it changed on disk");
  // Modified: the user keeps their version, and Save replaces the file.
  choose(0);
  key('D', KeyModifiers::kCtrl);
  writeFile(setPath(), coin_ + "\tcoin\n");
  run.dialogs.answers = {false};
  run.toolkit.fileChanged();
  pass();
  EXPECT_EQ(names(), (std::vector<std::string>{"laser", "laser 2"}));
  EXPECT_EQ(run.dialogs.shown.back().kind, "yesno");
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()), theirs + laser_ + "\tlaser 2\n");
  // A change Save meets before its event came is asked about; No leaves the file as it is.
  key(kDeleteKey);
  writeFile(setPath(), coin_ + "\tcoin\n");
  run.dialogs.answers = {false};
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()), coin_ + "\tcoin\n");
  EXPECT_TRUE(run.app.setPanel().modified());
  // Reload chosen: the disk's version replaces the changes.
  run.dialogs.answers = {true};
  run.toolkit.fileChanged();
  pass();
  EXPECT_EQ(names(), (std::vector<std::string>{"coin"}));
  EXPECT_FALSE(run.app.setPanel().modified());
}

TEST_F(SoundSetWindow, NewOpenAndSaveAsAskBeforeLosingOrReplacing) {
  Run& run = start(setPath());
  choose(0);
  key(kDeleteKey);
  run.dialogs.answers = {true};  // save the changes first
  click(buttonOf(Action::kSetNew));
  EXPECT_EQ(readFile(setPath()), "# the game's sounds\n\n" + laser_ + "\tlaser\n");
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(run.toolkit.window()->title, "Chirpel FX Generator");
  key(kInsertKey);
  // Save of a new set asks where; the extension is added, an existing file needs a Yes.
  run.dialogs.paths = {(dir_ / "game").string()};
  run.dialogs.answers = {false};
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(status(), "Not saved");
  EXPECT_EQ(readFile(setPath()), "# the game's sounds\n\n" + laser_ + "\tlaser\n");
  run.dialogs.paths = {(dir_ / "other.bsfset").string()};
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(SoundSet::parse(readFile(dir_ / "other.bsfset")).size(), 1u);
  EXPECT_EQ(run.toolkit.window()->title, "other - Chirpel FX Generator");
  run.dialogs.paths = {setPath()};
  click(buttonOf(Action::kSetOpen));
  EXPECT_EQ(names(), (std::vector<std::string>{"laser"}));
}

TEST_F(SoundSetWindow, ADroppedSetOpensInTheSoundsTab) {
  Run& run = start();
  EXPECT_TRUE(Application::canLoadDrop({setPath(), {}}));
  EXPECT_FALSE(Application::canLoadDrop({(dir_ / "game.bsfsets").string(), {}}));
  ASSERT_TRUE(run.toolkit.drop({setPath(), {}}));
  pass();
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser"}));
  EXPECT_EQ(run.app.setPanel().tab(), kSoundsTab);
}

TEST(SetStateText, RoundTripsPathsAndTextsAndRefusesOthers) {
  const SetState states[] = {
      {"/home/a/game.bsfset", std::nullopt},
      {"", std::string("x\n")},
      {"/odd\\name\nwith a line feed", std::string()},
      {"/a", std::string("unsaved\n# text\n\n")},
  };
  for (const SetState& state : states)
    EXPECT_EQ(parseSetState(formatSetState(state)), state) << state.path;
  for (const std::string_view text :
       {"", "chirpel-set-state 2\npath\t/a\n", "chirpel-set-state 1\npath\t/a",
        "chirpel-set-state 1\npath\t/a\\x\n", "chirpel-set-state 1\npath\t/a\nmore\n"})
    EXPECT_FALSE(parseSetState(text)) << text;
}

}  // namespace
}  // namespace chirpel
