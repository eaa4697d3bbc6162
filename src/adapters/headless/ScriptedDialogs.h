#pragma once
// Dialogs that answer from a script and remember what they were asked: for the tests.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace chirpel {

class ScriptedDialogs final : public Dialogs {
 public:
  struct Shown {
    // "open", "save", "yesno", "savechanges", "reload", "error", "text", "export"
    std::string kind;
    std::string title;
    std::string text;       // the filter of a file dialog, the message of a box
    std::string name = {};  // the default name or path of a file dialog
    bool operator==(const Shown&) const = default;
  };

  std::string showOpenFileDialog(std::string_view title, std::string_view defaultName,
                                 std::string_view filter, int) override {
    shown.push_back({"open", std::string(title), std::string(filter), std::string(defaultName)});
    return nextPath();
  }
  std::string showSaveFileDialog(std::string_view title, std::string_view defaultName,
                                 std::string_view filter, int) override {
    shown.push_back({"save", std::string(title), std::string(filter), std::string(defaultName)});
    return nextPath();
  }
  bool opensFilesLater() const override { return later; }
  bool savesFilesLater() const override { return savesLater; }
  std::optional<std::string> takeSaveChoice() override {
    if (saveChoices.empty()) return std::nullopt;
    std::string chosen = saveChoices.front();
    saveChoices.pop_front();
    return chosen;
  }
  bool askYesNo(std::string_view title, std::string_view text) override {
    shown.push_back({"yesno", std::string(title), std::string(text), {}});
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Cancel, as Escape gives, once the answers run out.
  SaveAnswer askSaveChanges(std::string_view title, std::string_view text) override {
    shown.push_back({"savechanges", std::string(title), std::string(text), {}});
    if (saveAnswers.empty()) return SaveAnswer::kCancel;
    const SaveAnswer answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
  }
  // Keep mine, as Escape gives, once the answers run out.
  bool askReload(std::string_view title, std::string_view text) override {
    shown.push_back({"reload", std::string(title), std::string(text), {}});
    if (reloads.empty()) return false;
    const bool reload = reloads.front();
    reloads.pop_front();
    return reload;
  }
  void showError(std::string_view title, std::string_view text) override {
    shown.push_back({"error", std::string(title), std::string(text), {}});
  }

  std::optional<std::string> askText(std::string_view title, std::string_view label,
                                     std::string_view text) override {
    shown.push_back({"text", std::string(title), std::string(label), std::string(text)});
    if (texts.empty()) return std::nullopt;
    std::string typed = texts.front();
    texts.pop_front();
    return typed;
  }
  // Each scripted answer is changed by its function from the choice the dialog starts with; a
  // problem that the check names is recorded in problems and cancels the dialog.
  std::optional<ExportChoice> askExport(
      const ExportChoice& choice, std::span<const std::string>, std::span<const std::string>,
      const std::function<std::string(const ExportChoice&)>& problem) override {
    shown.push_back({"export", "Export", choice.folder, {}});
    if (exports.empty()) return std::nullopt;
    ExportChoice chosen = choice;
    exports.front()(chosen);
    exports.pop_front();
    if (std::string why = problem(chosen); !why.empty()) {
      problems.push_back(std::move(why));
      return std::nullopt;
    }
    return chosen;
  }

  // Texts the text box returns in turn, cancelled once they run out, and the same for the export
  // dialog.
  std::deque<std::string> texts;
  std::deque<std::function<void(ExportChoice&)>> exports;
  std::vector<std::string> problems;
  // Paths the file dialogs return in turn; cancelled (empty) once they run out, or with later
  // set, the file to come as a drop.
  std::deque<std::string> paths;
  bool later = false;
  // With savesLater set, the save dialog answers nothing at once (unless paths has one); the
  // answers it gives later, in turn (empty for Cancel).
  bool savesLater = false;
  std::deque<std::string> saveChoices;
  std::deque<bool> answers;
  std::deque<SaveAnswer> saveAnswers;
  std::deque<bool> reloads;
  std::vector<Shown> shown;

 private:
  std::string nextPath() {
    if (paths.empty()) return {};
    std::string path = paths.front();
    paths.pop_front();
    return path;
  }
};

}  // namespace chirpel
