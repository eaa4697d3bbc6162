/*
 * Moves one sound between the editor and the disk. Loading picks a reader by the path's extension
 * and hands back the code with the parameters it decodes to; saving writes either the bare code or
 * a rendered wave. The load dialog ends in loadSoundFileAt and the wave dialog in writeWaveFile,
 * so a path that is already known takes the same route without a dialog. On the save side an empty
 * path means that nothing was chosen, and the functions return without a message. A load sets the
 * caller's code and parameters only after its read has succeeded.
 */
#include "ui/SoundFiles.h"

#include "io/AudioExport.h"
#include "io/Files.h"
#include "io/SoundCode.h"
#include "synth/Render.h"
#include "ui/RenderSound.h"

namespace chirpel {

namespace {

// Reading stops here: a first line of any greater length decodes the same.
constexpr std::size_t kMaxLineRead = 1024;

// The result is a label and a pattern joined by a bar: "Wave Sound" and "wav" give "Wave Sound
// (*.wav)|*.wav".
std::string filterFor(std::string_view typeName, std::string_view ext) {
  return std::string(typeName) + " (*." + std::string(ext) + ")|*." + std::string(ext);
}

// The Load dialog's filters: sound files first, then the audio files that carry a code.
std::string loadFilter() {
  // Two lists grow side by side: names, parted by spaces, is for the reader, and patterns, parted
  // by semicolons, is for the dialog. No dot is put in after the star here, unlike in filterFor.
  std::string names, patterns;
  for (const Container container : allContainers()) {
    if (!carriesTags(container)) continue;
    for (const std::string_view extension : extensionsOf(container)) {
      if (!names.empty()) {
        names += ' ';
        patterns += ';';
      }
      names += '*';
      names += extension;
      patterns += '*';
      patterns += extension;
    }
  }
  std::string filter = filterFor(kSoundTypeName, kSoundExtension);
  filter += '|';
  filter += kTaggedAudioTypeName;
  filter += " (";
  filter += names;
  filter += ")|";
  filter += patterns;
  return filter;
}

// Declared ahead because loadSoundFileAt calls it, while its body stands in the second unnamed
// namespace below.
LoadedFile loadTaggedAudio(Dialogs& dialogs, std::string path, SoundParams& params,
                           std::string& currentSoundCode);

void reportFailure(Dialogs& dialogs, const char* verb, const std::string& path,
                   const std::string& reason) {
  dialogs.showError(kFileErrorTitle,
                    std::string("Could not ") + verb + " '" + path + "': " + reason + ".");
}

}  // namespace

std::string withExtension(std::string path, std::string_view ext) {
  // The extension is added, not exchanged: "laser.txt" with "bsf" becomes "laser.txt.bsf".
  if (fileExtension(path) != ext) {
    path += '.';
    path += ext;
  }
  return path;
}

std::string askSaveFileName(Dialogs& dialogs, std::string_view title, std::string_view typeName,
                            std::string_view ext, std::string_view suggestion) {
  const std::string filter = filterFor(typeName, ext);
  std::string shown(suggestion);
  for (;;) {
    const std::string typed = dialogs.showSaveFileDialog(title, shown, filter, 0);
    if (typed.empty()) return {};
    // The extension goes on before the existence check, so the question is about the file that
    // would be written: typing "zap" asks when "zap.wav" is there.
    std::string path = withExtension(typed, ext);
    if (!pathExists(path)) return path;
    if (dialogs.askYesNo("File exists",
                         "The file '" + path + "' already exists. Would you like to overwrite it?"))
      return path;
    // No: the user picks another name, most likely close to the one just typed.
    shown = typed;
  }
}

LoadedFile loadSoundFile(Dialogs& dialogs, SoundParams& params, std::string& currentSoundCode,
                         std::string_view folder) {
  std::string where(folder);
  if (!where.empty() && where.back() != '/') where += '/';
  std::string path =
      dialogs.showOpenFileDialog("Please choose file to load", where, loadFilter(), 0);
  if (path.empty()) {
    LoadedFile cancelled;
    // loaded stays false too, so a caller has to look at cancelled to tell this from a failure,
    // which was already reported.
    cancelled.cancelled = true;
    return cancelled;
  }
  return loadSoundFileAt(dialogs, std::move(path), params, currentSoundCode);
}

bool isTaggedAudioPath(std::string_view path) {
  const std::optional<Container> container = containerForPath(path);
  return container && carriesTags(*container);
}

LoadedFile loadSoundFileAt(Dialogs& dialogs, std::string path, SoundParams& params,
                           std::string& currentSoundCode) {
  if (isTaggedAudioPath(path))
    return loadTaggedAudio(dialogs, std::move(path), params, currentSoundCode);
  path = withExtension(std::move(path), kSoundExtension);
  const FirstLine first = readFirstLine(path, kMaxLineRead);
  if (!first.line) {
    reportFailure(dialogs, "load", path, first.reason);
    return {false, path};
  }
  currentSoundCode = *first.line;
  // Both outputs change only past the failure return above, so a file that cannot be read leaves
  // the current sound alone.
  params = decodeSoundCode(currentSoundCode);
  // A code and its line break are all a sound file holds; one byte past them is enough to tell.
  const std::optional<std::string> start = readFileStart(path, kSoundCodeLength + 3);
  // If this second read fails, only wellFormed comes out false; the load itself still counts.
  return {true, path, start && isWellFormedSoundCode(*start)};
}

namespace {

LoadedFile loadTaggedAudio(Dialogs& dialogs, std::string path, SoundParams& params,
                           std::string& currentSoundCode) {
  const ReadTags tags = readSoundTags(path);
  if (!tags.code) {
    // An empty error means that the file was read but held no code, so that reason is supplied
    // here.
    reportFailure(dialogs, "load", path,
                  tags.error.empty() ? "it carries no sound code" : tags.error);
    return {false, path};
  }
  currentSoundCode = *tags.code;
  params = decodeSoundCode(currentSoundCode);
  return {true, path, true};
}

}  // namespace

std::string saveSoundFile(Dialogs& dialogs, const std::string& path,
                          const std::string& currentSoundCode) {
  if (path.empty()) return {};
  const std::string target = withExtension(path, kSoundExtension);
  // Written to target, which is also what the caller gets back, as the extension may have been
  // added to path.
  const FileResult written = replaceFile(target, currentSoundCode);
  if (!written) {
    reportFailure(dialogs, "save", target, written.reason);
    return {};
  }
  return target;
}

std::string saveWaveFile(Dialogs& dialogs, const SoundParams& params, int soundSlot,
                         RandomSource& random, SoundOutput& output) {
  // A cancelled dialog gives an empty name, which writeWaveFile turns into an empty result.
  return writeWaveFile(dialogs,
                       askSaveFileName(dialogs, "Save Wave Sound", kWaveTypeName, kWaveExtension),
                       params, soundSlot, random, output)
      .path;
}

WrittenWave writeWaveFile(Dialogs& dialogs, const std::string& path, const SoundParams& params,
                          int soundSlot, RandomSource& random, SoundOutput& output) {
  if (path.empty()) return {};
  RenderedSound sound = renderSound(params, soundSlot, path, random, output);
  if (!sound.written) {
    reportFailure(dialogs, "save", path, sound.written.reason);
    // The sound is returned although the file failed, since the slot has changed all the same.
    return {{}, std::move(sound)};
  }
  return {path, std::move(sound)};
}

}  // namespace chirpel
