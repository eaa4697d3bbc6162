// The window's new panel in the running application, on in-memory controls: readouts in step with
// the record, typed values, locks, the status line, and the waveform with its playhead.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/MemoryToolkit.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "io/Files.h"
#include "io/SoundCode.h"
#include "synth/Render.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Readouts.h"

namespace chirpel {
namespace {

using Source = ToolkitEvent::Source;
using Call = RecordingSoundOutput::Call;

// Each test gets a fresh application that has already started and run one pass, so its first
// random sound is rendered before the test body begins.
class ApplicationPanel : public testing::Test {
 protected:
  // The clock is set first because start-up makes a random sound and reads the clock for its seed.
  void SetUp() override {
    clock_.step = 37;
    app_.start();
    pass();
  }
  // Clears the recorded sound calls and then runs one pass, so that sound_.calls and loads()
  // afterwards tell of this pass alone. A failed ASSERT here leaves only this helper; the calling
  // test goes on.
  void pass() {
    sound_.calls.clear();
    ASSERT_TRUE(app_.runPass());
  }
  // Counts the renders of the last pass, as rendering a changed sound loads one new image into the
  // output.
  int loads() const {
    return int(std::count_if(sound_.calls.begin(), sound_.calls.end(),
                             [](const Call& c) { return c.kind == Call::Kind::kLoad; }));
  }
  // The readout and the lock that belong to a slider or the list.
  static int readoutOf(int target) { return companionOf(ControlKind::kReadout, target); }
  static int lockOf(int target) { return companionOf(ControlKind::kToggle, target); }
  // Searches the panel's table for the first control of the given kind that points at the target.
  // It returns a value, so it can't use ASSERT; a missing companion is recorded as a failure and
  // -1 is returned, and the test carries on with that number.
  static int companionOf(ControlKind kind, int target) {
    for (const Control& control : kPanelControls)
      if (control.kind == kind && control.target == target) return control.number;
    ADD_FAILURE() << "no companion for " << target;
    return -1;
  }
  // Every readout against what its slider shows.
  void expectReadoutsShowTheSliders(const char* after) {
    // The expected text is worked out from the slider's position and not from the record, so a
    // readout that follows the record while its slider lags behind is caught too.
    for (const Control& control : kControls) {
      if (control.kind != ControlKind::kSlider) continue;
      // Sliders hold whole numbers. A float field is shown in hundredths, so position -3 reads
      // "-0.03" and 12 reads "0.12"; other sliders show the position itself, such as "16".
      const int position = toolkit_.sliderPosition(control.number);
      char expected[16];
      if (control.binding == Binding::kFloatField)
        std::snprintf(expected, sizeof expected, "%.2f", position / 100.0);
      else
        std::snprintf(expected, sizeof expected, "%d", position);
      EXPECT_EQ(toolkit_.text(readoutOf(control.number)), expected)
          << "slider " << control.number << " after " << after;
      // What a screen reader hears of the slider starts with the same value.
      EXPECT_EQ(toolkit_.accessibleDescription(control.number).substr(0, std::strlen(expected)),
                expected)
          << "slider " << control.number << " after " << after;
    }
  }

  MemoryToolkit toolkit_;
  RecordingSoundOutput sound_;
  MemoryClipboard clipboard_;
  ManualClock clock_;
  ScriptedDialogs dialogs_;
  // Declared last, so it is built after the objects it works on and destroyed before them.
  Application app_{Platform{toolkit_, sound_, clipboard_, clock_, dialogs_}};
};

TEST_F(ApplicationPanel, ReadoutsFollowEveryChangeOfTheRecord) {
  expectReadoutsShowTheSliders("start-up");
  toolkit_.pressKey('N');
  pass();
  expectReadoutsShowTheSliders("a preset");
  // Two of these values can't be shown as they are: 0.125 falls between two slider positions, and
  // a SuperSample of 30 is past the slider's end and comes back as 16.
  SoundParams pasted;
  pasted.attack = 0.125f;  // the controls make it 0.12
  pasted.baseFreq = -0.77f;
  pasted.superSample = 30;
  clipboard_.text = encodeSoundCode(pasted);
  toolkit_.pressKey('O');
  pass();
  expectReadoutsShowTheSliders("a paste");
  EXPECT_EQ(toolkit_.text(readoutOf(23)), "0.12");
  EXPECT_EQ(toolkit_.text(readoutOf(kSuperSampleSlider)), "16");
  // Attack's value with its unit.
  const std::string attack = toolkit_.accessibleDescription(23);
  // Searching backwards from index 0 can only match at the start, so this checks that the
  // description begins with the value.
  EXPECT_EQ(attack.rfind("0.12: ", 0), 0u) << attack;
  EXPECT_NE(attack.find(" ms ("), std::string::npos) << attack;
  // Moving the slider and reporting the move are separate steps here: the position is set, then an
  // event with the same number tells the application to read it.
  toolkit_.setSliderPosition(44, -3);
  toolkit_.postEvent({Source::kControl, 44});
  pass();
  expectReadoutsShowTheSliders("a slider");
  toolkit_.pressKey('Z', KeyModifiers::kCtrl);
  pass();
  expectReadoutsShowTheSliders("an undo");
  // The undo took back only the move of slider 44, so the pasted SuperSample of 16 still stands
  // and the frequency tip has to name it.
  EXPECT_NE(toolkit_.toolTip(readoutOf(27)).find("Hz at SuperSample 16"), std::string::npos);
}

// A typed value is rounded to the slider's steps before it reaches the record: 0.427 becomes
// position 43, and the record, the history label and the status line all say 0.43.
TEST_F(ApplicationPanel, ATypedValueMovesTheSliderAndPlays) {
  toolkit_.typeInto(readoutOf(23), "0.427");
  pass();
  EXPECT_EQ(app_.params().attack, 0.43f);
  EXPECT_EQ(toolkit_.sliderPosition(23), 43);
  EXPECT_FALSE(toolkit_.editing(readoutOf(23)));
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(app_.history().steps().back().label, "Attack 0.43");
  EXPECT_EQ(app_.status(), "Attack 0.43");

  // The lower end of the range belongs to it: -1 is accepted as typed.
  toolkit_.typeInto(readoutOf(24), "-1");
  pass();
  EXPECT_EQ(app_.params().decay, -1.0f);

  // Taken after the two accepted values, so that the refused ones below can be shown to change
  // neither the record nor the history.
  const SoundParams before = app_.params();
  const std::size_t steps = app_.history().steps().size();
  // Each refusal leaves the editor open for a correction and renders nothing. Among them, "nan"
  // parses as a number but has no place in a range, and 1e999 is too large for a double. "5" has
  // to stay last, because the check after the loop reads its message.
  for (const char* bad : {"letters", "", "nan", "1e999", "5"}) {
    toolkit_.typeInto(readoutOf(25), bad);
    pass();
    EXPECT_TRUE(toolkit_.editing(readoutOf(25))) << "'" << bad << "' closed the editor";
    EXPECT_TRUE(sound_.calls.empty()) << "'" << bad << "'";
    // The expected reason comes from the application's own typedRefusal, so this proves only that
    // the line shows it after the field's name. The literal text after the loop pins the wording.
    EXPECT_EQ(toolkit_.text(kStatusLine), "Sustain: " + typedRefusal(bad, *findControl(25)))
        << "'" << bad << "'";
  }
  EXPECT_EQ(toolkit_.text(kStatusLine), "Sustain: '5' is out of range (-1.00 to 1.00)");
  EXPECT_EQ(app_.params(), before);
  EXPECT_EQ(app_.history().steps().size(), steps);
}

// Ctrl+L and F2 act on the slider or the list that has the focus, and on nothing else.
TEST_F(ApplicationPanel, CtrlLFlipsTheFocusedLockAndF2OpensItsEditor) {
  // One slider in hundredths, one in whole numbers, and the list, which answers F2 in its own way.
  for (const int control : {23, kSuperSampleSlider, kWaveTypeList}) {
    toolkit_.focusControl(control);
    const std::string caption = plainCaption(rowCaption(control));
    EXPECT_NE(toolkit_.toolTip(control).find("Ctrl+L"), std::string::npos) << control;
    EXPECT_NE(toolkit_.toolTip(control).find("F2"), std::string::npos) << control;
    EXPECT_NE(toolkit_.toolTip(lockOf(control)).find("Ctrl+L"), std::string::npos) << control;
    // The list is left out because F2 opens its items and not the editor of a readout.
    if (control != kWaveTypeList) {
      EXPECT_NE(toolkit_.toolTip(readoutOf(control)).find("F2"), std::string::npos) << control;
    }
    // Ctrl+L is pressed twice, once to lock and once to unlock, so each row is left as it was
    // found.
    toolkit_.pressKey('L', KeyModifiers::kCtrl);
    pass();
    EXPECT_TRUE(toolkit_.toggled(lockOf(control))) << control;
    EXPECT_EQ(app_.status(), caption + " locked");
    toolkit_.pressKey('L', KeyModifiers::kCtrl);
    pass();
    EXPECT_FALSE(toolkit_.toggled(lockOf(control))) << control;
    EXPECT_EQ(app_.status(), caption + " unlocked");

    toolkit_.pressKey(functionKey(2));
    pass();
    if (control == kWaveTypeList) {
      EXPECT_TRUE(toolkit_.showingItems(control));
    } else {
      // Opening the editor must not change the value, so it starts with the text that the readout
      // shows. It is cancelled afterwards, since the end of this test expects no open editor in
      // the panel.
      ASSERT_TRUE(toolkit_.editing(readoutOf(control))) << control;
      EXPECT_EQ(toolkit_.editText(readoutOf(control)), toolkit_.text(readoutOf(control)));
      toolkit_.cancelEdit(readoutOf(control));
    }
    EXPECT_TRUE(sound_.calls.empty()) << "neither key changes the sound";
  }
  // The locks really hold: Random leaves the locked field alone.
  toolkit_.focusControl(23);
  toolkit_.pressKey('L', KeyModifiers::kCtrl);
  pass();
  const float attack = app_.params().attack;
  // A single random sound could keep the same Attack by chance; five in a row make that less
  // likely.
  for (int i = 0; i < 5; ++i) {
    toolkit_.pressKey('R');
    pass();
    EXPECT_EQ(app_.params().attack, attack);
  }

  // With the focus on a button, a lock or the history, neither key does anything.
  for (const int control : {3, lockOf(24), kHistoryList}) {
    // Attack is still locked from above, so the checks look at the lock of 24: even when that lock
    // itself has the focus, Ctrl+L must not flip it.
    toolkit_.focusControl(control);
    const std::string status = app_.status();
    toolkit_.pressKey('L', KeyModifiers::kCtrl);
    toolkit_.pressKey(functionKey(2));
    pass();
    EXPECT_EQ(app_.status(), status) << control;
    EXPECT_FALSE(toolkit_.toggled(lockOf(24)));
    // Walks the whole panel table, locks and the rest included, not only the readouts.
    for (const Control& readout : kPanelControls)
      EXPECT_FALSE(toolkit_.editing(readout.number)) << readout.number;
  }
}

TEST_F(ApplicationPanel, LockedFieldsSurviveRandomAndMutateButNotPresets) {
  toolkit_.pressKey('N');
  pass();
  const SoundParams coin = app_.params();
  // Locks are set one per pass on the values of a preset, so coin holds what the four fields must
  // keep.
  for (const int target : {kWaveTypeList, 23, 27, kSuperSampleSlider}) {
    toolkit_.clickToggle(lockOf(target));
    pass();
  }
  EXPECT_EQ(app_.status(), "SuperSample locked");
  for (const char key : {'R', 'M', 'R', 'M'}) {
    toolkit_.pressKey(key);
    pass();
    EXPECT_EQ(app_.params().waveType, coin.waveType) << key;
    EXPECT_EQ(app_.params().attack, coin.attack) << key;
    EXPECT_EQ(app_.params().baseFreq, coin.baseFreq) << key;
    EXPECT_EQ(app_.params().superSample, coin.superSample) << key;
  }
  EXPECT_NE(app_.params(), coin) << "the rest moved";
  toolkit_.clickToggle(lockOf(23));
  pass();
  EXPECT_EQ(app_.status(), "Attack unlocked");
  // Unlocking one field leaves the other locks in place. Locks are looked up by the field's name,
  // not by the number of its control.
  EXPECT_FALSE(app_.locks().isLocked(*FieldLocks::indexOf("attack")));
  EXPECT_TRUE(app_.locks().isLocked(*FieldLocks::indexOf("baseFreq")));
  toolkit_.pressKey('E');
  pass();
  EXPECT_NE(app_.params().baseFreq, coin.baseFreq) << "a preset makes a whole sound";
}

// Adds a folder for the tests that save and load. The process number in its name keeps test
// programs that run at the same time apart; within one process the tests run one after another,
// and each removes the folder when it ends.
class StatusLine : public ApplicationPanel {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("chirpel-status-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The override replaces the base fixture's SetUp, so it has to be called here or the
    // application would never start.
    ApplicationPanel::SetUp();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(StatusLine, SaysWhatTheLastCommandDid) {
  SoundParams defaults;
  resetParams(defaults);
  const std::string code = encodeSoundCode(defaults);
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before anything loads them.
  std::ofstream(path("boom.bsf")) << code;
  std::ofstream(path("junk.bsf")) << "not a sound code at all";
  std::ofstream(path("two.bsf")) << code << "\n" << code << "\n";
  struct Case {
    std::function<void()> act;
    std::string status;
  };
  const std::string notACode =
      " is not a sound code; it was read as one anyway. Undo brings back the previous sound";
  // The cases share one application and run in this order. Undo and redo near the end name the
  // steps that the pastes left, so moving a case can change the status expected of a later one. A
  // scripted path is used up by one dialog; a dialog that finds none left ends as "Cancelled".
  const Case cases[] = {
      {[&] { toolkit_.pressKey('N'); }, "Coin"},
      {[&] { toolkit_.pressKey('M'); }, "Mutated"},
      {[&] { toolkit_.pressKey('R'); }, "Random"},
      {[&] {
         // The path has no extension, yet the status names boom.bsf: loading adds the extension,
         // as saving does further down.
         dialogs_.paths = {path("boom")};
         toolkit_.pressKey('L');
       },
       "Loaded boom.bsf"},
      {[&] {
         dialogs_.paths = {path("junk.bsf")};
         toolkit_.pressKey('L');
       },
       "The text of junk.bsf" + notACode},
      {[&] {
         dialogs_.paths = {path("two.bsf")};
         toolkit_.pressKey('L');
       },
       "The text of two.bsf" + notACode},
      {[&] {
         // A line end after the code is allowed and doesn't make the text foreign.
         clipboard_.text = code + "\r\n";
         toolkit_.pressKey('O');
       },
       "From clipboard"},
      {[&] {
         clipboard_.text = "";
         toolkit_.pressKey('O');
       },
       "Clipboard text" + notACode},
      {[&] {
         // A whole code has 132 characters, so this one is cut short: it is still decoded, but the
         // status says that it is no code.
         clipboard_.text = code.substr(0, 100);
         toolkit_.pressKey('O');
       },
       "Clipboard text" + notACode},
      {[&] {
         dialogs_.paths = {path("saved")};
         toolkit_.pressKey('S');
       },
       "Saved saved.bsf"},
      {[&] { toolkit_.pressKey('S'); }, "Cancelled"},
      {[&] {
         // The folder "missing" is never made, so the write fails. The status gives the file's
         // name without its folder.
         dialogs_.paths = {path("missing/saved")};
         toolkit_.pressKey('S');
       },
       "Could not save saved.bsf"},
      {[&] { toolkit_.pressKey('L'); }, "Cancelled"},
      {[&] {
         dialogs_.paths = {path("gone")};
         toolkit_.pressKey('L');
       },
       "Could not load gone.bsf"},
      {[&] { toolkit_.pressKey('W'); }, "Cancelled"},
      {[&] {
         dialogs_.paths = {path("missing/saved.wav")};
         toolkit_.pressKey('W');
       },
       "Could not save saved.wav"},
      {[&] { toolkit_.pressKey('C'); }, "Copied the sound code to the clipboard"},
      {[&] { toolkit_.pressKey('Z', KeyModifiers::kCtrl); }, "Back to From clipboard"},
      {[&] { toolkit_.pressKey('Y', KeyModifiers::kCtrl); }, "Forward to From clipboard"},
      {[&] {
         toolkit_.setListSelection(kWaveTypeList, 3);
         toolkit_.postEvent({Source::kControl, kWaveTypeList});
       },
       "Wave Type Noise"},
      {[&] { toolkit_.pressKey('P'); }, "Played again"},
      {[&] { toolkit_.pressKey('1'); }, "Played again"},  // a focus key says nothing
  };
  for (const Case& c : cases) {
    c.act();
    pass();
    EXPECT_EQ(app_.status(), c.status);
    // The text on the control is compared as well, since the application could hold the right
    // status without showing it.
    EXPECT_EQ(toolkit_.text(kStatusLine), c.status);
  }
}

TEST_F(StatusLine, SaveWavGivesTheLengthOfWhatItWrote) {
  dialogs_.paths = {path("boom.wav")};
  toolkit_.pressKey('W');
  pass();
  const std::size_t bytes = std::filesystem::file_size(path("boom.wav"));
  char expected[64];
  // After the header each sample takes two bytes, at 44100 samples a second. A file with 88200
  // bytes of sound would give "1.00 s".
  std::snprintf(expected, sizeof expected, "Saved boom.wav (%.2f s)",
                double(bytes - kWavHeaderSize) / 2 / 44100.0);
  EXPECT_EQ(app_.status(), expected);
  EXPECT_EQ(toolkit_.picture().sampleCount, (bytes - kWavHeaderSize) / 2)
      << "the waveform shows what Save Wav wrote";
}

// A change and a save in one pass, before the change is rendered: every save and the clipboard
// take the sound as the controls now show it, and the change stays.
TEST_F(StatusLine, SavesInThePassOfAChangeTakeTheChangedSound) {
  // The first sound is random, so a wave type is picked that it doesn't have: 3, or 1 if it is
  // already 3. Otherwise the change might be none.
  const int wave = app_.params().waveType == 3 ? 1 : 3;
  // Only queues the change. The save key is queued behind it without a pass between, so both are
  // handled in the same pass, the change first.
  const auto change = [&] {
    toolkit_.setListSelection(kWaveTypeList, wave);
    toolkit_.postEvent({ToolkitEvent::Source::kControl, kWaveTypeList});
  };
  change();
  dialogs_.paths = {path("boom.wav")};
  toolkit_.pressKey('W');
  pass();
  EXPECT_EQ(app_.params().waveType, wave) << "Save Wav kept the changed sound";

  for (const char key : {'S', 'C'}) {
    SCOPED_TRACE(key);
    toolkit_.pressKey('N');
    pass();
    change();
    dialogs_.paths = {path("boom.bsf")};
    toolkit_.pressKey(key);
    pass();
    // S writes the code to the file and C to the clipboard; both must hold the same text that the
    // application reports as its current code.
    const std::string code =
        key == 'S' ? readFirstLine(path("boom.bsf"), 1000).line.value_or("") : clipboard_.text;
    EXPECT_EQ(decodeSoundCode(code).waveType, wave);
    EXPECT_EQ(code, app_.currentSoundCode());
  }
}

// Builds its own objects because the fixture's application has already started when a test body
// runs, and here the device has to be absent from the beginning.
TEST(StatusWithoutDevice, SaysSoundsAreNotPlayed) {
  MemoryToolkit toolkit;
  RecordingSoundOutput sound;
  sound.device = false;
  MemoryClipboard clipboard;
  ManualClock clock;
  ScriptedDialogs dialogs;
  Application app({toolkit, sound, clipboard, clock, dialogs});
  app.start();
  ASSERT_TRUE(app.runPass());
  EXPECT_EQ(toolkit.text(kStatusLine), "No sound device: sounds are not played");
  toolkit.pressKey('N');
  toolkit.pressKey('P');
  // A preset and a replay would normally put their own words on the line; without a device the
  // warning stays.
  ASSERT_TRUE(app.runPass());
  EXPECT_EQ(toolkit.text(kStatusLine), "No sound device: sounds are not played");
}

// The first render came with the fixture's opening pass, so the count of pictures starts at 1 and
// one preset makes it 2.
TEST_F(ApplicationPanel, TheWaveformShowsEachRenderAndThePlayheadFollowsTheOutput) {
  EXPECT_EQ(toolkit_.picture().shown, 1);
  toolkit_.pressKey('E');
  pass();
  ASSERT_EQ(toolkit_.picture().shown, 2);
  EXPECT_EQ(toolkit_.picture().sampleCount, (sound_.lastImage.size() - kWavHeaderSize) / 2);
  EXPECT_EQ(toolkit_.picture().peak, 32000) << "the renderer scales the loudest sample to it";
  EXPECT_FALSE(toolkit_.picture().playhead);
  // The output's position is what moves the playhead: a pass copies it to the picture, and once
  // the output has no position the playhead is taken away. Neither step hands over the samples
  // again.
  sound_.position = 1234;
  pass();
  EXPECT_EQ(toolkit_.picture().playhead, 1234u);
  sound_.position.reset();
  pass();
  EXPECT_FALSE(toolkit_.picture().playhead);
  EXPECT_EQ(toolkit_.picture().shown, 2) << "nothing new was rendered";
}

}  // namespace
}  // namespace chirpel
