/*
 * Each question blocks until it is answered, and dismissing it gives an empty path, no value, or
 * the answer that goes ahead with nothing. Opening and saving share one private method that
 * differs only in the dialog's accept mode.
 */
#pragma once
// Qt's file dialogs and message boxes, modal over the main window.

#include "platform/Dialogs.h"

class QWidget;

namespace chirpel {

class QtDialogs final : public Dialogs {
 public:
  // The longest path a file dialog returns; a longer one is refused in the dialog.
  static constexpr int kMaxPathLength = 259;

  explicit QtDialogs(QWidget* parent) : parent_(parent) {}

  // The filter is "description|pattern" pairs, with semicolons between patterns; filterIndex
  // counts the pairs from 0, and one out of range is ignored.
  std::string showOpenFileDialog(std::string_view title, std::string_view defaultName,
                                 std::string_view filter, int filterIndex) override;
  std::string showSaveFileDialog(std::string_view title, std::string_view defaultName,
                                 std::string_view filter, int filterIndex) override;
  bool askYesNo(std::string_view title, std::string_view text) override;
  SaveAnswer askSaveChanges(std::string_view title, std::string_view text) override;
  bool askReload(std::string_view title, std::string_view text) override;
  void showError(std::string_view title, std::string_view text) override;
  std::optional<std::string> askText(std::string_view title, std::string_view label,
                                     std::string_view text) override;
  // On OK, problem checks the entries: a non-empty result is shown as a warning and the dialog
  // stays open, so a returned choice has passed it.
  std::optional<ExportChoice> askExport(
      const ExportChoice& choice, std::span<const std::string> containers,
      std::span<const std::string> sampleFormats,
      const std::function<std::string(const ExportChoice&)>& problem) override;

 private:
  std::string showFileDialog(bool save, std::string_view title, std::string_view defaultName,
                             std::string_view filter, int filterIndex);

  // Not owned.
  QWidget* parent_;
};

}  // namespace chirpel
