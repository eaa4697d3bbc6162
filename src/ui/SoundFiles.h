#pragma once
// Load, Save and Save Wav: the file dialogs, the extension rule, the overwrite question, and a
// message whenever a file could not be read or written, so that a failure never passes for success.

#include <optional>
#include <string>
#include <string_view>

#include "io/Files.h"
#include "platform/Dialogs.h"
#include "platform/SoundOutput.h"
#include "synth/RandomSource.h"
#include "synth/SoundParams.h"
#include "ui/RenderSound.h"

namespace chirpel {

inline constexpr std::string_view kSoundTypeName = "Brindlecove Sound FX";
inline constexpr std::string_view kSoundExtension = "bsf";
inline constexpr std::string_view kWaveTypeName = "Wave Sound";
inline constexpr std::string_view kWaveExtension = "wav";
// FLAC and Ogg files that an export wrote carry their sound's code, so Load takes them too.
inline constexpr std::string_view kTaggedAudioTypeName = "Audio with a sound code";

// Whether path names a FLAC or Ogg file (by its extension), which Load reads the code tag of.
bool isTaggedAudioPath(std::string_view path);
// Title of the box that reports a file that could not be read or written.
inline constexpr std::string_view kFileErrorTitle = "Chirpel FX Generator";

// path, with "." + ext appended unless it already ends in exactly that extension.
std::string withExtension(std::string path, std::string_view ext);

// The save dialog loop: appends "." + ext unless the path already ends in exactly that extension,
// and asks before it replaces an existing file (a folder counts as existing); No reopens the
// dialog with the path the user typed. The first dialog suggests suggestion, a name or a path
// (see Dialogs). Empty when the user cancelled, or when the dialog answers later
// (Dialogs::savesFilesLater).
std::string askSaveFileName(Dialogs& dialogs, std::string_view title, std::string_view typeName,
                            std::string_view ext, std::string_view suggestion = {});

struct LoadedFile {
  bool loaded = false;
  std::string path;         // the file read, or the one that could not be
  bool wellFormed = false;  // its text is exactly a sound code, with at most one line break
  bool cancelled = false;   // the dialog was cancelled: no file was chosen

  explicit operator bool() const { return loaded; }
};

// Asks for a sound file, in folder when one is given, and reads its first line. Only when a file
// was actually read does it replace currentSoundCode with that line and params with what it
// decodes to, and return a true result; a cancelled dialog or an unreadable file leaves both
// exactly as they were.
LoadedFile loadSoundFile(Dialogs& dialogs, SoundParams& params, std::string& currentSoundCode,
                         std::string_view folder = {});

// The same for a path already chosen (given at start, or dropped on the window): ".bsf" is
// appended when missing, and a file that cannot be read is reported in the same box. A FLAC or
// Ogg file gives the code in its COMMENT tag; one without is reported as carrying none.
LoadedFile loadSoundFileAt(Dialogs& dialogs, std::string path, SoundParams& params,
                           std::string& currentSoundCode);

// Writes the code to path (".bsf" appended when missing); nothing for an empty path. The path
// written, or empty when nothing was.
std::string saveSoundFile(Dialogs& dialogs, const std::string& path,
                          const std::string& currentSoundCode);

// What Save Wav did: the path written (empty when nothing was) and, when it rendered, the sound
// now in the slot.
struct WrittenWave {
  std::string path;
  std::optional<RenderedSound> sound;
};

// Renders the record into path through the given slot, which then holds the new rendering at full
// volume.
WrittenWave writeWaveFile(Dialogs& dialogs, const std::string& path, const SoundParams& params,
                          int soundSlot, RandomSource& random, SoundOutput& output);

// Asks for a .wav name, then writeWaveFile; the path written, or empty when nothing was.
std::string saveWaveFile(Dialogs& dialogs, const SoundParams& params, int soundSlot,
                         RandomSource& random, SoundOutput& output);

}  // namespace chirpel
