#pragma once
// The dialogs in a page, as the browser's own modal boxes (alert, confirm, prompt): they block
// the page as the desktop's block the window, so the application's calls stay synchronous. The
// file dialogs are the browser's file picker and downloads (WebFiles).

#include "platform/Dialogs.h"

namespace chirpel {

class WebDialogs : public Dialogs {
 public:
  std::string showOpenFileDialog(std::string_view title, std::string_view defaultName,
                                 std::string_view filter, int filterIndex) override;
  std::string showSaveFileDialog(std::string_view title, std::string_view defaultName,
                                 std::string_view filter, int filterIndex) override;
  bool opensFilesLater() const override { return true; }
  // Where the browser has a save picker (File System Access), the save dialog only starts it; the
  // path whose file goes where it says, or the cancel, comes with the picker's answer.
  bool savesFilesLater() const override;
  std::optional<std::string> takeSaveChoice() override;
  // Yes only for the word yes typed: Enter, Escape and closing the box answer No, the default.
  bool askYesNo(std::string_view title, std::string_view text) override;
  // OK (and Enter) saves. Cancel (and Escape) then asks for the word that discards: a box the
  // browser draws has no third button, and no key pressed by habit may lose the work.
  SaveAnswer askSaveChanges(std::string_view title, std::string_view text) override;
  // Reload only for the word reload typed; anything else keeps the user's version.
  bool askReload(std::string_view title, std::string_view text) override;
  void showError(std::string_view title, std::string_view text) override;
  std::optional<std::string> askText(std::string_view title, std::string_view label,
                                     std::string_view text) override;
  // The folder is typed; the container is WAV at the render's rate, the one format the page
  // writes byte for byte as the desktop does. The other fields stay as chosen before.
  std::optional<ExportChoice> askExport(
      const ExportChoice& choice, std::span<const std::string> containers,
      std::span<const std::string> sampleFormats,
      const std::function<std::string(const ExportChoice&)>& problem) override;
};

// What is typed to answer Yes, to discard unsaved changes and to reload a file changed on disk.
inline constexpr std::string_view kYesWord = "yes";
inline constexpr std::string_view kDiscardWord = "discard";
inline constexpr std::string_view kReloadWord = "reload";

// What the export dialog says where the desktop lists its formats.
inline constexpr std::string_view kBrowserFormats =
    "WAV only in the browser (FLAC, Ogg and other rates need the desktop program)\n\n"
    "Loudness: measured and matched only by the desktop program and chirpel-cli (libebur128); a "
    "set with a loudness target exports there";

}  // namespace chirpel
