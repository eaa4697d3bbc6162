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
  bool askYesNo(std::string_view title, std::string_view text) override;
  // OK saves; Cancel then asks whether to discard, and Cancel there keeps everything.
  SaveAnswer askSaveChanges(std::string_view title, std::string_view text) override;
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

// What the export dialog says where the desktop lists its formats.
inline constexpr std::string_view kBrowserFormats =
    "WAV only in the browser (FLAC, Ogg and other rates need the desktop program)";

}  // namespace chirpel
