#pragma once
// Modal dialogs over the main window: choosing a file, the Yes/No question, and reporting a file
// that could not be read or written.

#include <string>
#include <string_view>

namespace chirpel {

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
};

}  // namespace chirpel
