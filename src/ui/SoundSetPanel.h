#pragma once
// The Sounds tab: the open sound set, its list, what its keys and buttons do, its export, and the
// state that keeps its unsaved changes across a crash. The application hands it the events of its
// controls and every change of the sound; it hands back a sound to open into the controls.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/SetExport.h"
#include "io/BeneathFolder.h"
#include "io/Loudness.h"
#include "io/SetStateFile.h"
#include "io/SoundSet.h"
#include "platform/Dialogs.h"
#include "platform/SoundOutput.h"
#include "platform/Toolkit.h"
#include "ui/SetDocument.h"

namespace chirpel {

// What the Sounds tab tells of a sound beside its name, as the default export writes it: its
// length and its loudness and true peak (io/Loudness).
struct SoundFacts {
  int lengthMs = 0;
  Loudness loudness;
};
SoundFacts soundFacts(const std::string& code);

// Lengths and loudness of sounds, rendered on threads of their own (up to four, half the
// processors), so that a large set lists its names at once and the rest follows as it comes.
class LengthWorker {
 public:
  LengthWorker() = default;
  ~LengthWorker();
  LengthWorker(const LengthWorker&) = delete;
  LengthWorker& operator=(const LengthWorker&) = delete;

  // Queues the code's length, unless it is queued already.
  void request(const std::string& code);
  // What came since the last call, by code.
  std::vector<std::pair<std::string, SoundFacts>> take();
  // Whether a length is still to come.
  bool busy() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::unordered_set<std::string> queued_;
  std::vector<std::pair<std::string, SoundFacts>> done_;
  int rendering_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// What the panel needs of the application around it.
struct SetPanelHost {
  Toolkit& toolkit;
  Dialogs& dialogs;
  SoundOutput& sound;
  SetStateFolder* states = nullptr;  // none keeps nothing between runs
  std::function<void(std::string)> say;
  // Puts the entry's code into the controls as the step "Opened NAME".
  std::function<void(const std::string& code, const std::string& name)> open;
  // The current sound's code, and the name an entry made of it starts from ("coin", "random").
  std::function<std::string()> currentCode;
  std::function<std::string()> currentBase;
  // Each finished export, as the status line tells it; none for nothing more to do.
  std::function<void(const SetExportResult&)> exported = {};
  // Holds a save until a dialog that answers later has answered: then is given the path chosen,
  // or empty for Cancel.
  std::function<void(std::function<void(const std::string&)> then)> awaitSave = {};
};

// The export of a set, as its settings and as the dialog shows them.
ExportChoice exportChoiceOf(const SetExport& settings);
// The settings, or why the choice is wrong.
std::optional<SetExport> setExportOf(const ExportChoice& choice, std::string& why);

class SoundSetPanel {
 public:
  explicit SoundSetPanel(SetPanelHost host) : host_(std::move(host)) {}

  // After the window is built: restores the newest unsaved changes kept from a run that ended, or
  // reopens the set that was open then; a set to open (from the command line) is opened instead,
  // with its own unsaved changes offered back. The status line names the other sets with unsaved
  // changes kept, which come back when they are opened (an untitled one at New, or a later start).
  void start(const std::string& openPath);

  // The panel's own controls and commands; false for a number that is none of them.
  bool handle(const ToolkitEvent& event);
  // A history row's "Add to set": the step's code, under a name from base.
  void addSound(const std::string& code, const std::string& base);
  // Opens the set file; a set with unsaved changes is saved first if the user wants.
  bool openFile(const std::string& path);
  // Opens a set that comes as text, not from a file (a link): an untitled set whose sounds are all
  // unsaved changes. what names it on the status line ("the link's set").
  bool openText(const std::string& text, std::string_view what);
  // Shows the Sounds tab, as after a drop of a set.
  void showSounds();
  // The sound in the controls was edited (every render of the window after an edit): the open
  // entry follows.
  void soundChanged(const std::string& code);
  // The controls take a new sound, in no entry: the open entry keeps its sound and is closed. Its
  // name, if one was open.
  std::optional<std::string> leaveEntry();
  // The watched set file changed on disk.
  void fileChanged();
  // Whether the window may close: unsaved changes that this run cannot keep for the next start
  // are saved first, or dropped, if the user wants.
  bool mayClose();
  // Once per pass: the lengths that came, the list, the title and the state file.
  void pass();
  // Whether lengths are still being rendered, so that the loop comes back for them.
  bool waiting() const { return lengths_.busy() || exports_.busy(); }

  const SoundSet& set() const { return document_.set(); }
  const std::string& path() const { return path_; }
  bool modified() const { return modified_; }
  std::optional<std::size_t> openEntry() const { return document_.openEntry(); }
  int tab() const { return tab_; }
  // Waits until the state file holds the last state handed to it.
  void flushState() const {
    if (stateFile_) stateFile_->flush();
  }
  // The set's name as the title and the tab show it: "game*" when modified.
  std::string shownName() const;

 private:
  void click(int action);
  void showTab(int tab);
  void changed();
  // Only this row shows something else; the others stay.
  void rowChanged(std::size_t row);
  TableRow rowOf(std::size_t index) const;
  std::optional<std::size_t> selected() const;
  void select(std::size_t row);
  void play(std::size_t row);
  void openRow(std::size_t row);
  void add();
  // Asks for a new name until it is a good one or the user cancels.
  void rename(std::size_t row);
  void duplicate();
  void remove();
  void undo();
  void redo();
  // After an undo or redo: the row it touched is chosen, and an open entry whose sound it changed
  // is opened again, so that the controls hold what the entry holds.
  void stepped(const SetDocument::Stepped& stepped, std::string_view how);
  void replace();
  // The chosen entry's variation count, asked for until it is a good one.
  void askVariations();
  // Plays the chosen entry's next variation: the entry itself, then 1 to its count, in turn.
  void playVariation();
  // The variation last played becomes an entry of its own after its entry, under a name asked for.
  void keepVariation();
  void playCode(const std::string& code);
  void closeEntry();
  // A name for a new entry, asked for until it is a good one; nothing when the user cancels.
  std::optional<std::string> askName(std::string typed, std::optional<std::size_t> row);
  void move(int by);
  void newSet();
  void openDialog();
  bool save();
  bool saveAs();
  // Save As's write once the dialog has given path.
  bool saveAsTo(std::string path);
  // Writes the set to path, asking first when the file there is not the one last read or written.
  bool writeTo(const std::string& path);
  // Whether the user may leave the set as it is: it has no unsaved changes, or they are saved.
  bool mayLeave(std::string_view doing);
  void take(SoundSet set, std::string path, std::optional<std::string> diskText);
  // The state of the set at path goes into a file of its own from now on; the file the set had
  // before is removed. What the file claimed kept from a run that ended, when anything.
  std::optional<SetState> keepStateOf(const std::string& path, bool skipKept);
  // Whether the user takes back the unsaved changes to the set that a run that ended kept; when
  // not, they stay kept, and the set's state goes into another file.
  bool restoreKept(const SetState& kept);
  // The export dialog, from the set's settings; what it chose becomes the set's.
  std::optional<SetExport> chooseExport();
  void exportSet();
  // Whether Export on save may write where the set file says: asked once for settings that came
  // from the file.
  bool mayExportOnSave();
  // Starts writing every sound into the folder; what the status line says meanwhile. named: the
  // user named the folder in the export dialog, rather than the set file on a save. The summary
  // starts with intro.
  std::string writeExport(const SetExport& settings, bool named, std::string intro = {});
  void toggleExportOnSave();
  std::string exportFolder(const SetExport& settings) const;
  std::string name() const;

  SetPanelHost host_;
  SetDocument document_;
  std::string path_;                     // empty for a set never saved
  std::optional<std::string> diskText_;  // the file as last read or written
  bool modified_ = false;
  bool openShown_ = false;  // the open entry's sound has been rendered once since it was opened
  // The export settings were chosen or confirmed by the user in this run, not just read from the
  // set file, which anyone may have written.
  bool exportConfirmed_ = false;
  std::string shownOpenLine_;  // what the open entry's line says now
  bool openLineShown_ = false;
  std::unordered_map<std::string, SoundFacts> facts_;  // by code
  LengthWorker lengths_;
  BackgroundExport exports_;
  // The variation last played: its entry's name and sound (so that an edit of either starts the
  // round again) and its number, 0 for the entry itself.
  struct PlayedVariation {
    std::string name;
    std::string code;
    int number = 0;
    int count = 0;
  };
  std::optional<PlayedVariation> played_;
  int tab_ = 0;
  bool rowsChanged_ = true;
  std::set<std::size_t> changedRows_;
  // The rows of each code, as last listed whole, so that a length that comes finds its rows.
  std::unordered_map<std::string, std::vector<std::size_t>> rowsOfCode_;
  bool stateChanged_ = false;
  bool titleChanged_ = true;
  std::unique_ptr<SetStateFile> stateFile_;
  std::optional<std::string> stateFor_;  // the set path stateFile_ was claimed for
  std::optional<SetState> written_;      // the state last handed to the state file
};

}  // namespace chirpel
