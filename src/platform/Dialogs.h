#pragma once
// Modal dialogs over the main window: choosing a file, the Yes/No question, and reporting a file
// that could not be read or written.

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
  bool operator==(const ExportChoice&) const = default;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A file dialog; filter is "description|pattern" and filterIndex picks the preselected pair.
  // defaultName is a name to suggest, or a path: the dialog opens in its folder, if that exists,
  // and suggests the name after the last "/" (none for a path that ends in "/"). The folder of the
  // chosen path must exist, the file need not. Empty when cancelled.
  virtual std::string showOpenFileDialog(std::string_view title, std::string_view defaultName,
                                         std::string_view filter, int filterIndex) = 0;
  // Neither adds an extension nor asks before overwriting.
  virtual std::string showSaveFileDialog(std::string_view title, std::string_view defaultName,
                                         std::string_view filter, int filterIndex) = 0;
  // Yes and No, no icon; true for Yes.
  virtual bool askYesNo(std::string_view title, std::string_view text) = 0;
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
