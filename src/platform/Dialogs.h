#pragma once
// Modal dialogs over the main window: choosing a file, the Yes/No question, the questions that
// stand between the user and lost work, and reporting a file that could not be read or written.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace chirpel {

// What the export dialog shows and gives back, as the user sees it: names from the lists it is
// given, and numbers as typed.
struct ExportChoice {
  std::string folder;
  std::string container;     // one of the containers offered
  std::string rate;          // "44100"
  std::string sampleFormat;  // one of the sample formats offered; empty for the container's own
  std::string peak;          // dBFS; empty for the container's usual
  std::string fade;          // milliseconds
  std::string loudness;      // LUFS every sound is matched to; empty for none (the peak's level)
  std::string truePeak;      // dBTP a matched sound is held under; empty for the usual -1
  bool operator==(const ExportChoice&) const = default;
};

// The answer to "save the changes first?".
enum class SaveAnswer { kSave, kDiscard, kCancel };

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A file dialog; filter is "description|pattern" and filterIndex picks the preselected pair.
  // defaultName is a name to suggest, or a path: the dialog opens in its folder, if that exists,
  // and suggests the name after the last "/" (none for a path that ends in "/"). The folder of the
  // chosen path must exist, the file need not. Empty when cancelled.
  virtual std::string showOpenFileDialog(std::string_view title, std::string_view defaultName,
                                         std::string_view filter, int filterIndex) = 0;
  // Whether showOpenFileDialog only starts the choice: the file chosen arrives later as a drop of
  // it on the window (a browser's file picker), so its empty answer is no cancel.
  virtual bool opensFilesLater() const { return false; }
  // Neither adds an extension nor asks before overwriting.
  virtual std::string showSaveFileDialog(std::string_view title, std::string_view defaultName,
                                         std::string_view filter, int filterIndex) = 0;
  // Whether showSaveFileDialog only starts the choice (a browser's save picker): its empty answer
  // is no cancel, and the path chosen, or the cancel, comes later from takeSaveChoice.
  virtual bool savesFilesLater() const { return false; }
  // The answer of the save dialog started last, once it has come: the path chosen (the picker has
  // asked before replacing a file), or empty for Cancel. Nothing while it has not answered.
  virtual std::optional<std::string> takeSaveChoice() { return std::nullopt; }
  // Yes and No, no icon; true for Yes. Yes is the answer that acts, so No is the default.
  virtual bool askYesNo(std::string_view title, std::string_view text) = 0;
  // Save, Discard and Cancel before something that would drop unsaved work. Escape and closing the
  // box are Cancel; Enter is Save, so that no key the user may press by habit loses the work.
  virtual SaveAnswer askSaveChanges(std::string_view title, std::string_view text) = 0;
  // Reload and Keep mine, for a file changed on disk while it has unsaved changes here: true only
  // for Reload. Escape, closing the box and Enter keep the user's version.
  virtual bool askReload(std::string_view title, std::string_view text) = 0;
  // An error the user must know of, with an OK button.
  virtual void showError(std::string_view title, std::string_view text) = 0;
  // A line of text to type, starting as text and selected; nothing when cancelled.
  virtual std::optional<std::string> askText(std::string_view title, std::string_view label,
                                             std::string_view text) = 0;
  // Where and how to export, starting from choice: the folder (typed, or chosen with a folder
  // dialog), the container, rate, sample format, peak and fade. OK first asks problem, and a
  // problem it names is shown and keeps the dialog open. Nothing when cancelled.
  virtual std::optional<ExportChoice> askExport(
      const ExportChoice& choice, std::span<const std::string> containers,
      std::span<const std::string> sampleFormats,
      const std::function<std::string(const ExportChoice&)>& problem) = 0;
};

}  // namespace chirpel
