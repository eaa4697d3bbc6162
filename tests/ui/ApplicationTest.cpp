/*
 * Drives the whole application on in-memory controls, sound output, clipboard, clock and dialogs,
 * and checks what each pass of its loop leaves behind. A test queues key presses or control
 * events, then runs a pass, which handles them in order and afterwards renders a changed sound
 * once. The outcome is read from the recorded sound calls, the record and its code, the controls
 * and the files. Single passes need start() before them, while run() is called on its own and
 * loops until a close event.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/MemoryToolkit.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "io/SoundCode.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

using Source = ToolkitEvent::Source;
using Call = RecordingSoundOutput::Call;

// Unlike a helper that clears on each pass, this fixture keeps the recorded calls until a test
// clears them, so loads() counts from the last clear and not from the last pass. The application
// isn't started yet, which lets a test look at start-up itself.
class ApplicationTest : public testing::Test {
 protected:
  ApplicationTest() { clock_.step = 37; }

  // Start-up and the first pass, which plays the first sound; then a clean slate of calls.
  void startAndSettle() {
    app_.start();
    // A failed ASSERT leaves only this helper, and the test that called it goes on.
    ASSERT_TRUE(app_.runPass());
    sound_.calls.clear();
  }

  // Counts the images loaded into the output. A render of a changed sound loads one, and so does
  // Save Wav.
  int loads() const {
    return int(std::count_if(sound_.calls.begin(), sound_.calls.end(),
                             [](const Call& c) { return c.kind == Call::Kind::kLoad; }));
  }

  MemoryToolkit toolkit_;
  RecordingSoundOutput sound_;
  MemoryClipboard clipboard_;
  ManualClock clock_;
  ScriptedDialogs dialogs_;
  // Comes last among the members, so the objects it uses exist before it and outlive it.
  Application app_{Platform{toolkit_, sound_, clipboard_, clock_, dialogs_}};
};

TEST_F(ApplicationTest, StartBuildsTheWindowAndPlaysARandomSoundOnTheFirstPass) {
  app_.start();
  ASSERT_TRUE(toolkit_.window());
  EXPECT_EQ(toolkit_.window()->title, "Chirpel FX Generator");
  EXPECT_EQ(toolkit_.window()->clientWidth, 1024);
  EXPECT_EQ(toolkit_.window()->clientHeight, 540);
  // The original controls first, in their order, so their tab order stays; the panel after them.
  std::vector<int> order;
  for (const Control& control : kControls) order.push_back(control.number);
  for (const Control& control : kPanelControls) order.push_back(control.number);
  for (const Control& control : kSetControls) order.push_back(control.number);
  EXPECT_EQ(toolkit_.creationOrder(), order);
  using Shortcut = MemoryToolkit::Shortcut;
  // The 48 shortcuts are 19 plain keys at 0 to 18, the same 19 with Alt at 19 to 37, and the ten
  // below from 38 on. The two blocks run in the same order, so an entry and its Alt form lie 19
  // apart: T is at 18 and at 37.
  ASSERT_EQ(toolkit_.shortcuts().size(), 48u);
  EXPECT_EQ(toolkit_.shortcuts()[0], (Shortcut{'1', KeyModifiers::kNone, 0}));
  EXPECT_EQ(toolkit_.shortcuts()[18], (Shortcut{'T', KeyModifiers::kNone, 42}));
  EXPECT_EQ(toolkit_.shortcuts()[19], (Shortcut{'1', KeyModifiers::kAlt, 0}));
  EXPECT_EQ(toolkit_.shortcuts()[37], (Shortcut{'T', KeyModifiers::kAlt, 42}));
  EXPECT_EQ(
      std::vector<Shortcut>(toolkit_.shortcuts().begin() + 38, toolkit_.shortcuts().end()),
      (std::vector<Shortcut>{{'Z', KeyModifiers::kCtrl, kUndoCommand},
                             {'Z', KeyModifiers::kCtrlShift, kRedoCommand},
                             {'Y', KeyModifiers::kCtrl, kRedoCommand},
                             {'Q', KeyModifiers::kCtrl, kCloseCommand},
                             {'L', KeyModifiers::kCtrl, kLockFocusedCommand},
                             {functionKey(2), KeyModifiers::kNone, kEditFocusedCommand},
                             {kTabKey, KeyModifiers::kCtrl, kSwitchTabCommand},
                             {'S', KeyModifiers::kCtrl, buttonFor(Action::kSetSave)->number},
                             {'S', KeyModifiers::kCtrlShift, buttonFor(Action::kSetSaveAs)->number},
                             {'E', KeyModifiers::kCtrl, buttonFor(Action::kSetExport)->number}}));
  EXPECT_EQ(toolkit_.focused(), 3);
  EXPECT_EQ(clock_.reads, 1) << "randomize seeds from the tick count";
  EXPECT_TRUE(sound_.calls.empty()) << "nothing plays before the loop runs";

  ASSERT_TRUE(app_.runPass());
  // The order matters. The volume is set after the load, because a newly loaded sound is at full
  // volume, and the stop comes before the play so that the sound starts from its beginning.
  EXPECT_EQ(sound_.calls, (std::vector<Call>{{Call::Kind::kLoad, 0, 0},
                                             {Call::Kind::kVolume, 0, 60},
                                             {Call::Kind::kStop, 0, 0},
                                             {Call::Kind::kPlay, 0, 0}}));
  EXPECT_EQ(app_.currentSoundCode(), encodeSoundCode(app_.params()));
  // The request to render is used up by the pass; if it stayed set, idle passes would render
  // again.
  EXPECT_EQ(app_.regenerateFlag(), 0);
  // The record rendered has been through the controls.
  SoundParams roundTripped = app_.params();
  // Pushing writes back into the record what the controls can show. A record that has been through
  // them once must come out unchanged the second time.
  pushParamsToControls(toolkit_, roundTripped);
  EXPECT_EQ(roundTripped, app_.params());
}

// The render waits until the queue is empty, so two random sounds in one pass cost two clock reads
// for their seeds but only one load, that of the second sound.
TEST_F(ApplicationTest, BurstOfCommandsRendersOnce) {
  startAndSettle();
  const int readsBefore = clock_.reads;
  toolkit_.pressKey('R');
  toolkit_.pressKey('R', true);
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(clock_.reads - readsBefore, 2) << "both presses randomized";
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(app_.currentSoundCode(), encodeSoundCode(app_.params()));
}

TEST_F(ApplicationTest, IdlePassesRenderNothing) {
  startAndSettle();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(app_.runPass());
  EXPECT_TRUE(sound_.calls.empty());
  EXPECT_TRUE(toolkit_.waits().empty()) << "a pass never waits; the loop does, between passes";
}

// Between passes the loop sleeps until the user acts; only a playing sound's playhead wakes it,
// a frame at a time, and only until the sound has ended.
TEST_F(ApplicationTest, TheLoopSleepsUntilTheNextEventUnlessASoundPlays) {
  // Set before run(), so the very first pass already finds a sound playing.
  sound_.position = 100;  // the first sound is playing
  int waits = 0;
  // Called where the loop would sleep, between two passes. Each case checks what the pass before
  // it showed and prepares what the next pass will find, so the number of the wait tells how far
  // the story has got.
  toolkit_.onWait = [&] {
    switch (++waits) {
      case 1:
        EXPECT_EQ(toolkit_.picture().playhead, 100u);
        sound_.position = 5000;
        break;
      case 2:
        EXPECT_EQ(toolkit_.picture().playhead, 5000u) << "the playhead follows the sound";
        sound_.position.reset();
        break;
      case 3:
        EXPECT_EQ(toolkit_.picture().playhead, std::nullopt);
        toolkit_.pressKey('2');  // a key that plays nothing
        break;
      default:
        toolkit_.postEvent({Source::kClose, 0});
    }
  };
  EXPECT_EQ(app_.run(), 0);
  // The first two waits come while a position is set, so they are timed. At the third the sound
  // has ended, and the loop sleeps without a limit; the key pressed then starts a pass that plays
  // nothing, so the fourth has no limit either. The close ends the loop.
  EXPECT_EQ(toolkit_.waits(),
            (std::vector<std::optional<int>>{16, 16, std::nullopt, std::nullopt}));
  EXPECT_EQ(toolkit_.focused(), 14) << "the key pressed during the sleep was handled";
}

// The commands that only move the focus or replay, from the key that raises them.
TEST_F(ApplicationTest, FocusKeysAndPlayRenderNothing) {
  startAndSettle();
  const SoundParams before = app_.params();
  // Key 1 comes last, which brings the focus back to control 3, where start-up put it.
  const struct {
    char key;
    int focus;
  } focusKeys[] = {{'2', 14}, {'3', 5}, {'T', 21}, {'1', 3}};
  for (const auto& c : focusKeys) {
    toolkit_.pressKey(c.key);
    ASSERT_TRUE(app_.runPass());
    EXPECT_EQ(toolkit_.focused(), c.focus) << c.key;
  }
  EXPECT_TRUE(sound_.calls.empty());

  // Key P and button 4 are the same command. Both are handled in one pass, and each stops and
  // plays the loaded sound again without a load; replays aren't merged as renders are.
  toolkit_.pressKey('P');
  toolkit_.postEvent({Source::kControl, 4});
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(sound_.calls, (std::vector<Call>{{Call::Kind::kStop, 0, 0},
                                             {Call::Kind::kPlay, 0, 0},
                                             {Call::Kind::kStop, 0, 0},
                                             {Call::Kind::kPlay, 0, 0}}));
  EXPECT_EQ(app_.params(), before);
}

TEST_F(ApplicationTest, SlidersAndTheListReadTheControlsAndRender) {
  startAndSettle();
  // The event's source tells the two apart: as a control, 42 is the slider; as a shortcut, it
  // moves the focus.
  toolkit_.setSliderPosition(42, -37);  // "LPF Freq:" shares its number with key T
  toolkit_.postEvent({Source::kControl, 42});
  toolkit_.setListSelection(kWaveTypeList, 1);
  toolkit_.postEvent({Source::kControl, kWaveTypeList});
  // SuperSample is taken as a whole number, not in hundredths, and 13 lies within the slider's
  // range of 4 to 16, so it arrives unchanged.
  toolkit_.setSliderPosition(kSuperSampleSlider, 13);
  toolkit_.postEvent({Source::kControl, kSuperSampleSlider});
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(app_.params().lpfFreq, -0.37f);
  EXPECT_EQ(app_.params().waveType, 1);
  EXPECT_EQ(app_.params().superSample, 13);
  // Three changed controls in one pass still make a single render.
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(app_.currentSoundCode(), encodeSoundCode(app_.params()));
}

// Every number that changes the sound, from a button and from its key.
TEST_F(ApplicationTest, SoundCommandsChangeTheRecordFromEitherSource) {
  startAndSettle();
  // Number 4 is left out because it only replays the sound.
  const struct {
    int command;
    char key;
  } commands[] = {{3, 'R'}, {5, 'N'},  {6, 'A'},  {7, 'E'}, {8, 'U'},
                  {9, 'H'}, {10, 'J'}, {11, 'B'}, {12, 'M'}};
  for (const auto& c : commands) {
    for (const bool fromKey : {false, true}) {
      // Taken anew for each run, so the key's sound is compared with the one the button has just
      // made. The same command twice in a row must give two different sounds, which means that the
      // presets vary too.
      const std::string before = app_.currentSoundCode();
      if (fromKey)
        toolkit_.pressKey(c.key, c.command % 2 == 0);
      else
        toolkit_.postEvent({Source::kControl, c.command});
      // Queuing an event makes no sound by itself; the clear ensures that the load counted below
      // belongs to this pass.
      sound_.calls.clear();
      ASSERT_TRUE(app_.runPass());
      EXPECT_EQ(loads(), 1) << "command " << c.command << (fromKey ? " by key" : " by button");
      EXPECT_NE(app_.currentSoundCode(), before) << "command " << c.command;
    }
  }
}

TEST_F(ApplicationTest, NumbersWithoutACommandDoNothing) {
  startAndSettle();
  const SoundParams before = app_.params();
  // Each number is sent both as a control and as a shortcut, as the two sources are looked up
  // differently. A negative number and one far beyond the tables must be ignored as quietly as a
  // gap between commands.
  for (const int number : {13, 46, 68, 72, -1, 1000}) {
    toolkit_.postEvent({Source::kControl, number});
    toolkit_.postEvent({Source::kShortcut, number});
  }
  ASSERT_TRUE(app_.runPass());
  EXPECT_TRUE(sound_.calls.empty());
  EXPECT_EQ(app_.params(), before);
}

TEST_F(ApplicationTest, ClipboardRoundTripGivesTheCodeAsTheControlsLeftIt) {
  startAndSettle();
  toolkit_.pressKey('C');
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(clipboard_.text, app_.currentSoundCode());
  // 132 characters are 33 groups of four. The last group ends in one "=" and carries two bytes, so
  // the code holds 32 * 3 + 2 = 98 bytes.
  EXPECT_EQ(clipboard_.text.size(), 132u);

  // Text that is no code still gives a sound; what is saved back is its quantized record.
  clipboard_.text = "not a sound code at all, but it decodes to something";
  toolkit_.pressKey('O');
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(loads(), 1);
  // Copying after the paste shows that the text itself isn't kept: a full code of the decoded
  // record replaces it on the clipboard.
  toolkit_.pressKey('C', true);
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(clipboard_.text, app_.currentSoundCode());
  EXPECT_EQ(clipboard_.text.size(), 132u);
  // The expected record takes the same road as the pasted one, decoded and then pushed through the
  // controls, since the decoded values alone may not lie on slider steps.
  SoundParams expected = decodeSoundCode("not a sound code at all, but it decodes to something");
  pushParamsToControls(toolkit_, expected);
  EXPECT_EQ(app_.params(), expected);

  // A real code comes back as it went in.
  clipboard_.text = app_.currentSoundCode() + "\r\n";
  // The code is remembered before the buttons are posted, because the pass replaces the current
  // code when it renders.
  const std::string code = app_.currentSoundCode();
  toolkit_.postEvent({Source::kControl, 17});
  toolkit_.postEvent({Source::kControl, 18});
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(app_.currentSoundCode(), code);
}

// Gives each test a folder of its own. The process number and the test's name keep runs apart even
// when tests are started side by side in separate processes. The application isn't started here,
// so each test calls startAndSettle itself.
class ApplicationFiles : public ApplicationTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("chirpel-app-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // Opened as binary so that the bytes are compared as they were written, with no change of line
  // ends.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(ApplicationFiles, CancelledOrFailedLoadLosesNothing) {
  startAndSettle();
  const SoundParams before = app_.params();
  const std::string code = app_.currentSoundCode();
  dialogs_.paths = {"", path("missing.bsf")};
  // The key and button 14 raise the same command, and the two loads run in one pass, each taking
  // one scripted path. The second path names a file that was never written.
  toolkit_.pressKey('L');
  toolkit_.postEvent({Source::kControl, 14});
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(app_.params(), before);
  EXPECT_EQ(app_.currentSoundCode(), code);
  EXPECT_TRUE(sound_.calls.empty()) << "nothing to re-render";
  // The record alone wouldn't show a load that had already moved the sliders, so the controls are
  // read back as well.
  SoundParams shown;
  pullParamsFromControls(toolkit_, shown);
  EXPECT_EQ(shown, before) << "the controls still show the sound";
}

TEST_F(ApplicationFiles, SaveThenLoadGivesTheSameSoundAndWavBytes) {
  startAndSettle();
  const std::string code = app_.currentSoundCode();
  // The dialogs take the paths in order: the first goes to Save, which adds .bsf, the second to
  // Save Wav, whose name already has its extension.
  dialogs_.paths = {path("first"), path("first.wav")};
  toolkit_.pressKey('S');
  toolkit_.pressKey('W');
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(read(path("first.bsf")), code);
  EXPECT_EQ(read(path("first.wav")).substr(0, 4), "RIFF");
  // Save Wav renders into the slot without setting the volume, so Play is at full volume.
  EXPECT_EQ(sound_.calls, (std::vector<Call>{{Call::Kind::kLoad, 0, 0}}));

  toolkit_.pressKey('R');
  ASSERT_TRUE(app_.runPass());
  // The test stops here if the sound didn't change, because loading the old file would then prove
  // nothing.
  ASSERT_NE(app_.currentSoundCode(), code);
  // The file now has a second line. Load decodes the first line only, so the code must still come
  // back as it was saved.
  std::ofstream(path("first.bsf"), std::ios::app) << "\r\nsecond line";
  dialogs_.paths = {path("first.bsf")};
  toolkit_.pressKey('L', true);
  // Drops the load made by the random sound, so that just the render of the loaded file is
  // counted.
  sound_.calls.clear();
  ASSERT_TRUE(app_.runPass());
  EXPECT_EQ(app_.currentSoundCode(), code);
  EXPECT_EQ(loads(), 1);
}

// Each save dialog suggests a name after what the sound came from, in the folder of the last file
// saved or loaded; Load opens in that folder too.
TEST_F(ApplicationFiles, TheDialogsSuggestTheSoundsOriginInTheLastFolder) {
  const std::filesystem::path other = dir_ / "other";
  std::filesystem::create_directories(other);
  std::ofstream(path("boom.bsf")) << encodeSoundCode(SoundParams{});
  const std::string here = dir_.string() + "/";
  const std::string there = other.string() + "/";
  struct Case {
    // act is run in its own pass before the names are looked at. open is what the Load dialog
    // should have started with, and is compared only when act opened one.
    std::function<void()> act;
    std::string bsf;  // what Save suggests then; Save Wav suggests the same name with .wav
    std::string open;
  };
  // The cases build on one another. Mutating or moving a slider keeps the sound's origin, while a
  // preset, a load, a random sound or a paste sets a new one. Undo brings the origin back with the
  // sound, but not the folder, which changes only with a file saved or loaded.
  const Case cases[] = {
      {[] {}, "sound.bsf", ""},
      {[&] { toolkit_.pressKey('N'); }, "coin.bsf", ""},
      {[&] { toolkit_.pressKey('M'); }, "coin.bsf", ""},
      {[&] {
         toolkit_.setSliderPosition(23, 42);
         toolkit_.postEvent({Source::kControl, 23});
       },
       "coin.bsf", ""},
      {[&] {
         toolkit_.postEvent({Source::kControl, 8});
       },
       "powerup.bsf", ""},
      {[&] {
         dialogs_.paths = {path("boom")};
         toolkit_.pressKey('L');
       },
       here + "boom.bsf", ""},
      {[&] { toolkit_.pressKey('M'); }, here + "boom.bsf", here},
      {[&] { toolkit_.pressKey('R'); }, here + "sound.bsf", here},
      {[&] { toolkit_.pressKey('Z', KeyModifiers::kCtrl); }, here + "boom.bsf", here},
      {[&] {
         // Saving under another name moves the folder but not the origin, so the next suggestion
         // is still boom.bsf, now in the other folder.
         dialogs_.paths = {(other / "kept").string()};
         toolkit_.pressKey('S');
       },
       there + "boom.bsf", here},
      {[&] {
         clipboard_.text = encodeSoundCode(SoundParams{});
         toolkit_.pressKey('O');
       },
       there + "sound.bsf", there},
      {[&] {
         // The preset and the load are handled in one pass, so by the time the dialog opens the
         // origin is already the jump; Load is offered the folder alone.
         dialogs_.paths = {""};
         toolkit_.pressKey('J');
         toolkit_.pressKey('L');
       },
       there + "jump.bsf", there},
  };
  startAndSettle();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    dialogs_.shown.clear();
    cases[i].act();
    ASSERT_TRUE(app_.runPass());
    // Looked for before the list is cleared for the two save dialogs below, which would otherwise
    // mix with it.
    const auto opened =
        std::find_if(dialogs_.shown.begin(), dialogs_.shown.end(),
                     [](const ScriptedDialogs::Shown& s) { return s.kind == "open"; });
    if (opened != dialogs_.shown.end()) {
      EXPECT_EQ(opened->name, cases[i].open);
    }
    dialogs_.shown.clear();
    // By now the scripted paths are used up, so both dialogs are cancelled. Asking for their names
    // therefore changes neither the origin nor the folder for the next case.
    toolkit_.pressKey('S');
    toolkit_.pressKey('W');
    ASSERT_TRUE(app_.runPass());
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[0].name, cases[i].bsf);
    // Cuts the last three letters and adds the new ones: coin.bsf becomes coin.wav, with the
    // folder in front untouched.
    const std::string wav = cases[i].bsf.substr(0, cases[i].bsf.size() - 3) + "wav";
    EXPECT_EQ(dialogs_.shown[1].name, wav);
    EXPECT_EQ(app_.status(), "Cancelled");
  }
  EXPECT_TRUE(std::filesystem::exists(other / "kept.bsf"));
}

// Text of any length or content, from the clipboard or a file's first line, gives a sound: the
// first 1023 characters are decoded, and what is rendered and saved has been through the controls.
TEST_F(ApplicationFiles, LongOrForeignTextGivesTheSoundOfItsFirst1023Characters) {
  SoundParams sound;
  // Starts from the defaults and changes two fields, so a record that was merely reset wouldn't
  // pass for the decoded one.
  resetParams(sound);
  sound.waveType = 2;
  sound.punch = 0.25f;
  const std::string code = encodeSoundCode(sound);
  // Tabs before a group are skipped, so they move the code to the very end of what is decoded.
  const std::string lastInLimit = std::string(kMaxDecodedText - code.size(), '\t') + code;
  // One character more, and the last group ("CAA=": superSample, padByte) is cut off.
  const std::string oneBeyond = '\t' + lastInLimit;
  // The tab pushes the text to 1024 characters, so its last one, the "=" of the final group, falls
  // outside the limit. That group is then incomplete and its two bytes stay zero; the groups
  // before it decode as usual.
  SoundParams cut = sound;
  cut.superSample = 4;  // decoded as 0, then clamped by the controls
  // Every byte but NUL that is not in the alphabet, "=", line ends and tabs included, in turn.
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string foreign;
  for (int c = 1; foreign.size() < code.size(); c = c % 255 + 1)
    if (alphabet.find(char(c)) == std::string_view::npos) foreign += char(c);
  // Nothing in such text adds a value, so the decoded record is all zeros. The controls accept
  // that for the other fields, but raise SuperSample to 4, the lowest its slider can show.
  SoundParams zero{};
  zero.superSample = 4;

  const struct {
    const char* name;
    std::string text;
    SoundParams expected;
  } cases[] = {
      {"10000 characters, a code first", code + std::string(10000 - code.size(), 'x'), sound},
      {"1023 characters, a code last", lastInLimit, sound},
      {"1024 characters, a code last", oneBeyond, cut},
      {"every character outside the alphabet", foreign, zero},
  };
  startAndSettle();
  for (const auto& c : cases) {
    for (const bool fromFile : {false, true}) {
      const std::string where =
          std::string(c.name) + (fromFile ? " in a file" : " on the clipboard");
      if (fromFile) {
        // Written as binary, so no byte is translated. The foreign text contains byte 10, a line
        // end, so from the file only the nine bytes before it are the first line; the sound
        // expected is still the same.
        std::ofstream(path("text.bsf"), std::ios::binary) << c.text;
        dialogs_.paths = {path("text.bsf")};
        toolkit_.pressKey('L');
      } else {
        clipboard_.text = c.text;
        toolkit_.pressKey('O');
      }
      sound_.calls.clear();
      ASSERT_TRUE(app_.runPass()) << where;
      EXPECT_EQ(loads(), 1) << where;
      // The two records are compared as the bytes they are stored in, and the code below is
      // compared as text.
      EXPECT_EQ(toImage(app_.params()), toImage(c.expected)) << where;
      EXPECT_EQ(app_.currentSoundCode(), encodeSoundCode(c.expected)) << where;
    }
  }
  // Foreign text must not raise an error dialog either, whichever way it came in.
  EXPECT_EQ(std::count_if(dialogs_.shown.begin(), dialogs_.shown.end(),
                          [](const ScriptedDialogs::Shown& s) { return s.kind == "error"; }),
            0);
}

// The window manager's close request, and Ctrl+Q, which does the same.
TEST_F(ApplicationTest, CloseEndsThePassAtOnce) {
  startAndSettle();
  for (const bool byKey : {false, true}) {
    const SoundParams before = app_.params();
    // The queue is filled around the close: a random sound before it, which must still be handled,
    // and a preset after it, which must be left alone.
    toolkit_.pressKey('R');
    if (byKey)
      toolkit_.pressKey('Q', KeyModifiers::kCtrl);
    else
      toolkit_.postEvent({Source::kClose, 0});
    toolkit_.pressKey('N');
    EXPECT_FALSE(app_.runPass()) << byKey;
    // Holds in both rounds, as the random sound was made but its render comes only after the queue
    // is drained, and the close ends the pass before that.
    EXPECT_TRUE(sound_.calls.empty()) << "nothing is rendered after a close";
    EXPECT_NE(app_.params(), before) << "events before the close were handled";
    // Finds the preset, number 5, still waiting. Polling also takes it out, so the second round
    // starts with an empty queue.
    const std::optional<ToolkitEvent> rest = toolkit_.pollEvent();
    ASSERT_TRUE(rest) << "the drain stopped at the close";
    EXPECT_EQ(rest->number, 5);
  }
}

// The close is queued before the application has started, and run() must still start, find it and
// return.
TEST_F(ApplicationTest, RunReturnsZeroOnClose) {
  toolkit_.postEvent({Source::kClose, 0});
  EXPECT_EQ(app_.run(), 0);
}

}  // namespace
}  // namespace chirpel
