/*
 * Runs the sound set part of the window: handle turns toolkit events into edits of the document,
 * file operations, playback and exports. Edits mostly just raise flags and note changed rows; pass
 * later turns those into list rows, captions and a state file, so it has to be called again and
 * again for the screen to keep up. Lengths and loudness are found by LengthWorker, cached by sound
 * code and collected in pass, as are the results of exports. diskText_ holds the set file's text
 * as last seen here, and both saving and the reaction to outside changes compare the file with it.
 */
#include "ui/SoundSetPanel.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "design/Ranges.h"
#include "io/AudioExport.h"
#include "io/Files.h"
#include "io/Paths.h"
#include "io/SetLock.h"
#include "io/SoundCode.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"
#include "ui/Controls.h"

namespace chirpel {

namespace {

const std::string kSetFilter =
    "Sound sets (*." + std::string(kSetExtension) + ")|*." + std::string(kSetExtension);
// A click on an entry plays it here, beside the current sound's slot.
constexpr int kPreviewSlot = 1;
constexpr int kPreviewVolume = 60;

// The file's whole text; nothing when it cannot be read, is missing, or is no regular file (a
// FIFO would hold the window until someone writes into it).
std::optional<std::string> readText(const std::string& path) {
  return readRegularFile(path, kMaxSetBytes).text;
}

// "1 sound", "2 sounds".
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Needs at least one problem, because front() is read. Only the first is explained; the others are
// just counted.
std::string problemsText(const std::vector<SetProblem>& problems) {
  const bool one = problems.size() == 1;
  return counted(problems.size(), "line", "lines") +
         (one ? " is not a sound and stays in the file as it is"
              : " are not sounds and stay in the file as they are") +
         " (line " + std::to_string(problems.front().line) + ": " + problems.front().why + ")";
}

// %g keeps six significant digits and drops trailing zeros, so -1.0 becomes "-1" and 0.25 stays
// "0.25". chooseExport also compares settings in this form.
std::string numberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// The flag is set under the mutex so that a worker about to sleep cannot miss it. A worker in the
// middle of a render finishes that one first, and codes still in the queue are dropped, so closing
// waits for at most one render per thread.
LengthWorker::~LengthWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// Asks for the facts of a code. Nothing here takes a code out of queued_ again, so asking twice
// costs one lookup, and callers may ask whenever facts_ lacks the code, even while the answer is
// on its way.
void LengthWorker::request(const std::string& code) {
#if defined(__EMSCRIPTEN__)
  // The page has no threads: the length is rendered here, once per code, and taken as one a
  // worker had found.
  {
    std::lock_guard lock(mutex_);
    if (!queued_.insert(code).second) return;
  }
  // Rendered without the lock; the result waits in done_ for the next take, just as a worker's
  // would.
  SoundFacts facts = soundFacts(code);
  std::lock_guard lock(mutex_);
  done_.emplace_back(code, std::move(facts));
  return;
#endif
  {
    std::lock_guard lock(mutex_);
    if (!queued_.insert(code).second) return;
    queue_.push_back(code);
    // Asked once: the C library reads it from /sys at every call.
    static const std::size_t most =
        std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    // A thread is added only while waiting and running codes outnumber the threads: with one idle
    // thread and one code queued, 1 < 1 + 0 fails and the idle thread takes it. The limit is half
    // the reported cores, kept between one and four: 16 cores allow four, 6 allow three, and 0,
    // which means unknown, allows one.
    if (threads_.size() < most && threads_.size() < queue_.size() + std::size_t(rendering_))
      threads_.emplace_back([this] { run(); });
  }
  changed_.notify_one();
}

// Swaps the finished list for an empty one under the lock, so a result is handed out once.
std::vector<std::pair<std::string, SoundFacts>> LengthWorker::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

// Finished results that nobody has taken yet count as work too, so this turns false only after
// take has collected them.
bool LengthWorker::busy() const {
  std::lock_guard lock(mutex_);
  return rendering_ > 0 || !queue_.empty() || !done_.empty();
}

// One worker's loop. The mutex is held except during the render, so codes can be queued and
// results taken meanwhile. rendering_ goes up in the same locked stretch that empties the queue
// slot, and down in the one that files the result, so busy sees no gap between them.
void LengthWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Tested before the queue is touched, so that shutting down does not wait for the codes still
    // queued.
    if (stopping_) return;
    const std::string code = std::move(queue_.front());
    queue_.pop_front();
    ++rendering_;
    lock.unlock();
    SoundFacts facts = soundFacts(code);
    lock.lock();
    --rendering_;
    done_.emplace_back(code, std::move(facts));
  }
}

// Renders a code and measures it. The noise generator starts from the same seed at each call, so a
// code gives the same facts whenever it is asked for, which is what lets them be cached by code.
// The length comes from the exported frames, rounded to whole milliseconds: half of kSampleRate
// frames make 500. Without a loudness result, the field keeps its default.
SoundFacts soundFacts(const std::string& code) {
  PcgRandom random(kDefaultNoiseSeed);
  const ExportedSound sound = exportSound(generateSamples(decodeSoundCode(code), random),
                                          ExportFormat{}, {}, {std::nullopt, true});
  SoundFacts facts;
  facts.lengthMs = int(std::lround(double(sound.frames) * 1000.0 / kSampleRate));
  if (sound.loudness) facts.loudness = *sound.loudness;
  return facts;
}

// Turns settings into the texts the dialog shows. An optional setting that is not set leaves its
// text alone, and setExportOf in turn reads an empty text as not set.
ExportChoice exportChoiceOf(const SetExport& settings) {
  const ExportFormat& format = settings.format;
  ExportChoice choice;
  choice.folder = settings.folder;
  choice.container = std::string(nameOf(format.container));
  choice.rate = std::to_string(format.rate);
  if (format.sampleFormat) choice.sampleFormat = std::string(nameOf(*format.sampleFormat));
  if (format.peakDbfs) choice.peak = numberText(*format.peakDbfs);
  choice.fade = numberText(format.fadeMs);
  if (settings.loudnessLufs) choice.loudness = numberText(*settings.loudnessLufs);
  if (settings.truePeakDbtp) choice.truePeak = numberText(*settings.truePeakDbtp);
  return choice;
}

// The way back from texts to settings. Checks run in order and stop at the first refusal, which
// leaves one sentence in why; on success why is untouched. The dialog uses this as its live check
// and chooseExport runs it again on the answer, so both judge alike. onSave is not among the
// texts, so the caller has to fill it in.
std::optional<SetExport> setExportOf(const ExportChoice& choice, std::string& why) {
  SetExport settings;
  settings.folder = choice.folder;
  if (settings.folder.empty()) {
    why = "Choose the folder to export into.";
    return std::nullopt;
  }
  // strtod stops at the first character it cannot use, so the end has to be compared with the end
  // of the text: "44100x" is refused. It also accepts "inf" and "nan", which isfinite turns away.
  const auto number = [&why](const std::string& text, const char* what) -> std::optional<double> {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
      why = std::string("The ") + what + " '" + text + "' is not a number.";
      return std::nullopt;
    }
    return value;
  };
  ExportFormat& format = settings.format;
  const std::optional<Container> container = containerNamed(choice.container);
  if (!container) {
    why = "Choose one of the formats: " + containerNames() + ".";
    return std::nullopt;
  }
  format.container = *container;
  const std::optional<double> rate = number(choice.rate, "rate");
  if (!rate) return std::nullopt;
  // The size is checked before the cast below, because converting a double that int cannot hold is
  // undefined; 1e9 fits in 32 bits. "44100.5" fails the first test.
  if (*rate != std::floor(*rate) || std::fabs(*rate) > 1e9) {
    why = "The rate '" + choice.rate + "' is not a whole number.";
    return std::nullopt;
  }
  format.rate = int(*rate);
  if (!choice.sampleFormat.empty()) {
    format.sampleFormat = sampleFormatNamed(choice.sampleFormat);
    if (!format.sampleFormat) {
      why = "Choose one of the depths: " + sampleFormatNames() + ".";
      return std::nullopt;
    }
  }
  if (!choice.peak.empty()) {
    format.peakDbfs = number(choice.peak, "peak");
    if (!format.peakDbfs) return std::nullopt;
  }
  // An empty fade means 0, whereas an empty peak above means that no peak is set.
  const std::optional<double> fade = number(choice.fade.empty() ? "0" : choice.fade, "fade");
  if (!fade) return std::nullopt;
  format.fadeMs = *fade;
  // Runs once the format's fields are all filled in, so that the format is judged as a whole.
  if (const std::optional<FormatProblem> problem = checkExportFormat(format)) {
    why = "The " + formatProblemText(*problem) + ".";
    return std::nullopt;
  }
  if (!choice.loudness.empty()) {
    settings.loudnessLufs = number(choice.loudness, "loudness");
    if (!settings.loudnessLufs) return std::nullopt;
  }
  if (!choice.truePeak.empty()) {
    settings.truePeakDbtp = number(choice.truePeak, "true peak");
    if (!settings.truePeakDbtp) return std::nullopt;
  }
  // A loudness sets the level in place of the peak, and the ceiling belongs to a loudness.
  if (settings.loudnessLufs && format.peakDbfs) {
    why = "Give a peak or a loudness, not both: each sets the level.";
    return std::nullopt;
  }
  if (settings.truePeakDbtp && !settings.loudnessLufs) {
    why = "The true peak is the ceiling of a loudness: give the loudness too.";
    return std::nullopt;
  }
  if (std::string problem = loudnessSettingProblem(settings.loudnessLufs, settings.truePeakDbtp);
      !problem.empty()) {
    why = "The " + problem + ".";
    return std::nullopt;
  }
  return settings;
}

std::string SoundSetPanel::name() const {
  if (path_.empty()) return "Untitled";
  return setNameOf(path_);
}

std::string SoundSetPanel::shownName() const {
  return name() + (modified_ ? "*" : "");
}

// Chooses what the window starts with: the path given, or else the first set with unsaved changes
// from an earlier run, or else the set that was open last, if its file still exists. Without a
// state folder only the given path counts. What happened is gathered into one message, said at the
// end.
void SoundSetPanel::start(const std::string& openPath) {
  if (!host_.states) {
    if (!openPath.empty()) openFile(openPath);
    return;
  }
  SetStateFolder::Scan scan = host_.states->scan();
  std::vector<KeptSet> unsaved;
  std::optional<std::string> lastOpen;
  for (KeptSet& kept : scan.kept) {
    if (kept.state.unsaved) {
      unsaved.push_back(std::move(kept));
      continue;
    }
    // A window closed with its set saved: the newest of them tells which set to reopen.
    if (!lastOpen) lastOpen = kept.state.path;
    // A state without unsaved changes holds nothing but its path, which has just been noted, so
    // its file can go.
    kept.file->discard();
  }
  scan.kept.clear();
  std::optional<KeptSet> restored;
  // With a path given, nothing is restored here; changes kept for that very set are offered by
  // openFile instead.
  if (openPath.empty() && !unsaved.empty()) {
    restored = std::move(unsaved.front());
    unsaved.erase(unsaved.begin());
  }
  // The others are let go, for another window, or for this one when their set is opened.
  std::string others;
  bool untitledKept = false;
  for (KeptSet& kept : unsaved) {
    // Left out of the message, since openFile is about to ask about these changes itself.
    if (!openPath.empty() && absolutePath(openPath) == kept.state.path) continue;
    untitledKept = untitledKept || kept.state.path.empty();
    others += (others.empty() ? "" : ", ") +
              (kept.state.path.empty() ? std::string("Untitled") : fileName(kept.state.path));
  }
  // Has to come before openFile below: the state files held here must be let go before keepStateOf
  // claims the one for the set being opened.
  unsaved.clear();
  std::string said;
  const std::function<void(std::string)> say = host_.say;
  // While this stands in for the real say, what openFile reports lands in said, where more can be
  // added to it. It refers to a local variable, so the original must be put back before this
  // method returns.
  host_.say = [&said](std::string message) { said = std::move(message); };
  if (restored) {
    const SetState& kept = restored->state;
    take(SoundSet::parse(*kept.unsaved), kept.path,
         kept.path.empty() ? std::nullopt : readText(kept.path));
    // These lines follow take because take clears modified_ and raises stateChanged_. The restored
    // state file already holds exactly this text, so it is adopted together with its path, and
    // written_ records its content; pass then has nothing to write until the next edit.
    stateFile_ = std::move(restored->file);
    stateFor_ = kept.path;
    modified_ = true;
    stateChanged_ = false;
    written_ = kept;
    said = "Restored the unsaved changes to " + (kept.path.empty() ? name() : fileName(kept.path)) +
           " from the last run";
  } else if (!openPath.empty()) {
    openFile(openPath);
  } else if (lastOpen && !lastOpen->empty() && pathExists(*lastOpen)) {
    // A set that has since been moved or deleted is passed over without an error box, as the user
    // did not ask for it.
    openFile(*lastOpen);
  }
  host_.say = say;
  if (!others.empty())
    said += (said.empty() ? "" : "; ") + std::string("unsaved changes are kept also for ") +
            others + ": open the set" + (untitledKept ? " (New for Untitled)" : "") +
            " to get them back";
  // Said last: the user must know what is left.
  for (const std::string& error : scan.errors)
    said += (said.empty() ? "" : "; ") + std::string("Cannot read the sound set state ") + error +
            "; it is left as it is";
  if (!said.empty()) host_.say(said);
}

// Makes stateFile_ the state file for path and returns what an earlier run left in it, if
// anything. The new file is claimed before the old one is discarded, so a failed claim leaves the
// old one in use. Resetting written_ makes the next pass write the state even when it equals the
// one that went into the old file. Nothing happens when the file in hand is for this path already.
std::optional<SetState> SoundSetPanel::keepStateOf(const std::string& path, bool skipKept) {
  if (!host_.states || (stateFile_ && stateFor_ == path)) return std::nullopt;
  SetStateFolder::Claim claim = host_.states->claim(path, skipKept);
  if (!claim.file) return std::nullopt;
  if (stateFile_) stateFile_->discard();
  stateFile_ = std::move(claim.file);
  stateFor_ = path;
  written_.reset();
  stateChanged_ = true;
  return std::move(claim.found);
}

// Call this straight after keepStateOf has returned kept changes, as it relies on stateFile_ and
// stateFor_ being theirs. False means that the caller goes on with the set as it is on disk, or
// with an empty one.
bool SoundSetPanel::restoreKept(const SetState& kept) {
  const std::string question =
      "Unsaved changes to " +
      (kept.path.empty() ? std::string("an untitled set") : fileName(kept.path)) +
      " were kept from a run that ended. Restore them?\n\nNo opens the set as it is and keeps "
      "them for later.";
  if (host_.dialogs.askYesNo("Unsaved sound set", question)) return true;
  // No loses nothing: the kept changes stay in their file, let go for a later run or window, and
  // this window's own go into a file of their own.
  const std::string path = stateFor_.value_or(std::string());
  // Reset, not discarded: the handle goes but the kept changes stay. It also has to be empty for
  // the next call, which otherwise returns at once because stateFor_ equals path.
  stateFile_.reset();
  keepStateOf(path, true);
  return false;
}

// Puts another set in place of the current one and asks nothing; whether the old one may go is
// settled by the callers. diskText is what the file holds, which differs from the set when kept
// changes are restored. The set counts as unmodified afterwards, so callers that restore changes
// set modified_ after this call. Consent to export on save is dropped, since the new text may name
// another folder.
void SoundSetPanel::take(SoundSet taken, std::string path, std::optional<std::string> diskText) {
  document_.reset(std::move(taken));
  path_ = absolutePath(path);
  diskText_ = std::move(diskText);
  modified_ = false;
  exportConfirmed_ = false;
  // Facts are kept by code, not by set, so sounds seen earlier show their length at once.
  for (std::size_t i = 0; i < set().size(); ++i) {
    if (!facts_.contains(set()[i].code)) lengths_.request(set()[i].code);
  }
  host_.toolkit.watchFile(path_);
  host_.toolkit.setToggled(kExportOnSaveBox,
                           set().exportSettings() && set().exportSettings()->onSave);
  rowsChanged_ = titleChanged_ = stateChanged_ = true;
}

// The order matters: the user is asked about the current changes first, then the file is read, and
// only then is the state file switched. A refusal or an unreadable file therefore leaves the
// current set open with its state file.
bool SoundSetPanel::openFile(const std::string& path) {
  if (!mayLeave("opening " + fileName(path))) return false;
  const std::optional<std::string> text = readText(path);
  if (!text) {
    host_.dialogs.showError("Open sound set", "Cannot read '" + path +
                                                  "': it is missing, not a regular file, " +
                                                  "larger than 64 MiB or not readable.");
    host_.say("Could not open " + fileName(path));
    return false;
  }
  if (const std::optional<SetState> kept = keepStateOf(absolutePath(path), false);
      kept && restoreKept(*kept)) {
    // The kept changes become the set, while the text just read becomes diskText_, so a later save
    // still notices if the file changes after this point.
    take(SoundSet::parse(*kept->unsaved), path, text);
    modified_ = true;
    host_.say("Restored the unsaved changes to " + fileName(path) + " from a run that ended");
    return true;
  }
  take(SoundSet::parse(*text), path, text);
  std::string message =
      "Opened " + fileName(path) + ": " + counted(set().size(), "sound", "sounds");
  if (!set().problems().empty()) message += "; " + problemsText(set().problems());
  host_.say(message);
  return true;
}

// Opens a set that comes as text and has no file behind it; Save will therefore ask for a name.
bool SoundSetPanel::openText(const std::string& text, std::string_view what) {
  if (!mayLeave("opening " + std::string(what))) return false;
  // Its changes go into a state file of their own, never into one a run that ended left behind.
  keepStateOf("", true);
  take(SoundSet::parse(text), "", std::nullopt);
  // Marks the set as unsaved at once, because this text is in no file of the user's yet.
  changed();
  std::string message =
      "Opened " + std::string(what) + ": " + counted(set().size(), "sound", "sounds");
  if (!set().problems().empty()) message += "; " + problemsText(set().problems());
  host_.say(message);
  return true;
}

// Whether the current set may be replaced or closed. Choosing to save passes on the result of
// save, so a save that fails, is cancelled or still waits for a picker's answer stops the caller
// from going on.
bool SoundSetPanel::mayLeave(std::string_view doing) {
  if (!modified_) return true;
  const std::string question =
      "Save the changes to " + name() + " before " + std::string(doing) + "?";
  switch (host_.dialogs.askSaveChanges("Unsaved sound set", question)) {
    case SaveAnswer::kSave:
      return save();
    case SaveAnswer::kDiscard:
      return true;
    case SaveAnswer::kCancel:
      break;
  }
  host_.say("Cancelled; " + name() + " keeps its unsaved changes");
  return false;
}

// With a state folder, pass first brings the state file up to date, and flush and lastError tell
// whether it was really written. The user is asked only when that did not work, or when there is
// no state folder or file to rely on.
bool SoundSetPanel::mayClose() {
  if (!modified_) return true;
  if (host_.states) {
    // Changes a state file holds come back at the next start: closing loses nothing.
    pass();
    if (stateFile_) {
      stateFile_->flush();
      if (stateFile_->lastError().empty()) return true;
    }
  }
  return mayLeave("closing the window");
}

// For edits that may add, drop, rename or shift rows: the next pass builds the whole list again.
// Changes confined to known rows go through rowChanged instead.
void SoundSetPanel::changed() {
  modified_ = true;
  rowsChanged_ = titleChanged_ = stateChanged_ = true;
}

// Repeated calls for one row collapse into a single redraw, as changedRows_ is a set. A row that
// has gone by the next pass is skipped there.
void SoundSetPanel::rowChanged(std::size_t row) {
  changedRows_.insert(row);
}

// The list can lag behind the set until pass has run, so an index past the end counts as no
// selection, just as a negative one does.
std::optional<std::size_t> SoundSetPanel::selected() const {
  const int row = host_.toolkit.listSelection(kSetList);
  if (row < 0 || std::size_t(row) >= set().size()) return std::nullopt;
  return std::size_t(row);
}

// Runs pass first so that the list already has the rows of the latest edit: after adding to a list
// of five, row 5 is not there to select before that.
void SoundSetPanel::select(std::size_t row) {
  pass();
  host_.toolkit.setListSelection(kSetList, int(row));
}

// True means that the event belonged to this panel, even if nothing came of it, as with a click on
// an empty list; false leaves it to the caller.
bool SoundSetPanel::handle(const ToolkitEvent& event) {
  using Source = ToolkitEvent::Source;
  if (event.source == Source::kFileChanged) {
    fileChanged();
    return true;
  }
  const int number = event.number;
  if (number == kPanelTabs) {
    showTab(host_.toolkit.listSelection(kPanelTabs));
    return true;
  }
  if (number == kSwitchTabCommand) {
    showTab(tab_ == kHistoryTab ? kSoundsTab : kHistoryTab);
    return true;
  }
  if (number == kSetUndoCommand) {
    undo();
    return true;
  }
  if (number == kSetRedoCommand) {
    redo();
    return true;
  }
  if (number == kSetReplaceButton) {
    replace();
    return true;
  }
  if (number == kCloseEntryButton) {
    closeEntry();
    return true;
  }
  if (number == kSetVariationsCommand || number == kPlayVariationCommand ||
      number == kKeepVariationCommand) {
    if (number == kSetVariationsCommand) askVariations();
    if (number == kPlayVariationCommand) playVariation();
    if (number == kKeepVariationCommand) keepVariation();
    return true;
  }
  if (number == kExportOnSaveBox) {
    toggleExportOnSave();
    return true;
  }
  if (number == kSetList) {
    // An activation brings its own row, which goes before the selection; anything else falls back
    // on the selected row. Activating opens the entry in the controls, while a plain control event
    // only plays it.
    const std::optional<std::size_t> row = event.source == Source::kActivate && event.row >= 0
                                               ? std::optional(std::size_t(event.row))
                                               : selected();
    if (!row || *row >= set().size()) return true;
    if (event.source == Source::kActivate)
      openRow(*row);
    else if (event.source == Source::kControl)
      play(*row);
    return true;
  }
  // Claims only the numbers from kFirstSetButton up to, but not including, that plus the count of
  // kSetButtons. Other controls get false, although findControl knows them.
  const Control* control = findControl(number);
  if (!control || control->number < kFirstSetButton ||
      control->number >= kFirstSetButton + int(kSetButtons.size()))
    return false;
  click(int(control->action));
  return true;
}

void SoundSetPanel::click(int action) {
  switch (Action(action)) {
    case Action::kSetAdd:
      add();
      return;
    case Action::kSetRename:
      if (const std::optional<std::size_t> row = selected())
        rename(*row);
      else
        host_.say("Choose a sound of the set to rename");
      return;
    case Action::kSetDuplicate:
      duplicate();
      return;
    case Action::kSetRemove:
      remove();
      return;
    case Action::kSetMoveUp:
      move(-1);
      return;
    case Action::kSetMoveDown:
      move(1);
      return;
    case Action::kSetNew:
      newSet();
      return;
    case Action::kSetOpen:
      openDialog();
      return;
    case Action::kSetSave:
      save();
      return;
    case Action::kSetSaveAs:
      saveAs();
      return;
    case Action::kSetExport:
      exportSet();
      return;
    default:
      return;
  }
}

// Shows one page and hides the other. The tab selection is set here too, because the keyboard
// command arrives without a click on the tabs. kPanelTabs is itself in kSetControls and has to be
// skipped, or the tabs would vanish along with the sounds page.
void SoundSetPanel::showTab(int tab) {
  if (tab != kHistoryTab && tab != kSoundsTab) return;
  tab_ = tab;
  Toolkit& toolkit = host_.toolkit;
  toolkit.setListSelection(kPanelTabs, tab);
  for (const int control : kHistoryPage) toolkit.setControlVisible(control, tab == kHistoryTab);
  for (const Control& control : kSetControls)
    if (control.number != kPanelTabs) toolkit.setControlVisible(control.number, tab == kSoundsTab);
  toolkit.focusControl(tab == kSoundsTab ? kSetList : kHistoryList);
}

void SoundSetPanel::showSounds() {
  showTab(kSoundsTab);
}

void SoundSetPanel::play(std::size_t row) {
  playCode(set()[row].code);
  host_.say("Played " + set()[row].name);
}

// The generator starts from the same seed each time, so an entry with noise sounds the same at
// every click.
void SoundSetPanel::playCode(const std::string& code) {
  SoundParams params = decodeSoundCode(code);
  PcgRandom random(kDefaultNoiseSeed);
  const WavImage image = renderWav(params, random);
  SoundOutput& sound = host_.sound;
  sound.loadRenderedSlot(kPreviewSlot, image.data(), image.size());
  sound.setSlotVolume(kPreviewSlot, kPreviewVolume);
  // Slot 0 and the preview slot both fall silent first, so that clicking quickly through the list
  // does not pile sounds on top of each other.
  sound.stopSlot(0);
  sound.stopSlot(kPreviewSlot);
  sound.playSlotOnce(kPreviewSlot);
}

// Asks until the number is usable or the box is cancelled; a refused text is offered again for
// correction. The set is touched only after all checks have passed.
void SoundSetPanel::askVariations() {
  const std::optional<std::size_t> row = selected();
  if (!row) {
    host_.say("Choose a sound of the set to give variations");
    return;
  }
  const SetEntry& entry = set()[*row];
  std::string typed = std::to_string(entry.settings.variations);
  for (;;) {
    const std::optional<std::string> answer = host_.dialogs.askText(
        "Variations",
        "Variations of " + entry.name + " (0 to " + std::to_string(kMaxVariations) +
            ", each a mutation exported beside it):",
        typed);
    if (!answer) return;
    typed = *answer;
    int count = -1;
    const char* end = typed.data() + typed.size();
    // Only a text read to its very end counts: "3x", "+3" and " 3" are refused, and so is a number
    // too large for int, which comes back as an error.
    const auto [stop, error] = std::from_chars(typed.data(), end, count);
    if (error != std::errc() || stop != end || count < 0 || count > kMaxVariations) {
      host_.dialogs.showError("Variations", "'" + typed + "' is not a whole number from 0 to " +
                                                std::to_string(kMaxVariations) + ".");
      continue;
    }
    EntrySettings settings = entry.settings;
    settings.variations = count;
    // The name check looks at the entries together, so the new count is tried on a copy of the
    // whole list first.
    std::vector<SetEntry> entries;
    for (std::size_t i = 0; i < set().size(); ++i) entries.push_back(set()[i]);
    entries[*row].settings = settings;
    if (const std::string why = whyNotVariationNames(entries); !why.empty()) {
      host_.dialogs.showError("Variations", why);
      continue;
    }
    // Copied before the edit, so that the message does not lean on a reference into a set that has
    // changed since. An unchanged count ends here without putting anything on the undo stack.
    const std::string name = entry.name;
    if (count == entry.settings.variations || !document_.setSettings(*row, settings)) return;
    changed();
    select(*row);
    host_.say(count == 0 ? name + " has no variations"
                         : name + " has " + counted(std::size_t(count), "variation", "variations") +
                               " (Ctrl+P plays them in turn)");
    return;
  }
}

// Each call plays the next in turn, number 0 being the entry itself. With three variations the
// order is 0, 1, 2, 3 and then (3 + 1) % 4 = 0 again. The round starts afresh at 0 when the
// entry's name, code or count differs from what was played last.
void SoundSetPanel::playVariation() {
  const std::optional<std::size_t> row = selected();
  if (!row) {
    host_.say("Choose a sound of the set to play its variations");
    return;
  }
  const SetEntry& entry = set()[*row];
  const int count = entry.settings.variations;
  int number = 0;
  if (played_ && played_->name == entry.name && played_->code == entry.code &&
      played_->count == count)
    number = (played_->number + 1) % (count + 1);
  const std::string code =
      number == 0 ? entry.code : encodeSoundCode(variationSound(entry, number));
  played_ = PlayedVariation{entry.name, entry.code, number, count};
  playCode(code);
  if (count == 0)
    host_.say("Played " + entry.name + ", which has no variations (Ctrl+Shift+V gives it some)");
  else if (number == 0)
    host_.say("Played " + entry.name + " itself, of its " +
              counted(std::size_t(count), "variation", "variations"));
  else
    host_.say("Played " + variationName(entry.name, number) + ", variation " +
              std::to_string(number) + " of " + std::to_string(count) + " (Ctrl+K keeps it)");
}

void SoundSetPanel::keepVariation() {
  const std::optional<std::size_t> row = selected();
  // Number 0 is the entry itself, so there is nothing to keep. Comparing name and code makes sure
  // that the variation heard belongs to the chosen entry as it is now; after an edit of its sound,
  // the same number would give another one.
  if (!row || !played_ || played_->number == 0 || played_->name != set()[*row].name ||
      played_->code != set()[*row].code) {
    host_.say("Play a variation of the chosen sound first (Ctrl+P)");
    return;
  }
  const SetEntry& entry = set()[*row];
  // played_ holds only the number, not the sound, so the variation is worked out again from the
  // entry. This and the name in from are both computed before the add below changes the set.
  const std::string code = encodeSoundCode(variationSound(entry, played_->number));
  const std::string from = variationName(entry.name, played_->number);
  const std::optional<std::string> chosen = askName(set().freeName(entry.name), std::nullopt);
  if (!chosen) {
    host_.say("Cancelled: nothing added");
    return;
  }
  // Goes in directly below its source, which is why row + 1 is selected afterwards. The source's
  // settings are not carried over.
  if (!document_.add(*row + 1, SetEntry{*chosen, code})) {
    host_.say("Could not add " + *chosen + " to the set");
    return;
  }
  if (!facts_.contains(code)) lengths_.request(code);
  changed();
  select(*row + 1);
  host_.say("Kept " + from + " as " + *chosen);
}

// Loads an entry into the controls so that further changes go to it. Both the row left and the row
// entered are redrawn, because the marker moves. openShown_ is cleared before host_.open, since
// the render that follows reports to soundChanged, and that first report must not count as an
// edit.
void SoundSetPanel::openRow(std::size_t row) {
  if (const std::optional<std::size_t> was = document_.openEntry()) rowChanged(*was);
  document_.open(row);
  openShown_ = false;
  rowChanged(row);
  host_.open(set()[row].code, set()[row].name);
}

void SoundSetPanel::soundChanged(const std::string& code) {
  if (!document_.openEntry()) return;
  // The first render after opening is the entry itself, as the controls hold it.
  if (!openShown_) {
    openShown_ = true;
    return;
  }
  const std::size_t open = *document_.openEntry();
  // Copied before the change, as the old code is needed below to find the row in rowsOfCode_.
  const std::string old = set()[open].code;
  if (!document_.changeOpenSound(code)) return;
  if (!facts_.contains(code)) lengths_.request(code);
  // Every move of a slider comes here: the one row changes, not the list.
  if (!rowsChanged_) {
    // Moves the row from its old code to the new one, so that pass finds it when the facts for the
    // new code arrive. With a full rebuild pending this is not needed, because the rebuild fills
    // the map anew.
    std::vector<std::size_t>& was = rowsOfCode_[old];
    was.erase(std::remove(was.begin(), was.end(), open), was.end());
    rowsOfCode_[code].push_back(open);
    rowChanged(open);
  }
  modified_ = true;
  titleChanged_ = stateChanged_ = true;
}

// Closes the open entry without a message and returns its name, or nothing if none was open. The
// row is redrawn to lose its marker; the sound stays in the set as last changed.
std::optional<std::string> SoundSetPanel::leaveEntry() {
  const std::optional<std::size_t> open = document_.openEntry();
  if (!open) return std::nullopt;
  std::string name = set()[*open].name;
  document_.close();
  rowChanged(*open);
  return name;
}

void SoundSetPanel::closeEntry() {
  if (const std::optional<std::string> name = leaveEntry())
    host_.say("Closed " + *name + "; the set keeps its sound");
  else
    host_.say("No entry is open");
}

// Adds without asking for a name, unlike add. A base that cannot be a name is replaced by "sound",
// and freeName settles clashes. The place is just below the selected row, or the end without a
// selection: row 2 selected gives 3, and none in a set of five gives 5.
void SoundSetPanel::addSound(const std::string& code, const std::string& base) {
  const std::string from = whyNotASetName(base).empty() ? base : "sound";
  const std::optional<std::size_t> after = selected();
  const std::size_t at = after ? *after + 1 : set().size();
  const std::string entryName = set().freeName(from);
  if (!document_.add(at, SetEntry{entryName, code})) {
    host_.say("Could not add " + entryName + " to the set");
    return;
  }
  if (!facts_.contains(code)) lengths_.request(code);
  changed();
  select(at);
  host_.say("Added " + entryName + " to " + name());
}

// Asks until the name is acceptable or the box is cancelled, which returns nothing. row is the
// entry being renamed, or empty for a new sound; with a row, its present name is accepted
// unchecked, and the caller can then treat it as no change.
std::optional<std::string> SoundSetPanel::askName(std::string typed,
                                                  std::optional<std::size_t> row) {
  for (;;) {
    const std::optional<std::string> answer =
        host_.dialogs.askText("Rename sound", "Name of the sound:", typed);
    if (!answer) return std::nullopt;
    typed = *answer;
    if (row && typed == set()[*row].name) return typed;
    const std::string why = set().whyNotAName(typed, row);
    if (why.empty()) return typed;
    host_.dialogs.showError("Rename sound", why);
  }
}

void SoundSetPanel::add() {
  // The sound of an open entry is that entry's, whatever the history says it came from; its copy
  // is "coin 2" from "coin", and from "coin 2" too. It is not opened: making the next sound must
  // not change the one just added.
  std::string base = host_.currentBase();
  if (const std::optional<std::size_t> open = document_.openEntry()) {
    base = set()[*open].name;
    // Cuts a trailing number off: in "coin 2" the last blank is at 4 and only digits follow, so
    // "coin" is left, while "coin 2b" stays whole. The blank must have something before and after
    // it, so the cut cannot leave an empty name.
    const std::size_t blank = base.rfind(' ');
    if (blank != std::string::npos && blank > 0 && blank + 1 < base.size() &&
        base.find_first_not_of("0123456789", blank + 1) == std::string::npos)
      base.resize(blank);
  }
  if (!whyNotASetName(base).empty()) base = "sound";
  // The name is asked for before anything is added, so that cancelling the box adds nothing.
  const std::optional<std::string> chosen = askName(set().freeName(base), std::nullopt);
  if (!chosen) {
    host_.say("Cancelled: nothing added");
    return;
  }
  // The selection and the current code are read after the name box has closed, so they are those
  // of the moment of adding.
  const std::optional<std::size_t> after = selected();
  const std::size_t at = after ? *after + 1 : set().size();
  const std::string code = host_.currentCode();
  if (!document_.add(at, SetEntry{*chosen, code})) {
    host_.say("Could not add " + *chosen + " to the set");
    return;
  }
  if (!facts_.contains(code)) lengths_.request(code);
  changed();
  select(at);
  host_.say("Added " + *chosen + " to " + name());
}

void SoundSetPanel::rename(std::size_t row) {
  // Taken as a copy, since the message needs the old name after the set has the new one.
  // Confirming the same name is not an edit and leaves the undo stack alone.
  const std::string old = set()[row].name;
  const std::optional<std::string> typed = askName(old, row);
  if (!typed || *typed == old) return;
  if (!document_.rename(row, *typed)) return;
  changed();
  select(row);
  host_.say("Renamed " + old + " to " + *typed);
}

void SoundSetPanel::duplicate() {
  const std::optional<std::size_t> row = selected();
  if (!row) {
    host_.say("Choose a sound of the set to duplicate");
    return;
  }
  const std::string copy = set().freeName(set()[*row].name);
  // No length is requested, unlike in add: the copy has its source's code, whose facts are known
  // or already asked for.
  if (!document_.duplicate(*row, copy)) return;
  changed();
  select(*row + 1);
  host_.say("Duplicated " + set()[*row].name + " as " + copy);
}

void SoundSetPanel::remove() {
  const std::optional<std::size_t> row = selected();
  if (!row) {
    host_.say("Choose a sound of the set to remove");
    return;
  }
  // Asked separately because document_.remove answers only yes or no, and the user should hear the
  // reason.
  if (const std::string why = set().whyNotRemove(*row); !why.empty()) {
    host_.say("Not removed: " + why);
    return;
  }
  const std::string gone = set()[*row].name;
  if (!document_.remove(*row)) return;
  changed();
  // The selection stays at the same place, or goes to the new last row: removing row 4 of five
  // selects row 3. An emptied set has no row to select, and the list then catches up at the next
  // pass.
  if (set().size() > 0) select(std::min(*row, set().size() - 1));
  host_.say("Removed " + gone + " (Ctrl+Z in the list undoes it)");
}

void SoundSetPanel::replace() {
  const std::optional<std::size_t> row = selected();
  if (!row) {
    host_.say("Choose a sound of the set to replace");
    return;
  }
  const std::string code = host_.currentCode();
  const std::string entry = set()[*row].name;
  // Checked first so that replacing a sound with itself does not mark the set as modified.
  if (set()[*row].code == code) {
    host_.say(entry + " has the current sound already");
    return;
  }
  if (!document_.replace(*row, code)) return;
  if (!facts_.contains(code)) lengths_.request(code);
  changed();
  select(*row);
  host_.say("Replaced the sound of " + entry + " with the current one");
}

void SoundSetPanel::undo() {
  const std::optional<SetDocument::Stepped> undone = document_.undo();
  if (!undone) {
    host_.say("No set edit to undo");
    return;
  }
  stepped(*undone, "Undid ");
}

void SoundSetPanel::redo() {
  const std::optional<SetDocument::Stepped> redone = document_.redo();
  if (!redone) {
    host_.say("No set edit to redo");
    return;
  }
  stepped(*redone, "Redid ");
}

// Common ending of undo and redo. The step may have touched any kind of row data, so the whole
// list is rebuilt. Its row, when there is one, is given as it stands after the step and can be
// selected directly.
void SoundSetPanel::stepped(const SetDocument::Stepped& stepped, std::string_view how) {
  changed();
  if (stepped.row) {
    select(*stepped.row);
    const std::string& code = set()[*stepped.row].code;
    if (!facts_.contains(code)) lengths_.request(code);
  }
  // When the step changed the open entry's sound, the controls still hold the other version, so
  // the entry is opened again. openRow also makes soundChanged pass over the render that follows;
  // without that, an undo could be recorded as a new edit and cut off the redo.
  if (stepped.openSound && document_.openEntry() == stepped.row) openRow(*stepped.row);
  host_.say(std::string(how) + stepped.what);
}

void SoundSetPanel::move(int by) {
  const std::optional<std::size_t> row = selected();
  if (!row) return;
  // Worked out as a signed number, so that moving up from row 0 gives -1 and is caught below,
  // where an unsigned one would wrap round.
  const long to = long(*row) + by;
  if (to < 0 || std::size_t(to) >= set().size()) return;
  if (const std::string why = set().whyNotMove(*row, std::size_t(to)); !why.empty()) {
    host_.say("Not moved: " + why);
    return;
  }
  if (!document_.move(*row, std::size_t(to))) return;
  changed();
  select(std::size_t(to));
  host_.say("Moved " + set()[std::size_t(to)].name + (by < 0 ? " up" : " down"));
}

void SoundSetPanel::newSet() {
  if (!mayLeave("starting a new set")) return;
  // Untitled sets share the empty path, so changes to one from an earlier run are offered here in
  // place of an empty set. When the window's state file is for the empty path already, nothing is
  // offered.
  if (const std::optional<SetState> kept = keepStateOf("", false); kept && restoreKept(*kept)) {
    take(SoundSet::parse(*kept->unsaved), "", std::nullopt);
    modified_ = true;
    host_.say("Restored the unsaved changes to an untitled set from a run that ended");
    return;
  }
  take(SoundSet::parse(""), "", std::nullopt);
  host_.say("New sound set");
}

void SoundSetPanel::openDialog() {
  const std::string path = host_.dialogs.showOpenFileDialog(
      "Open sound set", path_.empty() ? std::string() : absoluteFolderOf(path_) + "/", kSetFilter,
      0);
  // An empty path is either a cancelled dialog or one that answers later. Unsaved changes are
  // asked about in openFile, once there is a file to open.
  if (path.empty()) {
    host_.say(host_.dialogs.opensFilesLater() ? "Choose the sound set to open" : "Cancelled");
    return;
  }
  openFile(path);
}

bool SoundSetPanel::save() {
  if (path_.empty()) return saveAs();
  return writeTo(path_);
}

// Returns true only when the file has been written. A picker that answers later gives false for
// now, so mayLeave does not let the set go before it is saved.
bool SoundSetPanel::saveAs() {
  std::string path = host_.dialogs.showSaveFileDialog(
      "Save sound set as", path_.empty() ? name() + "." + std::string(kSetExtension) : path_,
      kSetFilter, 0);
  if (path.empty() && host_.dialogs.savesFilesLater() && host_.awaitSave) {
    // Nothing is written, and the set stays modified, until the picker has answered.
    host_.say("Choose where to save " + name());
    // The callback holds this, so the panel must still exist when the picker answers.
    host_.awaitSave([this](const std::string& chosen) {
      if (chosen.empty())
        host_.say("Cancelled; " + name() + " keeps its unsaved changes");
      else
        saveAsTo(chosen);
    });
    return false;
  }
  if (path.empty()) {
    host_.say("Cancelled");
    return false;
  }
  return saveAsTo(std::move(path));
}

bool SoundSetPanel::saveAsTo(std::string path) {
  path = withSetExtension(std::move(path));
  if (absolutePath(path) != path_ && pathExists(path) &&
      !host_.dialogs.askYesNo("Save sound set as",
                              "'" + path + "' exists already. Replace it with this set?")) {
    host_.say("Not saved");
    return false;
  }
  // diskText_ belongs to the old path, so it is swapped for the chosen file's text before writeTo
  // compares the two; otherwise the user would be asked a second time about the same file. If the
  // write fails, the set is still the one at path_ and gets its old text back.
  const std::optional<std::string> kept = diskText_;
  // The file chosen is taken as it is now: the question above was its check.
  if (absolutePath(path) != path_) diskText_ = readText(path);
  if (!writeTo(path)) {
    diskText_ = kept;
    return false;
  }
  return true;
}

bool SoundSetPanel::writeTo(const std::string& path) {
  // Right before writing: a file changed by someone else since it was read is not replaced
  // without the user's word.
  const std::optional<std::string> now = readText(path);
  // A missing file is no conflict, so a set whose file was deleted is written again without a
  // question.
  if (now && now != diskText_) {
    const std::string question = "'" + fileName(path) +
                                 "' was changed on disk since it was opened or saved here. "
                                 "Replace it with your version?";
    if (!host_.dialogs.askYesNo("Save sound set", question)) {
      host_.say("Not saved: " + fileName(path) + " changed on disk");
      return false;
    }
  }
  const std::string text = set().text();
  // Under the set's lock, and only over the file as it was just seen: chirpel-cli may be editing
  // it too.
  if (const SetWrite written = replaceSetFile(path, text, now, kMaxSetBytes); !written.result) {
    host_.dialogs.showError("Save sound set", written.result.error);
    host_.say(written.changed ? "Not saved: " + fileName(path) + " changed on disk"
                              : "Could not save " + fileName(path));
    return false;
  }
  const bool moved = absolutePath(path) != path_;
  // From here on the write has succeeded. Path, disk text and modified flag change only now, so
  // the failures above leave the set as unsaved as it was. With diskText_ equal to what was
  // written, the change notice for this very save is ignored in fileChanged.
  path_ = absolutePath(path);
  diskText_ = text;
  modified_ = false;
  if (moved) host_.toolkit.watchFile(path_);
  rowsChanged_ = titleChanged_ = stateChanged_ = true;
  std::string message = "Saved " + fileName(path_);
  if (set().exportSettings() && set().exportSettings()->onSave) {
    // The text so far goes along as the export's intro, because the export ends later and its
    // result is said from pass.
    if (mayExportOnSave())
      message += "; " + writeExport(*set().exportSettings(), false, message + "; ");
    else
      message += "; not exported";
  }
  host_.say(message);
  return true;
}

// The folder comes from the set file and not from this user, hence the question. A yes holds until
// take brings in another set or a reloaded text; a no is not remembered, so the next save asks
// again. Confirming the export dialog counts as a yes too.
bool SoundSetPanel::mayExportOnSave() {
  if (exportConfirmed_) return true;
  const std::string question = name() + " exports its " + counted(set().size(), "sound", "sounds") +
                               " into '" + exportFolder(*set().exportSettings()) +
                               "' at every save, as its file says. Export there?";
  exportConfirmed_ = host_.dialogs.askYesNo("Export on save", question);
  return exportConfirmed_;
}

void SoundSetPanel::fileChanged() {
  if (path_.empty()) return;
  const std::optional<std::string> now = readText(path_);
  if (now == diskText_) return;  // our own save, or a touch
  if (!now) {
    // With no disk text, further notices about the missing file compare equal and stay quiet, and
    // a file that turns up again counts as changed.
    diskText_.reset();
    host_.say(fileName(path_) + " is gone from disk; Save writes it again");
    return;
  }
  const std::string file = fileName(path_);
  if (modified_) {
    const std::string question = file +
                                 " was changed on disk. Reload it and lose your changes?\n\n"
                                 "Keep mine keeps your version; Save then replaces the file.";
    if (!host_.dialogs.askReload("Sound set changed on disk", question)) {
      // The user has seen this version: Save may replace it without asking again.
      diskText_ = now;
      host_.say("Kept your version of " + file + "; the one on disk changed");
      return;
    }
  }
  const std::string path = path_;
  // Reloading goes through take, so the undo stack and the open entry go with the old version.
  take(SoundSet::parse(*now), path, now);
  host_.say("Reloaded " + file + ": it changed on disk");
}

std::string SoundSetPanel::exportFolder(const SetExport& settings) const {
  if (path_.empty()) return absolutePath(settings.folder);
  return absolutePath(exportFolderOf(path_, settings));
}

// Asks for the export settings, stores them in the set if they differ, and returns them; nothing
// when cancelled. The dialog starts from the set's own settings, or from the folder "sounds" if it
// has none.
std::optional<SetExport> SoundSetPanel::chooseExport() {
  SetExport settings;
  settings.folder = "sounds";
  if (set().exportSettings()) settings = *set().exportSettings();
  std::vector<std::string> containers, depths;
  for (const Container container : allContainers()) containers.emplace_back(nameOf(container));
  for (const SampleFormat format : allSampleFormats()) depths.emplace_back(nameOf(format));
  const std::optional<ExportChoice> choice = host_.dialogs.askExport(
      exportChoiceOf(settings), containers, depths, [](const ExportChoice& c) {
        std::string why;
        // Run only for its reason; an empty text tells the dialog that the choice will do.
        setExportOf(c, why);
        return why;
      });
  if (!choice) return std::nullopt;
  std::string why;
  std::optional<SetExport> chosen = setExportOf(*choice, why);
  if (!chosen) return std::nullopt;
  // The dialog does not show this setting, so it is carried over; otherwise confirming the dialog
  // would switch export on save off.
  chosen->onSave = settings.onSave;
  exportConfirmed_ = true;
  // A folder inside the set's own is kept relative to it, so that the set and its assets move
  // together.
  if (!path_.empty() && std::filesystem::path(chosen->folder).is_absolute()) {
    // The slash at the end keeps a sibling from passing as a subfolder: with "/work/set/" as base,
    // "/work/setup" does not match, while "/work/set/out/wav" is stored as "out/wav". The set's
    // own folder does not match either and stays absolute.
    const std::string base = absoluteFolderOf(path_) + "/";
    const std::string absolute = absolutePath(chosen->folder);
    if (absolute.starts_with(base) && absolute.size() > base.size())
      chosen->folder = absolute.substr(base.size());
  }
  const std::optional<SetExport>& had = set().exportSettings();
  // Confirming the dialog unchanged must not mark the set as modified.
  if (!had || !(exportChoiceOf(*had) == exportChoiceOf(*chosen)) || had->onSave != chosen->onSave) {
    document_.setExportSettings(*chosen);
    changed();
  }
  return chosen;
}

void SoundSetPanel::exportSet() {
  const std::optional<SetExport> settings = chooseExport();
  if (!settings) {
    host_.say("Cancelled");
    return;
  }
  std::string message = writeExport(*settings, true);
  // writeExport returns a phrase in lower case because writeTo puts it in mid-sentence; here it
  // begins the message. It is not empty on either of its ways out, so the first character exists.
  message[0] = char(std::toupper(static_cast<unsigned char>(message[0])));
  host_.say(std::move(message));
}

// Starts an export and returns a phrase about the start, not the outcome, which pass collects
// later. named tells whether the user has just chosen the folder in the dialog.
std::string SoundSetPanel::writeExport(const SetExport& settings, bool named, std::string intro) {
  const std::string folder = exportFolder(settings);
  FileResult failure;
  std::optional<BeneathFolder> into;
  // A folder the set file names inside the set's own stays there, whatever links it holds. One
  // the user named (in the dialog, or by agreeing to the file's folder elsewhere) is made and
  // followed as named; the set names the files in it, which stay in it.
  std::optional<std::string> within;
  if (!named && !path_.empty())
    if (ExportFolderWithin inSet = exportFolderWithin(path_, settings); inSet.why.empty())
      within = std::move(inSet.within);
  if (within) {
    if (std::optional<BeneathFolder> base =
            BeneathFolder::open(absoluteFolderOf(path_), "the set's folder", failure))
      into = base->folder(*within, folder, true, failure);
  } else {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
      failure.reason = error.message();
    else
      into = BeneathFolder::open(folder, "the export folder", failure);
  }
  if (!into) {
    host_.dialogs.showError("Export sound set",
                            "Cannot make the folder '" + folder + "': " + failure.reason);
    return "could not export " + name();
  }
  std::vector<SetEntry> entries;
  // The request gets copies of the entries, so edits made while the export runs do not reach it.
  entries.reserve(set().size());
  for (std::size_t i = 0; i < set().size(); ++i) entries.push_back(set()[i]);
  // An --update of the set, as chirpel-cli makes one: both keep the folder's one ledger.
  SetExportRequest request =
      SetExportRequest::make(std::move(entries), folder, std::move(*into), settings.format, path_);
  request.intro = std::move(intro);
  request.loudness = settings.loudnessMatch();
  exports_.start(std::move(request));
  return "exporting " + counted(set().size(), "sound", "sounds") + " into " + folder;
}

void SoundSetPanel::toggleExportOnSave() {
  // The box has already flipped when this runs, so its state is the wish, and cancelling the
  // dialog has to flip it back.
  const bool on = host_.toolkit.toggled(kExportOnSaveBox);
  if (!set().exportSettings()) {
    // Export on save needs somewhere to export to: the dialog asks first.
    if (!chooseExport()) {
      host_.toolkit.setToggled(kExportOnSaveBox, false);
      return;
    }
  }
  SetExport settings = *set().exportSettings();
  if (settings.onSave == on) return;
  settings.onSave = on;
  document_.setExportSettings(settings);
  changed();
  host_.say(on ? "Every save exports the set" : "Saving no longer exports the set");
}

// Builds one row of the table: name, length, wave, loudness, true peak and variations. "..."
// stands for facts still to come, and pass redraws the row when they arrive; "?" stands for a
// loudness that could not be measured.
TableRow SoundSetPanel::rowOf(std::size_t index) const {
  const SetEntry& entry = set()[index];
  const SoundParams params = decodeSoundCode(entry.code);
  const auto facts = facts_.find(entry.code);
  const bool known = facts != facts_.end();
  // A loudness that could not be measured (no libebur128) shows as unknown, not as silence.
  const bool measured = known && facts->second.loudness.error.empty();
  const bool open = document_.openEntry() == index;
  // The wave type comes out of a decoded code, so it is checked against the table of names before
  // it is used as an index.
  const std::string wave = params.waveType >= 0 && std::size_t(params.waveType) < kWaveNames.size()
                               ? std::string(kWaveNames[std::size_t(params.waveType)])
                               : "?";
  const int variations = entry.settings.variations;
  return TableRow{{(open ? "\u25b6 " : "") + entry.name,
                   known ? std::to_string(facts->second.lengthMs) + " ms" : "...", wave,
                   !known     ? "..."
                   : measured ? lufsText(facts->second.loudness.lufs)
                              : "?",
                   !known     ? "..."
                   : measured ? dbtpText(facts->second.loudness.truePeakDbtp)
                              : "?",
                   variations == 0 ? std::string() : std::to_string(variations)},
                  open};
}

// Carries pending changes to the screen and the state file. Finished work is collected first,
// since new facts can add rows to redraw. Each later part sits behind its own flag or comparison,
// so a call with nothing new does little.
void SoundSetPanel::pass() {
  for (const SetExportResult& result : exports_.take()) {
    host_.say(result.summary());
    if (host_.exported) host_.exported(result);
  }
  for (auto& [code, facts] : lengths_.take()) {
    facts_[code] = std::move(facts);
    // With a rebuild pending, rowsOfCode_ may not match the set any more, and rowOf will read the
    // new facts anyway.
    if (rowsChanged_) continue;
    if (const auto rows = rowsOfCode_.find(code); rows != rowsOfCode_.end())
      changedRows_.insert(rows->second.begin(), rows->second.end());
  }
  Toolkit& toolkit = host_.toolkit;
  if (rowsChanged_) {
    // The whole list, after an edit that moves rows: the toolkit changes what differs.
    rowsChanged_ = false;
    changedRows_.clear();
    // Read before the rows are replaced and put back after. It is an index and does not follow an
    // entry that moved, which is why edits call select with the new place.
    const int selection = toolkit.listSelection(kSetList);
    rowsOfCode_.clear();
    std::vector<TableRow> rows;
    rows.reserve(set().size());
    for (std::size_t i = 0; i < set().size(); ++i) {
      rows.push_back(rowOf(i));
      rowsOfCode_[set()[i].code].push_back(i);
    }
    toolkit.setTableRows(kSetList, rows);
    toolkit.setListSelection(kSetList, selection);
  }
  // A length that came, or the open entry's sound: those rows alone.
  for (const std::size_t row : changedRows_)
    if (row < set().size()) toolkit.setTableRow(kSetList, int(row), rowOf(row));
  changedRows_.clear();
  // The open entry is named above the list, apart from the selection, which only chooses.
  const std::optional<std::size_t> openAt = document_.openEntry();
  std::string openLine = openAt ? "Editing " + set()[*openAt].name : "";
  // openLineShown_ lets the first call through: with no entry open the line is empty, as
  // shownOpenLine_ may be from the start, yet the button still has to be set.
  if (openLine != shownOpenLine_ || !openLineShown_) {
    toolkit.setControlText(kOpenEntryLine, openLine);
    toolkit.setControlEnabled(kCloseEntryButton, openAt.has_value());
    shownOpenLine_ = std::move(openLine);
    openLineShown_ = true;
  }
  if (titleChanged_) {
    titleChanged_ = false;
    // An untitled set without changes shows the plain captions, with no "Untitled" in them.
    const bool shown = modified_ || !path_.empty();
    toolkit.setTabCaption(kPanelTabs, kSoundsTab, shown ? "Sounds: " + shownName() : "Sounds");
    toolkit.setWindowTitle(shown ? shownName() + " - " + std::string(kWindowTitle)
                                 : std::string(kWindowTitle));
  }
  if (stateChanged_ && host_.states) {
    // A set saved under another name, or the first state: a file of its own, never one that
    // keeps another run's unsaved changes.
    if (stateFor_ != path_) keepStateOf(path_, true);
    // Lowered after keepStateOf, which raises it.
    stateChanged_ = false;
    // The text is kept only while there are unsaved changes. A saved set leaves just its path, by
    // which start finds the set to reopen.
    SetState state{path_, modified_ ? std::optional(set().text()) : std::nullopt};
    // Comparing with written_ spares the disk when a flag was raised but the state came out the
    // same.
    if (state != written_ && stateFile_) {
      // An untitled set with nothing in it has nothing to keep.
      if (!state.unsaved && state.path.empty())
        stateFile_->discard();
      else
        stateFile_->save(state);
      written_ = std::move(state);
    }
  }
}

}  // namespace chirpel
