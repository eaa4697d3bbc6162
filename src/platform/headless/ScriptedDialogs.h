#pragma once
// Dialogs that answer from a script and remember what they were asked: for the tests.

#include <deque>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace chirpel {

class ScriptedDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string kind;  // "open", "save", "yesno", "error"
    std::string title;
    std::string text;  // the filter of a file dialog, the message of a box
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
  bool askYesNo(std::string_view title, std::string_view text) override {
    shown.push_back({"yesno", std::string(title), std::string(text), {}});
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void showError(std::string_view title, std::string_view text) override {
    shown.push_back({"error", std::string(title), std::string(text), {}});
  }

  // Paths the file dialogs return in turn; cancelled (empty) once they run out.
  std::deque<std::string> paths;
  std::deque<bool> answers;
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
