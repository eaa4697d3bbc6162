#include "adapters/web/WebDialogs.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "adapters/web/WebFiles.h"
#include "adapters/web/WebText.h"

// clang-format off
EM_JS(int, jsConfirm, (const char* text), { return window.confirm(UTF8ToString(text)) ? 1 : 0; });
EM_JS(void, jsAlert, (const char* text), { window.alert(UTF8ToString(text)); });
// The typed text, or a null pointer for Cancel.
EM_JS(char*, jsPrompt, (const char* text, const char* value), {
  const answer = window.prompt(UTF8ToString(text), UTF8ToString(value));
  if (answer === null) return 0;
  return chirpelNewString(answer);
});
// clang-format on

namespace chirpel {

namespace {

std::string boxText(std::string_view title, std::string_view text) {
  return std::string(title) + "\n\n" + std::string(text);
}

std::optional<std::string> prompted(const std::string& text, const std::string& value) {
  return takeScriptText(jsPrompt(text.c_str(), value.c_str()));
}

// Whether the word was typed (in any case) into a box asking for it: Enter on an empty line,
// Escape and closing the box answer no, as the desktop's default button does.
bool typedWord(const std::string& text, std::string_view word) {
  const std::optional<std::string> typed =
      prompted(text + "\n\nType " + std::string(word) + " to go ahead.", "");
  std::string answer = typed.value_or("");
  for (char& c : answer)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return answer == word;
}

}  // namespace

// The browser's picker cannot answer at once: the dialog starts it and chooses nothing now, and
// the file chosen arrives as a drop of it on the window, which loads or opens it as Load or Open.
std::string WebDialogs::showOpenFileDialog(std::string_view, std::string_view,
                                           std::string_view filter, int) {
  pickFile(filter);
  return {};
}

// With a save picker, the picker is started and nothing is chosen yet (takeSaveChoice gives its
// answer); without one, what is saved at the path given is a download, named as suggested.
std::string WebDialogs::showSaveFileDialog(std::string_view, std::string_view defaultName,
                                           std::string_view filter, int) {
  if (hasSavePicker()) {
    chooseSaveTarget(defaultName, filter);
    return {};
  }
  return downloadPath(defaultName);
}

bool WebDialogs::savesFilesLater() const {
  return hasSavePicker();
}

std::optional<std::string> WebDialogs::takeSaveChoice() {
  return takeSaveTarget();
}

bool WebDialogs::askYesNo(std::string_view title, std::string_view text) {
  return typedWord(boxText(title, text), kYesWord);
}

SaveAnswer WebDialogs::askSaveChanges(std::string_view title, std::string_view text) {
  if (jsConfirm((boxText(title, text) + "\n\nOK saves them; Cancel asks whether to discard them.")
                    .c_str()) != 0)
    return SaveAnswer::kSave;
  // Only the word typed discards: Enter, Escape or closing the box keep the work.
  return typedWord(std::string(title) + "\n\nDiscard the changes?", kDiscardWord)
             ? SaveAnswer::kDiscard
             : SaveAnswer::kCancel;
}

bool WebDialogs::askReload(std::string_view title, std::string_view text) {
  return typedWord(boxText(title, text) + "\n\nReload it? Anything else keeps yours.", kReloadWord);
}

void WebDialogs::showError(std::string_view title, std::string_view text) {
  jsAlert(boxText(title, text).c_str());
}

std::optional<std::string> WebDialogs::askText(std::string_view title, std::string_view label,
                                               std::string_view text) {
  return prompted(boxText(title, label), std::string(text));
}

std::optional<ExportChoice> WebDialogs::askExport(
    const ExportChoice& choice, std::span<const std::string> containers,
    std::span<const std::string>, const std::function<std::string(const ExportChoice&)>& problem) {
  ExportChoice chosen = choice;
  if (std::find(containers.begin(), containers.end(), "wav") != containers.end())
    chosen.container = "wav";
  chosen.rate = "44100";
  for (;;) {
    const std::optional<std::string> folder = prompted(
        "Export\n\nFolder (offered as FOLDER.zip):\n\nFormat: " + std::string(kBrowserFormats),
        chosen.folder);
    if (!folder) return std::nullopt;
    chosen.folder = *folder;
    const std::string why = problem(chosen);
    if (why.empty()) return chosen;
    jsAlert(("Export\n\n" + why).c_str());
  }
}

}  // namespace chirpel
