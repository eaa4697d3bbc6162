// The Sounds tab in the running application, on in-memory controls: opening a set, its edits and
// their undo, the open entry that follows the sound, export that writes only what changed, the
// state that keeps unsaved changes across runs, and a set file changed by someone else.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/MemoryToolkit.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "design/Designs.h"
#include "design/Presets.h"
#include "design/Ranges.h"
#include "engine/SetExport.h"
#include "io/AudioExport.h"
#include "io/Files.h"
#include "io/Loudness.h"
#include "io/SetStateFile.h"
#include "io/SoundCode.h"
#include "io/SoundSet.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Waveform.h"

namespace chirpel {
namespace {

using Source = ToolkitEvent::Source;

// The length in milliseconds of the sound the code renders as the default export writes it
// (trimmed, 44100 Hz), found here without the panel's own measure.
int soundLengthMs(const std::string& code) {
  PcgRandom random(kDefaultNoiseSeed);
  const ExportedSound sound =
      exportSound(generateSamples(decodeSoundCode(code), random), ExportFormat{});
  return int(std::lround(double(sound.frames) * 1000.0 / kSampleRate));
}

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
    // Exports keep their outputs' ledger in the cache folder: the test's own, not the user's.
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) savedCache_ = cache;
    ::setenv("XDG_CACHE_HOME", cacheFolder().c_str(), 1);
  }
  void TearDown() override {
    run_.reset();
    if (savedCache_)
      ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove_all(dir_);
  }

  std::string cacheFolder() const { return (dir_ / "cache").string(); }

  std::string setPath() const { return (dir_ / "game.bsfset").string(); }
  std::string stateFolder() const { return (dir_ / "state" / "sound-sets").string(); }
  // The first state file of the set (empty: a set never saved).
  std::string statePath(const std::string& set) const {
    return stateFolder() + "/" + setStateKey(set) + ".state";
  }

  // A run of the window with the state folder of the test; the last one ends first.
  struct Run {
    explicit Run(const std::string& stateFolder) : states(stateFolder) {}
    MemoryToolkit toolkit;
    RecordingSoundOutput sound;
    MemoryClipboard clipboard;
    ManualClock clock;
    ScriptedDialogs dialogs;
    SetStateFolder states;
    std::vector<SetExportResult> exported;  // as the platform was told of them
    Application app{
        Platform{toolkit,
                 sound,
                 clipboard,
                 clock,
                 dialogs,
                 nullptr,
                 &states,
                 {},
                 [this](const SetExportResult& result) { exported.push_back(result); }}};
  };
  // A window, after the last one ended; prepare sets it up before it starts (its dialogs' answers).
  Run& start(const std::string& open = {}, std::function<void(Run&)> prepare = {}) {
    run_.reset();
    run_ = std::make_unique<Run>(stateFolder());
    run_->clock.step = 37;
    if (prepare) prepare(*run_);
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
  // Renames the chosen row's sound, not saved, and waits for the state file to hold it.
  void renameUnsaved(int row, const std::string& name) {
    choose(row);
    run_->dialogs.texts = {name};
    key(functionKey(2));
    pass();
    run_->app.setPanel().flushState();
  }
  // The window goes on beside the next one started.
  std::unique_ptr<Run> keepAside() { return std::move(run_); }

  std::optional<std::string> savedCache_;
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
  // The loudness and true peak are of the sound as the default export writes it.
  const SoundFacts coin = soundFacts(coin_);
  EXPECT_EQ(rows[0].cells,
            (std::vector<std::string>{"coin", std::to_string(soundLengthMs(coin_)) + " ms",
                                      "Square", lufsText(coin.loudness.lufs),
                                      dbtpText(coin.loudness.truePeakDbtp), ""}));
  EXPECT_EQ(rows[1].cells[2], "Saw");
  EXPECT_GT(soundLengthMs(coin_), 0);
  EXPECT_EQ(coin.lengthMs, soundLengthMs(coin_));
  PcgRandom random(kDefaultNoiseSeed);
  const WavImage image = buildWavImage(generateSamples(decodeSoundCode(coin_), random));
  EXPECT_NEAR(coin.loudness.lufs, measureLoudness(wavImageSamples(image), 44100).lufs, 1e-9);
  EXPECT_NE(rows[0].cells[3].find(" LUFS"), std::string::npos);
  EXPECT_NE(rows[0].cells[4].find(" dBTP"), std::string::npos);
  // Saving an untouched set gives back its file, the bad line included.
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()), setText_ + "not a code\tbroken\n");
}

TEST_F(SoundSetWindow, OpeningCountsTheSoundsAndTheBadLinesInWholeSentences) {
  const std::pair<std::string, std::string> cases[] = {
      {coin_ + "\tcoin\n", "Opened game.bsfset: 1 sound"},
      {coin_ + "\tcoin\nshort\tbad\n",
       "Opened game.bsfset: 1 sound; 1 line is not a sound and stays in the file as it is (line 2: "
       "the code has 5 characters, a code has 132)"},
      {"short\tbad\n" + coin_ + "\tcoin\n" + laser_ + "\n" + coin_ + "\tCOIN\n",
       "Opened game.bsfset: 1 sound; 3 lines are not sounds and stay in the file as they are (line "
       "1: the code has 5 characters, a code has 132)"},
  };
  for (const auto& [text, said] : cases) {
    writeFile(setPath(), text);
    start(setPath());
    EXPECT_EQ(status(), said);
  }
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

TEST_F(SoundSetWindow, AddAsksForANameFromTheSoundsOriginAndEscapeAddsNothing) {
  Run& run = start(setPath());
  key('N');  // the Coin preset
  const std::string presetCode = run.app.currentSoundCode();
  choose(1);
  run.dialogs.texts = {"coin 2", "coin 3"};  // accepted as proposed
  key(kInsertKey);
  key(kInsertKey);
  key(kInsertKey);  // Escape in the name box
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser", "coin 2", "coin 3"}))
      << "each is added after the chosen row, and the cancelled one not at all";
  EXPECT_EQ(status(), "Cancelled: nothing added");
  ASSERT_EQ(run.dialogs.shown.size(), 3u);
  EXPECT_EQ(run.dialogs.shown[0],
            (ScriptedDialogs::Shown{"text", "Rename sound", "Name of the sound:", "coin 2"}));
  EXPECT_EQ(run.dialogs.shown[2].name, "coin 4");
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
  run.dialogs.texts = {"random"};
  key(kInsertKey);
  EXPECT_EQ(run.dialogs.shown.back().name, "random");
  EXPECT_EQ(names().back(), "random");
  EXPECT_EQ(run.app.setPanel().set()[4].code, run.app.currentSoundCode());
}

TEST_F(SoundSetWindow, RenameRefusesNamesThatCannotNameAFileAndAsksAgain) {
  Run& run = start(setPath());
  choose(0);
  run.dialogs.texts = {"", "LASER", ".hidden", "a/b", "CON", "pickup"};
  key(functionKey(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  int errors = 0;
  for (const ScriptedDialogs::Shown& shown : run.dialogs.shown) errors += shown.kind == "error";
  EXPECT_EQ(errors, 5);
  EXPECT_EQ(status(), "Renamed coin to pickup");
}

TEST_F(SoundSetWindow, CtrlZInTheListUndoesTheSetsEditsInOrderAndCtrlShiftZRedoesThem) {
  Run& run = start(setPath());
  const auto text = [this] { return run_->app.setPanel().set().text(); };
  std::vector<std::string> states = {text()};  // after each edit
  choose(0);
  run.dialogs.texts = {"pickup", "zap"};
  key(functionKey(2));  // rename coin to pickup
  states.push_back(text());
  choose(1);
  key(kDeleteKey);  // laser
  states.push_back(text());
  choose(0);
  key('D', KeyModifiers::kCtrl);  // pickup 2
  states.push_back(text());
  key(kInsertKey);  // zap, after pickup 2
  states.push_back(text());
  key(kUpKey, KeyModifiers::kAlt);
  states.push_back(text());
  choose(2);
  key('R', KeyModifiers::kCtrl);  // pickup 2 takes the current sound
  states.push_back(text());
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "zap", "pickup 2"}));
  EXPECT_EQ(run.app.setPanel().set()[2].code, run.app.currentSoundCode());
  EXPECT_EQ(status(), "Replaced the sound of pickup 2 with the current one");
  // Ctrl+Z elsewhere is the sound's undo, and leaves the set alone.
  const std::size_t steps = run.app.history().steps().size();
  run.toolkit.focusControl(buttonOf(Action::kRandom));
  click(buttonOf(Action::kRandom));
  key('Z', KeyModifiers::kCtrl);
  EXPECT_EQ(text(), states.back());
  EXPECT_EQ(run.app.history().steps().size(), steps + 1);
  run.toolkit.focusControl(kSetList);
  for (std::size_t i = states.size() - 1; i > 0; --i) {
    key('Z', KeyModifiers::kCtrl);
    EXPECT_EQ(text(), states[i - 1]) << "undo " << states.size() - i;
  }
  EXPECT_EQ(status(), "Undid renaming coin to pickup");
  EXPECT_EQ(run.toolkit.listSelection(kSetList), 0);
  key('Z', KeyModifiers::kCtrl);
  EXPECT_EQ(status(), "No set edit to undo");
  for (std::size_t i = 1; i < states.size(); ++i) {
    key(i % 2 ? 'Y' : 'Z', i % 2 ? KeyModifiers::kCtrl : KeyModifiers::kCtrlShift);
    EXPECT_EQ(text(), states[i]) << "redo " << i;
  }
  EXPECT_EQ(status(), "Redid replacing the sound of pickup 2");
  // A new edit after an undo drops what was undone.
  key('Z', KeyModifiers::kCtrl);
  choose(0);
  key(kDeleteKey);
  key('Z', KeyModifiers::kCtrlShift);
  EXPECT_EQ(status(), "No set edit to redo");
  EXPECT_EQ(names(), (std::vector<std::string>{"zap", "pickup 2"}));
}

TEST_F(SoundSetWindow, VariationKeysSetTheCountPlayEachInTurnAndKeepOneAsAnEntry) {
  Run& run = start(setPath());
  const auto heard = [&run](const std::string& code) {
    PcgRandom random(kDefaultNoiseSeed);
    const WavImage image = renderWav(decodeSoundCode(code), random);
    return run.sound.lastImage == std::vector<uint8_t>(image.data(), image.data() + image.size());
  };
  choose(0);
  // Ctrl+Shift+V asks for the count until it is one.
  run.dialogs.texts = {"many", "100", "3"};
  key('V', KeyModifiers::kCtrlShift);
  int errors = 0;
  for (const ScriptedDialogs::Shown& shown : run.dialogs.shown) errors += shown.kind == "error";
  EXPECT_EQ(errors, 2);
  const SetEntry coin = run.app.setPanel().set()[0];
  EXPECT_EQ(coin.settings.variations, 3);
  EXPECT_EQ(status(), "coin has 3 variations (Ctrl+P plays them in turn)");
  EXPECT_EQ(run.toolkit.tableRows(kSetList)[0].cells.back(), "3");
  EXPECT_EQ(run.toolkit.tableRows(kSetList)[1].cells.back(), "");

  // Ctrl+P: the entry, its variations in order, and round again.
  const std::string sounds[] = {coin_, encodeSoundCode(variationSound(coin, 1)),
                                encodeSoundCode(variationSound(coin, 2)),
                                encodeSoundCode(variationSound(coin, 3)), coin_};
  for (const std::string& code : sounds) {
    key('P', KeyModifiers::kCtrl);
    EXPECT_TRUE(heard(code)) << status();
  }
  key('P', KeyModifiers::kCtrl);
  key('P', KeyModifiers::kCtrl);
  EXPECT_EQ(status(), "Played coin~02, variation 2 of 3 (Ctrl+K keeps it)");
  // Ctrl+K keeps the one playing under a name asked for, after its entry.
  run.dialogs.texts = {"coin 2"};
  key('K', KeyModifiers::kCtrl);
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "coin 2", "laser"}));
  EXPECT_EQ(run.app.setPanel().set()[1].code, sounds[2]);
  EXPECT_TRUE(run.app.setPanel().set()[1].settings.isDefault());
  EXPECT_EQ(status(), "Kept coin~02 as coin 2");
  // Another row starts from its own sound; without a variation played nothing is kept.
  choose(2);
  key('K', KeyModifiers::kCtrl);
  EXPECT_EQ(status(), "Play a variation of the chosen sound first (Ctrl+P)");
  key('P', KeyModifiers::kCtrl);
  EXPECT_TRUE(heard(laser_));

  // The count is saved in the entry's settings line, and undone like any edit.
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()), "# the game's sounds\n#chirpel-entry variations=3\n" + coin_ +
                                     "\tcoin\n\n" + sounds[2] + "\tcoin 2\n" + laser_ +
                                     "\tlaser\n");
  key('Z', KeyModifiers::kCtrl);
  key('Z', KeyModifiers::kCtrl);
  EXPECT_EQ(status(), "Undid changing the settings of coin");
  EXPECT_EQ(run.app.setPanel().set().text(), setText_);

  // A duplicate asks for what its entry asks.
  choose(0);
  run.dialogs.texts = {"2"};
  key('V', KeyModifiers::kCtrlShift);
  key('D', KeyModifiers::kCtrl);
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "coin 2", "laser"}));
  EXPECT_EQ(run.app.setPanel().set()[1].settings.variations, 2);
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

// A line that repeats a name stays behind the entry of that name: moving or removing the entry
// past it would make the repeat the sound that name means once the file is read again.
TEST_F(SoundSetWindow, EditsNeverLetALineThatRepeatsANameTakeItOver) {
  const std::string jump = codeOf("jump", 2);
  const std::string text = coin_ + "\tcoin\n" + laser_ + "\tcoin\n" + jump + "\tjump\n";
  writeFile(setPath(), text);
  start(setPath());
  choose(0);
  key(kDownKey, KeyModifiers::kAlt);
  EXPECT_EQ(status().rfind("Not moved: ", 0), 0u) << status();
  key(kDeleteKey);
  EXPECT_EQ(status().rfind("Not removed: ", 0), 0u) << status();
  // Jump going up would push coin down past the repeat just the same.
  choose(1);
  key(kUpKey, KeyModifiers::kAlt);
  EXPECT_EQ(status().rfind("Not moved: ", 0), 0u) << status();
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "jump"}));
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()), text);
  const SoundSet again = SoundSet::parse(readFile(setPath()));
  ASSERT_TRUE(again.find("coin"));
  EXPECT_EQ(again[*again.find("coin")].code, coin_);
}

TEST_F(SoundSetWindow, EditsOfTheOpenSoundChangeTheEntryAndANewSoundLeavesIt) {
  Run& run = start(setPath());
  const auto entry = [this] { return run_->app.setPanel().set()[1].code; };
  const auto open = [&] {
    choose(1);
    run.toolkit.activateRow(kSetList, 1);
    pass();
  };
  const auto slide = [&] {
    run.toolkit.setSliderPosition(23, run.toolkit.sliderPosition(23) + 10);
    run.toolkit.postEvent({Source::kControl, 23});
    pass();
  };
  open();
  EXPECT_EQ(run.app.history().steps().back().label, "Opened laser");
  EXPECT_EQ(run.app.currentSoundCode(), laser_);
  EXPECT_FALSE(run.app.setPanel().modified()) << "opening changes nothing";
  EXPECT_EQ(run.app.setPanel().openEntry(), 1u);
  EXPECT_EQ(run.toolkit.text(kOpenEntryLine), "Editing laser");
  EXPECT_TRUE(run.toolkit.enabled(kCloseEntryButton));
  // Choosing another row plays it and takes the selection; the open entry stays, marked apart.
  choose(0);
  EXPECT_EQ(run.app.setPanel().openEntry(), 1u);
  EXPECT_EQ(run.toolkit.listSelection(kSetList), 0);
  EXPECT_TRUE(run.toolkit.tableRows(kSetList)[1].marked);
  EXPECT_FALSE(run.toolkit.tableRows(kSetList)[0].marked);
  // Edits of the sound: a slider, a typed value, Mutate, and undo and redo after the opening.
  slide();
  EXPECT_NE(run.app.currentSoundCode(), laser_);
  EXPECT_EQ(entry(), run.app.currentSoundCode());
  EXPECT_TRUE(run.app.setPanel().modified());
  run.toolkit.typeInto(companionOf(23, ControlKind::kReadout)->number, "0.9");
  pass();
  EXPECT_EQ(entry(), run.app.currentSoundCode());
  click(buttonOf(Action::kMutate));
  EXPECT_EQ(entry(), run.app.currentSoundCode());
  const std::string mutated = entry();
  run.toolkit.focusControl(buttonOf(Action::kRandom));
  key('Z', KeyModifiers::kCtrl);
  EXPECT_NE(entry(), mutated);
  EXPECT_EQ(entry(), run.app.currentSoundCode());
  key('Z', KeyModifiers::kCtrlShift);
  EXPECT_EQ(entry(), mutated);
  EXPECT_EQ(run.app.setPanel().set()[0].code, coin_);
  // A run of edits of the open sound is one set edit, undone at once from the list.
  run.toolkit.focusControl(kSetList);
  key('Z', KeyModifiers::kCtrl);
  EXPECT_EQ(entry(), laser_);
  EXPECT_EQ(run.app.currentSoundCode(), laser_) << "the controls hold what the entry holds";
  EXPECT_EQ(status(), "Undid changing the sound of laser");

  // Each new sound leaves the entry with its sound, closed, and says so.
  const std::string bsf = (dir_ / "boom.bsf").string();
  writeFile(bsf, coin_);
  const std::vector<std::pair<const char*, std::function<void()>>> newSounds = {
      {"Random", [&] { click(buttonOf(Action::kRandom)); }},
      {"a preset", [&] { key('N'); }},
      {"Load",
       [&] {
         run.dialogs.paths = {bsf};
         click(buttonOf(Action::kLoad));
       }},
      {"paste",
       [&] {
         run.clipboard.text = coin_;
         click(buttonOf(Action::kFromClipboard));
       }},
      {"a history step",
       [&] {
         run.toolkit.clickRow(kHistoryList, 0);
         pass();
       }},
      {"undo past the opening",
       [&] {
         run.toolkit.focusControl(buttonOf(Action::kRandom));
         key('Z', KeyModifiers::kCtrl);
       }},
  };
  for (const auto& [what, make] : newSounds) {
    open();
    slide();
    if (std::string_view(what) == "undo past the opening") {
      // Back to the opening itself is still within the entry's steps.
      run.toolkit.focusControl(buttonOf(Action::kRandom));
      key('Z', KeyModifiers::kCtrl);
      EXPECT_EQ(run.app.setPanel().openEntry(), 1u);
      EXPECT_EQ(entry(), run.app.currentSoundCode());
    }
    const std::string kept = entry();
    choose(0);
    make();
    EXPECT_EQ(entry(), kept) << what;
    EXPECT_NE(run.app.currentSoundCode(), kept) << what;
    EXPECT_FALSE(run.app.setPanel().openEntry()) << what;
    EXPECT_NE(status().find("; laser keeps its sound"), std::string::npos)
        << what << ": " << status();
    EXPECT_EQ(run.toolkit.text(kOpenEntryLine), "") << what;
    EXPECT_FALSE(run.toolkit.tableRows(kSetList)[1].marked) << what;
    slide();
    EXPECT_EQ(entry(), kept) << what;
  }

  // Close ends the editing; the set keeps what it has.
  open();
  click(kCloseEntryButton);
  EXPECT_FALSE(run.app.setPanel().openEntry());
  EXPECT_EQ(status(), "Closed laser; the set keeps its sound");
  EXPECT_FALSE(run.toolkit.enabled(kCloseEntryButton));
  const std::string closed = entry();
  slide();
  EXPECT_EQ(entry(), closed);

  // A sound added from an open entry is named after it, also from a copy of it.
  open();
  run.toolkit.focusControl(kSetList);
  run.dialogs.texts = {"laser 2", "laser 3"};
  key(kInsertKey);
  EXPECT_EQ(run.dialogs.shown.back().name, "laser 2");
  run.toolkit.activateRow(kSetList, 2);
  pass();
  key(kInsertKey);
  EXPECT_EQ(run.dialogs.shown.back().name, "laser 3");
}

// A large set's lengths come in over many passes, and a slider moves the open entry at every
// step: each hands the list the rows it changed, not the whole list again.
TEST_F(SoundSetWindow, ALengthThatComesOrAMovedSliderHandsTheListOneRow) {
  constexpr std::size_t kCount = 100;
  PcgRandom random(3);
  std::string text;
  for (std::size_t i = 0; i < kCount; ++i)
    text += encodeSoundCode(quantized(randomSound(random, {}, SoundParams{}))) + "\tsound " +
            std::to_string(i) + "\n";
  writeFile(setPath(), text);
  Run& run = start(setPath());
  settle();
  ASSERT_EQ(run.toolkit.tableRows(kSetList).size(), kCount);
  EXPECT_NE(run.toolkit.tableRows(kSetList).back().cells[1], "...");
  EXPECT_LE(run.toolkit.tableRowsHanded(kSetList), 2 * kCount)
      << "the list once, then one row for each length";
  choose(5);
  run.toolkit.activateRow(kSetList, 5);
  settle();
  const std::size_t before = run.toolkit.tableRowsHanded(kSetList);
  run.toolkit.setSliderPosition(23, run.toolkit.sliderPosition(23) + 10);
  run.toolkit.postEvent({Source::kControl, 23});
  pass();
  settle();
  EXPECT_TRUE(run.app.setPanel().modified());
  EXPECT_EQ(run.toolkit.tableRows(kSetList)[5].cells[1],
            std::to_string(soundLengthMs(run.app.setPanel().set()[5].code)) + " ms");
  EXPECT_LE(run.toolkit.tableRowsHanded(kSetList) - before, 2u)
      << "the row's new sound, then its length";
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
  // The platform hears of the finished export with every file's path: a page zips them.
  ASSERT_EQ(run.exported.size(), 1u);
  ASSERT_EQ(run.exported[0].files.size(), 2u);
  EXPECT_EQ(run.exported[0].files[0].path, coinWav.string());
  EXPECT_EQ(run.exported[0].files[1].path, laserWav.string());
  EXPECT_EQ(run.exported[0].files[1].state, OutputState::kWritten);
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

// A loudness in the dialog matches every file to it; the summary names each sound its true peak
// held under, and the set keeps the target and the ceiling.
TEST_F(SoundSetWindow, ExportMatchesTheLoudnessAndSaysWhichSoundsThePeakHeld) {
  Run& run = start(setPath());
  run.dialogs.exports.push_back([](ExportChoice& choice) {
    choice.folder = "out";
    choice.loudness = "-4";
    choice.truePeak = "-1.5";
  });
  key('E', KeyModifiers::kCtrl);
  settle();
  // At -4 LUFS neither sound stays under -1.5 dBTP.
  const std::string said = status();
  EXPECT_TRUE(said.starts_with("2 sounds: 2 written, 0 unchanged; coin: ")) << said;
  EXPECT_NE(said.find(" LU under the target, held by its peak; laser: "), std::string::npos)
      << said;
  for (const char* name : {"coin.wav", "laser.wav"}) {
    const std::string bytes = readFile(dir_ / "out" / name);
    const std::vector<int16_t> samples =
        wavImageSamples(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_NEAR(measureLoudness(samples, 44100).truePeakDbtp, -1.5, 0.05) << name;
  }
  key('S', KeyModifiers::kCtrl);
  const SoundSet saved = SoundSet::parse(readFile(setPath()));
  ASSERT_TRUE(saved.exportSettings());
  EXPECT_EQ(saved.exportSettings()->loudnessLufs, -4);
  EXPECT_EQ(saved.exportSettings()->truePeakDbtp, -1.5);
  // The dialog shows them again; a quieter target reaches every sound.
  std::string shown;
  run.dialogs.exports.push_back([&shown](ExportChoice& choice) {
    shown = choice.loudness + " " + choice.truePeak;
    choice.loudness = "-24";
  });
  key('E', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(shown, "-4 -1.5");
  EXPECT_EQ(status(), "2 sounds: 2 written, 0 unchanged");
  // What the dialog refuses, it says.
  const std::pair<std::function<void(ExportChoice&)>, std::string> refused[] = {
      {[](ExportChoice& c) { c.peak = "-3"; }, "a peak or a loudness, not both"},
      {[](ExportChoice& c) { c.loudness = ""; }, "give the loudness too"},
      {[](ExportChoice& c) { c.loudness = "-90"; }, "loudness -90 is outside -70 to 0"},
      {[](ExportChoice& c) { c.truePeak = "loud"; }, "'loud' is not a number"},
  };
  for (const auto& [change, why] : refused) {
    run.dialogs.problems.clear();
    run.dialogs.exports.push_back(change);
    key('E', KeyModifiers::kCtrl);
    ASSERT_EQ(run.dialogs.problems.size(), 1u) << why;
    EXPECT_NE(run.dialogs.problems[0].find(why), std::string::npos) << run.dialogs.problems[0];
  }
}

// A window's export is an --update of the set: it keeps the outputs' ledger that chirpel-cli
// keeps, so that render --codes --update after it takes every output as current from the ledger,
// without rendering or comparing any.
TEST_F(SoundSetWindow, ExportLeavesTheLedgerTheToolsUpdateTakesOutputsFrom) {
  writeFile(setPath(), "#chirpel-export folder=out format=wav\n" + setText_);
  Run& run = start(setPath());
  run.dialogs.exports.push_back([](ExportChoice&) {});
  key('E', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(status(), "2 sounds: 2 written, 0 unchanged");
  // Outputs written in the second the ledger was written are compared once more: the export a
  // second later sees them hold and vouches for them.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  run.dialogs.exports.push_back([](ExportChoice&) {});
  key('E', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(status(), "2 sounds: 0 written, 2 unchanged");

  // Sample counts that no render gives, put into the ledger: only an output taken from it
  // reports them.
  const std::filesystem::path ledgers = dir_ / "cache" / "chirpel" / "outputs";
  ASSERT_TRUE(std::filesystem::is_directory(ledgers));
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(ledgers), {}), 1);
  const std::filesystem::path ledger = std::filesystem::directory_iterator(ledgers)->path();
  std::istringstream lines(readFile(ledger));
  std::string edited, line;
  for (int at = 0; std::getline(lines, line); ++at) {
    if (at >= 2) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      ASSERT_GE(fields.size(), 11u) << line;
      fields[6] = "7";
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    }
    edited += line + "\n";
  }
  writeFile(ledger, edited);
  const auto stampOf = [](const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return std::pair(status.st_ino, status.st_mtim.tv_nsec + status.st_mtim.tv_sec * 1000000000);
  };
  const auto coinBefore = stampOf(dir_ / "out" / "coin.wav");
  const auto laserBefore = stampOf(dir_ / "out" / "laser.wav");

  const std::string command =
      std::string("'") + CHIRPEL_CLI_PATH + "' render --codes '" + setPath() + "' --update --json";
  std::FILE* tool = ::popen(command.c_str(), "r");
  ASSERT_NE(tool, nullptr);
  std::string json;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, tool)) > 0;)
    json.append(buffer, got);
  EXPECT_EQ(::pclose(tool), 0) << json;
  std::istringstream outputs(json);
  std::size_t count = 0;
  for (; std::getline(outputs, line); ++count) {
    EXPECT_NE(line.find("\"samples\":7,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"status\":\"unchanged\""), std::string::npos) << line;
  }
  EXPECT_EQ(count, 2u) << json;
  EXPECT_EQ(stampOf(dir_ / "out" / "coin.wav"), coinBefore);
  EXPECT_EQ(stampOf(dir_ / "out" / "laser.wav"), laserBefore);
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
  EXPECT_EQ(status(), "Saved game.bsfset; 2 sounds: 2 written, 0 unchanged");
  key('S', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(status(), "Saved game.bsfset; 2 sounds: 0 written, 2 unchanged");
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
  EXPECT_EQ(status(), "Saved game.bsfset; 2 sounds: 0 written, 2 unchanged");
}

// A set file may bring links (git and tar keep them): the export on save its file asks for writes
// only inside the set's folder, and a file or folder whose link leads out is refused. The files
// of a folder named in the dialog stay in it too, since the set names them.
TEST_F(SoundSetWindow, ExportOnSaveFromTheFileRefusesLinksOutOfTheSetsFolder) {
  const std::filesystem::path home = dir_.string() + "-home";
  std::filesystem::create_directories(home);
  writeFile(home / ".bashrc", "mine");
  const std::filesystem::path sfx = dir_ / "assets" / "sfx";
  writeFile(setPath(), "#chirpel-export folder=assets/sfx format=wav on-save=yes\n" + setText_);
  std::filesystem::create_directories(sfx);
  std::filesystem::create_symlink(home / ".bashrc", sfx / "coin.wav");
  Run& run = start(setPath());
  run.dialogs.answers = {true};
  key('S', KeyModifiers::kCtrl);
  settle();
  const std::string refused =
      "cannot write '" + (sfx / "coin.wav").string() + "': it leads out of ";
  EXPECT_EQ(status(), "Saved game.bsfset; 2 sounds: 1 written, 0 unchanged, 1 failed (coin: " +
                          refused + "the set's folder)");
  EXPECT_TRUE(std::filesystem::exists(sfx / "laser.wav"));
  run.dialogs.exports.push_back([](ExportChoice&) {});
  key('E', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(status(),
            "2 sounds: 0 written, 1 unchanged, 1 failed (coin: " + refused + "the export folder)");

  // The folder itself a link out: nothing is written, and the error says why.
  std::filesystem::remove_all(dir_ / "assets");
  std::filesystem::create_directories(dir_ / "assets");
  std::filesystem::create_symlink(home, sfx);
  key('S', KeyModifiers::kCtrl);
  settle();
  EXPECT_EQ(run.dialogs.shown.back().kind, "error");
  EXPECT_EQ(run.dialogs.shown.back().text,
            "Cannot make the folder '" + sfx.string() + "': it leads out of the set's folder");
  EXPECT_EQ(status(), "Saved game.bsfset; could not export game");
  EXPECT_EQ(readFile(home / ".bashrc"), "mine");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home), {}), 1);
  std::filesystem::remove_all(home);
}

TEST_F(SoundSetWindow, UnsavedChangesComeBackAtTheNextStart) {
  {
    Run& run = start(setPath());
    choose(0);
    run.dialogs.texts = {"pickup"};
    key(functionKey(2));
    run.app.setPanel().flushState();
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
  again.app.setPanel().flushState();
  EXPECT_EQ(parseSetState(readFile(statePath(setPath()))), (SetState{setPath(), std::nullopt}));
  // Saved, the set is the last one open: it reopens, unmodified.
  start();
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  EXPECT_FALSE(run_->app.setPanel().modified());
}

// Each window keeps its set's unsaved changes in a file of its own: two windows that end
// without saving both come back, one in each of the next two windows.
TEST_F(SoundSetWindow, TwoWindowsOnTwoSetsBothGetTheirUnsavedChangesBack) {
  const std::string music = (dir_ / "music.bsfset").string();
  writeFile(music, laser_ + "\tzap\n");
  start(setPath());
  renameUnsaved(0, "pickup");
  std::unique_ptr<Run> game = keepAside();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  start(music);
  renameUnsaved(0, "blast");
  // Both end as a kill ends them, the game's window first.
  game.reset();
  run_.reset();
  EXPECT_EQ(readFile(setPath()), setText_);
  EXPECT_EQ(readFile(music), laser_ + "\tzap\n");

  start();
  EXPECT_EQ(run_->app.setPanel().path(), music) << "the newest first";
  EXPECT_EQ(names(), (std::vector<std::string>{"blast"}));
  EXPECT_TRUE(run_->app.setPanel().modified());
  EXPECT_EQ(status(),
            "Restored the unsaved changes to music.bsfset from the last run; unsaved changes are "
            "kept also for game.bsfset: open the set to get them back");
  std::unique_ptr<Run> first = keepAside();
  start();
  EXPECT_EQ(run_->app.setPanel().path(), setPath());
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  EXPECT_TRUE(run_->app.setPanel().modified());
  EXPECT_EQ(status(), "Restored the unsaved changes to game.bsfset from the last run");
}

// Two windows on one set: neither writes over the other's changes, and opening the set offers
// back what a window that ended kept.
TEST_F(SoundSetWindow, TwoWindowsOnOneSetKeepTheirOwnAndOpeningTheSetOffersThemBack) {
  start(setPath());
  renameUnsaved(0, "pickup");
  std::unique_ptr<Run> first = keepAside();
  start(setPath());
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser"})) << "the file as it is";
  renameUnsaved(1, "zap");
  run_.reset();
  first.reset();

  start(setPath(), [](Run& run) { run.dialogs.answers = {true}; });
  ASSERT_EQ(run_->dialogs.shown.size(), 1u);
  EXPECT_NE(run_->dialogs.shown[0].text.find("Unsaved changes to game.bsfset were kept"),
            std::string::npos)
      << run_->dialogs.shown[0].text;
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  EXPECT_TRUE(run_->app.setPanel().modified());
  std::unique_ptr<Run> restored = keepAside();
  // The other window's changes are still kept, for the next window.
  start();
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "zap"}));
  EXPECT_TRUE(run_->app.setPanel().modified());
  // Declined at an open (No, or Escape), they are not lost: the set opens as it is on disk, and
  // they stay kept for the next open.
  key('S', KeyModifiers::kCtrl);
  run_.reset();
  restored.reset();
  start(setPath(), [](Run& run) { run.dialogs.answers = {false}; });
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "zap"}));
  EXPECT_FALSE(run_->app.setPanel().modified());
  run_.reset();
  start(setPath(), [](Run& run) { run.dialogs.answers = {true}; });
  ASSERT_EQ(run_->dialogs.shown.size(), 1u) << "still kept";
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  EXPECT_TRUE(run_->app.setPanel().modified());
}

// A set never saved is kept too: named at the next start, and back at New.
TEST_F(SoundSetWindow, AnUntitledSetOfAWindowThatEndedComesBackAtNew) {
  start();
  run_->dialogs.texts = {"blip"};
  click(buttonOf(Action::kSetAdd));
  ASSERT_EQ(run_->app.setPanel().set().size(), 1u);
  const std::string added = names()[0];
  run_->app.setPanel().flushState();
  std::unique_ptr<Run> untitled = keepAside();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  start(setPath());
  renameUnsaved(0, "pickup");
  untitled.reset();
  run_.reset();

  start();
  EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
  EXPECT_EQ(status(),
            "Restored the unsaved changes to game.bsfset from the last run; unsaved changes are "
            "kept also for Untitled: open the set (New for Untitled) to get them back");
  std::unique_ptr<Run> game = keepAside();
  start(setPath());
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser"}));
  run_->dialogs.answers = {true};
  click(buttonOf(Action::kSetNew));
  EXPECT_EQ(names(), (std::vector<std::string>{added}));
  EXPECT_TRUE(run_->app.setPanel().modified());
  EXPECT_TRUE(run_->app.setPanel().path().empty());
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
  run.app.setPanel().flushState();
  const std::optional<SetState> state = parseSetState(readFile(statePath(setPath())));
  ASSERT_TRUE(state && state->unsaved);
  EXPECT_EQ(SoundSet::parse(*state->unsaved)[0].code, encodeSoundCode(run.app.params()));
  EXPECT_NE(SoundSet::parse(*state->unsaved)[0].code, coin_);
}

TEST_F(SoundSetWindow, AStateFileThatCannotBeReadIsNeverWrittenOver) {
  std::filesystem::create_directories(stateFolder());
  writeFile(statePath(setPath()), "something else\n");
  Run& run = start(setPath());
  EXPECT_NE(status().find("Cannot read the sound set state"), std::string::npos) << status();
  EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser"}));
  choose(0);
  key(kDeleteKey);
  run.app.setPanel().flushState();
  EXPECT_EQ(readFile(statePath(setPath())), "something else\n");
}

// With the state file unreadable nothing keeps the changes for the next start, so the close asks
// as New does; a termination signal cannot wait for an answer.
TEST_F(SoundSetWindow, ClosingAsksAboutChangesOnlyWhenNothingKeepsThem) {
  {
    Run& run = start(setPath());
    choose(0);
    key(kDeleteKey);
    run.toolkit.postEvent({Source::kClose, 0});
    EXPECT_FALSE(run.app.runPass());
    EXPECT_TRUE(run.dialogs.shown.empty()) << "the state file keeps the changes";
  }
  // No state file can be had where a file stands in the state folder's place.
  std::filesystem::remove_all(dir_ / "state");
  std::filesystem::create_directories(dir_ / "state");
  writeFile(stateFolder(), "not a folder\n");
  Run& run = start(setPath());
  choose(0);
  key(kDeleteKey);
  run.toolkit.postEvent({Source::kClose, 0});
  EXPECT_TRUE(run.app.runPass()) << "Escape cancels the close";
  ASSERT_EQ(run.dialogs.shown.size(), 1u);
  EXPECT_EQ(run.dialogs.shown[0].kind, "savechanges");
  EXPECT_EQ(run.dialogs.shown[0].text, "Save the changes to game before closing the window?");
  EXPECT_EQ(names(), (std::vector<std::string>{"laser"}));
  EXPECT_TRUE(run.app.setPanel().modified());
  run.dialogs.saveAnswers = {SaveAnswer::kSave};
  run.toolkit.pressKey('Q', KeyModifiers::kCtrl);
  EXPECT_FALSE(run.app.runPass());
  EXPECT_EQ(readFile(setPath()), "# the game's sounds\n\n" + laser_ + "\tlaser\n")
      << "saved before the close";
  // A termination signal ends the run at once.
  Run& again = start(setPath());
  choose(0);
  key(kDeleteKey);
  again.toolkit.postEvent({Source::kClose, kCloseNow});
  EXPECT_FALSE(again.app.runPass());
  EXPECT_TRUE(again.dialogs.shown.empty());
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
  run.dialogs.reloads = {false};
  run.toolkit.fileChanged();
  pass();
  EXPECT_EQ(names(), (std::vector<std::string>{"laser", "laser 2"}));
  EXPECT_EQ(run.dialogs.shown.back().kind, "reload");
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()), theirs + laser_ + "\tlaser 2\n");
  // A change Save meets before its event came is asked about; No leaves the file as it is.
  key(kDeleteKey);
  writeFile(setPath(), coin_ + "\tcoin\n");
  run.dialogs.answers = {false};
  key('S', KeyModifiers::kCtrl);
  EXPECT_EQ(readFile(setPath()), coin_ + "\tcoin\n");
  EXPECT_TRUE(run.app.setPanel().modified());
  // Escape keeps the changes too.
  writeFile(setPath(), laser_ + "\tlaser\n");
  run.toolkit.fileChanged();
  pass();
  EXPECT_EQ(run.dialogs.shown.back().kind, "reload");
  EXPECT_EQ(names(), (std::vector<std::string>{"laser"}));
  EXPECT_TRUE(run.app.setPanel().modified());
  // Reload chosen: the disk's version replaces the changes.
  writeFile(setPath(), coin_ + "\tcoin\n");
  run.dialogs.reloads = {true};
  run.toolkit.fileChanged();
  pass();
  EXPECT_EQ(names(), (std::vector<std::string>{"coin"}));
  EXPECT_FALSE(run.app.setPanel().modified());
}

// Save holds the lock chirpel-cli's set commands take, up to its rename, so neither loses the
// other's entries.
TEST_F(SoundSetWindow, SaveHoldsTheSetsLockUntilItsRename) {
  static std::string folder;
  static int probes = 0, heldElsewhere = 0;
  folder = dir_.string();
  // The set's save is told apart by its temporary's name, which only a named temporary has.
  savesWithoutUnnamedFiles = true;
  beforeRenameHook = [] {
    // The state file's saves rename too, in a folder of their own.
    bool ours = false;
    for (const auto& file : std::filesystem::directory_iterator(folder))
      ours = ours || file.path().filename().string().starts_with(".chirpel-save-");
    if (!ours) return;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ++probes;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ++heldElsewhere;
    if (fd >= 0) ::close(fd);
  };
  start(setPath());
  choose(0);
  key(kDownKey, KeyModifiers::kAlt);
  key('S', KeyModifiers::kCtrl);
  beforeRenameHook = nullptr;
  savesWithoutUnnamedFiles = false;
  EXPECT_EQ(status(), "Saved game.bsfset");
  EXPECT_GE(probes, 1);
  EXPECT_EQ(heldElsewhere, probes);
}

TEST_F(SoundSetWindow, NewOpenAndSaveAsAskBeforeLosingOrReplacing) {
  Run& run = start(setPath());
  choose(0);
  key(kDeleteKey);
  run.dialogs.saveAnswers = {SaveAnswer::kSave};
  click(buttonOf(Action::kSetNew));
  EXPECT_EQ(readFile(setPath()), "# the game's sounds\n\n" + laser_ + "\tlaser\n");
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(run.toolkit.window()->title, "Chirpel FX Generator");
  run.dialogs.texts = {"random"};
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

// New, Open and a dropped set each ask first about unsaved changes: Cancel, as Escape answers,
// keeps the set and its changes, in the window and in the state file; Discard drops them.
TEST_F(SoundSetWindow, LeavingAModifiedSetIsCancelledByEscapeAndDiscardedOnlyOnDiscard) {
  const std::string other = (dir_ / "other.bsfset").string();
  writeFile(other, laser_ + "\tzap\n");
  const std::pair<const char*, std::function<void(Run&)>> ways[] = {
      {"New", [&](Run&) { click(buttonOf(Action::kSetNew)); }},
      {"Open",
       [&](Run& run) {
         run.dialogs.paths = {other};
         click(buttonOf(Action::kSetOpen));
       }},
      {"drop",
       [&](Run& run) {
         ASSERT_TRUE(run.toolkit.drop({other, {}}));
         pass();
       }},
  };
  for (const auto& [what, leave] : ways) {
    SCOPED_TRACE(what);
    Run& run = start(setPath());
    choose(0);
    run.dialogs.texts = {"pickup"};
    key(functionKey(2));
    leave(run);  // no answer scripted: Escape
    ASSERT_FALSE(run.dialogs.shown.empty());
    EXPECT_EQ(run.dialogs.shown.back(),
              (ScriptedDialogs::Shown{
                  "savechanges", "Unsaved sound set",
                  std::string("Save the changes to game before ") +
                      (what == std::string("New") ? "starting a new set" : "opening other.bsfset") +
                      "?"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"pickup", "laser"}));
    EXPECT_TRUE(run.app.setPanel().modified());
    EXPECT_EQ(status(), "Cancelled; game keeps its unsaved changes");
    run.app.setPanel().flushState();
    const std::optional<SetState> kept = parseSetState(readFile(statePath(setPath())));
    ASSERT_TRUE(kept && kept->unsaved);
    EXPECT_EQ(SoundSet::parse(*kept->unsaved)[0].name, "pickup");
    run.dialogs.saveAnswers = {SaveAnswer::kDiscard};
    leave(run);
    EXPECT_FALSE(run.app.setPanel().modified());
    EXPECT_NE(names(), (std::vector<std::string>{"pickup", "laser"}));
    EXPECT_EQ(readFile(setPath()), setText_) << "Discard saves nothing";
  }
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

// The set extension in upper case names a set all the same: at the start and dropped it opens in
// the Sounds tab (not as a sound file), its name drops the extension, and Save As keeps it.
TEST_F(SoundSetWindow, ASetNamedInUpperCaseIsASetAndSaveAsKeepsItsExtension) {
  const std::string upper = (dir_ / "GAME.BSFSET").string();
  writeFile(upper, setText_);
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"start", [&] { start(upper); }},
      {"drop",
       [&] {
         start();
         ASSERT_TRUE(Application::canLoadDrop({upper, {}}));
         ASSERT_TRUE(run_->toolkit.drop({upper, {}}));
         pass();
       }},
  };
  for (const auto& [how, open] : ways) {
    SCOPED_TRACE(how);
    open();
    EXPECT_EQ(names(), (std::vector<std::string>{"coin", "laser"}));
    EXPECT_EQ(run_->toolkit.window()->title, "GAME - Chirpel FX Generator");
  }
  const std::string copy = (dir_ / "copy.BsfSet").string();
  run_->dialogs.paths = {copy};
  click(buttonOf(Action::kSetSaveAs));
  EXPECT_EQ(readFile(copy), setText_);
  EXPECT_FALSE(std::filesystem::exists(copy + ".bsfset"));
  EXPECT_EQ(run_->toolkit.window()->title, "copy - Chirpel FX Generator");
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
