#pragma once
// The program itself: start-up, the loop that drains window events, the command dispatcher and
// the render that follows every change. A command only changes the record and raises the
// regenerate flag; the loop renders once per pass, after the drain, so a burst of events costs one
// render.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "design/Locks.h"
#include "io/HistoryFile.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/SoundOutput.h"
#include "platform/Toolkit.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"
#include "ui/Controls.h"
#include "ui/History.h"
#include "ui/RenderSound.h"
#include "ui/SoundFiles.h"
#include "ui/SoundSetPanel.h"

namespace chirpel {

struct Platform {
  Toolkit& toolkit;
  SoundOutput& sound;
  Clipboard& clipboard;
  Clock& clock;
  Dialogs& dialogs;
  // Where the edit history is kept between runs; none keeps it in memory only.
  HistoryFile* historyFile = nullptr;
  // Where the open sound set and its unsaved changes are kept between runs; none keeps nothing.
  SetStateFolder* setStates = nullptr;
  // The address of the page the window runs in, up to its "#", where a link can open a sound: it
  // adds "Copy link". Empty on the desktop, which has no such button.
  std::string linkPage = {};
  // Told of each finished export of the set: a page offers its files as one download. None on the
  // desktop, where the files are where the user asked for them.
  std::function<void(const SetExportResult&)> exported = {};
};

class Application {
 public:
  explicit Application(Platform platform);

  // Opens and builds the window, focuses "&Random" and draws a first random sound, which becomes
  // the newest step behind the stored history; the first pass plays it. A file to open is loaded
  // as Load does instead of the random sound; if it cannot be read, its error box is shown and
  // the random sound follows. A sound set (.bsfset) to open is opened in the Sounds tab, after
  // the random sound; without one, the set kept from the last run comes back (SoundSetPanel).
  void start(const std::string& openPath = {});
  // Handles every pending event, then renders and plays if the flag is up, and only then shows
  // and stores a changed history. Never waits. False once the window has been asked to close;
  // the events after the close are dropped.
  bool runPass();
  // start, then passes until the close, sleeping between them until the next event; the exit
  // status.
  int run(const std::string& openPath = {});

  // What a drop must be for the window to take it: a .bsf or .bsfset file, or text that is a
  // sound code once the blanks around it are gone. Anything else is refused.
  static bool canLoadDrop(const Drop& dropped);

  // What a link's fragment holds, opened: a sound as Load opens a file (a step), a set as Open
  // does, as an untitled set with unsaved changes. A fragment that holds neither changes nothing
  // and the status line says why; an empty one does nothing.
  void openLink(std::string_view fragment);

  // drag: the event's drag number, for slider events.
  void dispatchCommand(int number, ToolkitEvent::Source source, int drag = 0);

  const SoundParams& params() const { return params_; }
  const std::string& currentSoundCode() const { return currentSoundCode_; }
  int32_t regenerateFlag() const { return regenerateFlag_; }
  const History& history() const { return history_; }
  const FieldLocks& locks() const { return locks_; }
  // What the status line says about the last command.
  const std::string& status() const { return status_; }
  const SoundSetPanel& setPanel() const { return setPanel_; }

 private:
  void dispatchEvent(const ToolkitEvent& event);
  // A history row's "Add to set".
  void addRowToSet(int row);
  // What a sound added to the set is named from.
  std::string currentBase() const;
  void regenerate();
  // After a command that may have changed the record: a step in the history when it did (a
  // slider's drag, slider not 0, makes one step), message on the status line, and a render on
  // this pass.
  void takeStep(const std::string& label, const std::string& message, int slider = 0, int drag = 0);
  void takeStep(const std::string& label);
  // The user moved the slider or chose in the wave list: the controls are read into the record.
  void takeControls(int control, int drag);
  // A window button's click, through the table of what each action does.
  void clickButton(const Control& button);
  void clickRandom(const Control& button);
  void clickPlay(const Control& button);
  void clickPreset(const Control& button);
  void clickMutate(const Control& button);
  void clickLoad(const Control& button);
  // Save and Save Wav: the one road from the dialog to the status line.
  void clickSave(const Control& button);
  void clickFromClipboard(const Control& button);
  void clickToClipboard(const Control& button);
  // A link to the sound, or on the Sounds tab to the set, onto the clipboard.
  void copyLink();
  void clickUndo(const Control& button);
  void clickRedo(const Control& button);
  // What Save or Save Wav wrote: the path (empty when nothing was) and what the status line adds.
  struct Saved {
    std::string path;
    std::string detail;
  };
  // The rest of Save or Save Wav once the path is known: empty is a cancel.
  void finishSave(const std::string& path, Saved (Application::*write)(const std::string&));
  // Holds a save until its dialog answers later (Dialogs::savesFilesLater); then is given the
  // path chosen, or empty for Cancel. A newer dialog's save replaces one still waiting.
  void awaitSave(std::function<void(const std::string&)> then);
  void takeSaveChoice(const std::string& chosen);
  Saved writeSound(const std::string& path);
  Saved writeWave(const std::string& path);
  // The sound now in the slot: the waveform shows it on this pass.
  void takeRendered(RenderedSound sound);
  // Undo, Redo and a click in the history list: the step's record goes back into the controls.
  void goToStep(const HistoryStep* step, const char* how);
  void publishHistory();
  // The controls took a new sound, in no entry: the open one keeps what it had, and the status
  // line says so.
  void leaveEntry();
  // Whether the current step was made, directly or not, from the one the open entry was opened
  // as: undo and redo within those steps are edits of the entry.
  bool inEntrySteps() const;
  // A file read by Load, at start or from a drop: into the controls, and a step. False when
  // nothing was read.
  bool takeLoaded(const LoadedFile& loaded);
  void takeDrop();
  // A typed value for the readout's slider, or a refusal that leaves the editor open.
  void editReadout(int readout);
  void toggleLock(int lock);
  // What a save dialog suggests: the sound's origin as a name, in the folder of the last save or
  // load.
  std::string suggestedPath(std::string_view ext) const;
  void say(std::string message);
  // After the sound of the pass has started: the readouts, the waveform and its playhead, the
  // status line.
  void showState();
  // How long the loop may sleep before the next pass with no event: as long as it takes, unless
  // something on screen moves by itself.
  std::optional<int> wakeAfter() const;
  // Seeds the random source from the tick count, unless it was seeded in this very tick.
  void reseed();

  Platform platform_;
  SoundParams params_{};
  PcgRandom random_;
  std::optional<uint32_t> seedTick_;  // the tick random_ was last seeded with
  std::string currentSoundCode_;
  int32_t regenerateFlag_ = 0;
  History history_;
  bool historyChanged_ = false;
  std::vector<std::optional<std::size_t>> rowSteps_;  // each history row's step; none for a mark
  FieldLocks locks_;
  RenderedSound heard_;      // the sound last loaded into the slot, as the render made it
  bool heardFresh_ = false;  // loaded since the waveform was last drawn
  std::string status_;
  bool statusChanged_ = false;
  std::optional<SoundParams> shownParams_;  // what the readouts show
  std::optional<std::size_t> shownPlayhead_;
  std::string lastFolder_;  // of the last file saved or loaded; empty before the first
  uint64_t entryStep_ = 0;  // the step "Opened NAME" of the open entry
  std::function<void(const std::string&)> laterSave_;  // the save waiting for its dialog
  SoundSetPanel setPanel_;
};

}  // namespace chirpel
