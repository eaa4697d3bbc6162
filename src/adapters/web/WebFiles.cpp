/*
 * Connects the program's file handling to ChirpelStore in the page, through one small script
 * function for each request. Texts the script returns are made by chirpelNewString and freed by
 * takeScriptText, which turns a null pointer into an empty optional. Saving through a picker takes
 * two steps: chooseSaveTarget reserves a path with downloadPath and starts the picker, then
 * takeSaveTarget is asked until it has an answer.
 */
#include "adapters/web/WebFiles.h"

#include <emscripten.h>
#include <sys/stat.h>

#include <cstdlib>

#include "adapters/web/WebText.h"

// clang-format off
EM_JS(void, jsPassed, (), { ChirpelStore.passed(); });
EM_JS(int, jsHasSavePicker, (), { return ChirpelStore.hasSavePicker() ? 1 : 0; });
EM_JS(void, jsChooseTarget, (const char* path, const char* accept), {
  ChirpelStore.chooseTarget(UTF8ToString(path), UTF8ToString(accept));
});
// The path the picker's file is saved from, "" for a cancel, or a null pointer before it answers.
EM_JS(char*, jsTakeTarget, (), {
  const text = ChirpelStore.takeTarget();
  if (text === null) return 0;
  return chirpelNewString(text);
});
EM_JS(void, jsPickFile, (const char* accept), { ChirpelStore.pick(UTF8ToString(accept)); });
EM_JS(char*, jsDownloads, (), {
  const text = ChirpelStore.downloads;
  return chirpelNewString(text);
});
// The paths arrive as one text with a newline after each, so the split leaves an empty last piece,
// which the filter drops.
EM_JS(void, jsOfferZip, (const char* name, const char* paths), {
  ChirpelStore.offerZip(UTF8ToString(name), UTF8ToString(paths).split('\n').filter((p) => p));
});
EM_JS(char*, jsPageAddress, (), {
  const text = location.origin + location.pathname + location.search;
  return chirpelNewString(text);
});
EM_JS(char*, jsTakeLink, (), {
  const text = ChirpelStore.takeLink();
  return chirpelNewString(text);
});
// clang-format on

namespace chirpel {

namespace {

std::string_view lastPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "Sound sets (*.bsfset)|*.bsfset": the patterns, as a picker's extensions (".bsfset").
std::string extensionsOf(std::string_view filter) {
  std::string accept;
  for (std::size_t at = filter.find("*."); at != std::string_view::npos;
       at = filter.find("*.", at + 1)) {
    const std::size_t end = filter.find_first_of(";|) ", at);
    // Starts after the star and keeps the dot: in "*.bsf;*.wav" the first pattern runs from 1 up
    // to the semicolon at 5, giving ".bsf", and the second, with no end mark, takes the rest,
    // giving ".wav".
    const std::string_view pattern = filter.substr(
        at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
    if (accept.find(pattern) != std::string::npos) continue;
    if (!accept.empty()) accept += ',';
    accept += pattern;
  }
  return accept;
}

}  // namespace

void pickFile(std::string_view filter) {
  jsPickFile(extensionsOf(filter).c_str());
}

bool hasSavePicker() {
  return jsHasSavePicker() != 0;
}

void chooseSaveTarget(std::string_view defaultName, std::string_view filter) {
  // The numbered folder is made before the picker answers, so a cancelled save uses up a number
  // too.
  jsChooseTarget(downloadPath(defaultName).c_str(), extensionsOf(filter).c_str());
}

std::optional<std::string> takeSaveTarget() {
  return takeScriptText(jsTakeTarget());
}

std::string downloadPath(std::string_view defaultName) {
  static int made = 0;
  const std::string downloads = takeScriptText(jsDownloads()).value_or(std::string());
  ::mkdir(downloads.c_str(), 0777);
  // The count goes up with each call: saving "boom.wav" twice gives "1/boom.wav" and then
  // "2/boom.wav" beneath the downloads folder.
  const std::string folder = downloads + "/" + std::to_string(++made);
  ::mkdir(folder.c_str(), 0777);
  std::string name(lastPart(defaultName));
  // An empty name, or one ending in a slash, would leave a path that names the folder itself.
  if (name.empty()) name = "sound";
  return folder + "/" + name;
}

void offerExport(const SetExportResult& result) {
  std::string paths;
  std::string_view folder;
  for (const SetExportResult::File& file : result.files) {
    // Failed and removed outputs are left out of the zip.
    if (file.state == OutputState::kFailed || file.state == OutputState::kRemoved) continue;
    paths += file.path;
    paths += '\n';
    // The first file kept decides the folder: "/out/boom/a.wav" gives "/out/boom", and so
    // "boom.zip". The view points into result, which outlives this call.
    if (folder.empty()) folder = std::string_view(file.path).substr(0, file.path.rfind('/'));
  }
  // With no file to pack, no zip is offered.
  if (paths.empty()) return;
  std::string name(lastPart(folder));
  if (name.empty()) name = "export";
  jsOfferZip((name + ".zip").c_str(), paths.c_str());
}

void filesPassed() {
  jsPassed();
}

std::string pageAddress() {
  return takeScriptText(jsPageAddress()).value_or(std::string());
}

std::string takeLink() {
  return takeScriptText(jsTakeLink()).value_or(std::string());
}

}  // namespace chirpel
