// The desktop program: Qt for the window, the dialogs, the clipboard and time, SDL for the sound,
// handed to the application.

#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "adapters/qt/CloseOnSignals.h"
#include "adapters/qt/DisplayFailure.h"
#include "adapters/qt/QtClipboard.h"
#include "adapters/qt/QtDialogs.h"
#include "adapters/qt/QtToolkit.h"
#include "adapters/sdl/SdlSoundOutput.h"
#include "io/HistoryFile.h"
#include "io/SetStateFile.h"
#include "platform/CrashBacktrace.h"
#include "platform/SystemClock.h"
#include "synth/Render.h"
#include "ui/Application.h"

namespace {

constexpr const char* kUsage =
    "Usage: chirpel [FILE.bsf | SET.bsfset]\n"
    "Designs short retro sound effects for games. Starts with the sound of FILE.bsf, or with a\n"
    "random one; SET.bsfset opens in the Sounds tab beside it.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Qt's own options (such as -platform wayland) are taken as well. The edit history is kept in\n"
    "$XDG_STATE_HOME/chirpel/history, and each window's sound set with its unsaved changes in\n"
    "$XDG_STATE_HOME/chirpel/sound-sets/. See chirpel(1) for the keys.\n";

// A full or closed standard output is an error, not a silent success.
int printed(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  std::fprintf(stderr, "chirpel: cannot write standard output: %s\n", std::strerror(errno));
  return 1;
}

// --help and --version need no display, so they are answered before Qt starts.
std::optional<int> answerInfoOptions(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      return printed(kUsage);
    if (std::strcmp(argv[i], "--version") == 0)
      return printed(std::string("chirpel ") + CHIRPEL_VERSION + "\n");
  }
  return std::nullopt;
}

// What is left once Qt has taken its options: at most one file.
std::optional<std::string> fileToOpen(int argc, char* argv[]) {
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.size() > 1 && argument[0] == '-') {
      std::fprintf(stderr, "chirpel: unknown option '%s' (see --help)\n", argv[i]);
      return std::nullopt;
    }
    if (!file.empty()) {
      std::fputs("chirpel: give at most one FILE.bsf or SET.bsfset (see --help)\n", stderr);
      return std::nullopt;
    }
    file = argument;
  }
  return file;
}

}  // namespace

static_assert(chirpel::SdlSoundOutput::kDeviceRate == chirpel::kSampleRate,
              "the sound device plays at the rate the voice renders at");

int main(int argc, char* argv[]) {
  chirpel::printBacktraceOnFatalSignals();
  if (const std::optional<int> answered = answerInfoOptions(argc, argv)) return *answered;
  // Without a display the start ends here, in one line, before the sound output says anything.
  chirpel::DisplayFailure displayFailure;
  QApplication qtApplication(argc, argv);
  displayFailure.end();
  // The sound output starts before the window opens and is released before the window closes.
  std::optional<chirpel::SdlSoundOutput> sound;
  sound.emplace();
  // Built in at every size drawn, for the window managers that take the icon from the window.
  QIcon icon;
  for (const int size : {16, 32, 64})
    icon.addFile(QStringLiteral(":/window-icon/%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(icon);
  // The application id the desktop entry carries, so that a Wayland compositor can match them.
  QGuiApplication::setDesktopFileName("org.chirpel.FxGenerator");
  const std::optional<std::string> file = fileToOpen(argc, argv);
  if (!file) {
    sound.reset();
    return 2;
  }
  chirpel::QtToolkit toolkit;
  chirpel::QtClipboard clipboard;
  chirpel::SystemClock clock;
  chirpel::QtDialogs dialogs(toolkit.window());
  chirpel::HistoryFile history(chirpel::historyFilePath());
  chirpel::SetStateFolder setStates(chirpel::setStateFolderBeside(history.path()));
  chirpel::Application application(
      {toolkit, *sound, clipboard, clock, dialogs, &history, &setStates});
  const chirpel::CloseOnSignals closeOnSignals(toolkit);
  const int status = application.run(*file);
  sound.reset();
  return status;
}
