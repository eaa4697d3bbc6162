// The desktop program: Qt for the window, the dialogs, the clipboard and time, SDL for the sound,
// handed to the application.

#include <QApplication>
#include <optional>

#include "io/HistoryFile.h"
#include "platform/SystemClock.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/QtToolkit.h"
#include "platform/sdl/SdlSoundOutput.h"
#include "ui/Application.h"

int main(int argc, char* argv[]) {
  // The sound output starts before the window opens and is released before the window closes.
  std::optional<chirpel::SdlSoundOutput> sound;
  sound.emplace();
  QApplication qtApplication(argc, argv);
  chirpel::QtToolkit toolkit;
  chirpel::QtClipboard clipboard;
  chirpel::SystemClock clock;
  chirpel::QtDialogs dialogs(toolkit.window());
  chirpel::HistoryFile history(chirpel::historyFilePath());
  chirpel::Application application({toolkit, *sound, clipboard, clock, dialogs, &history});
  const int status = application.run();
  sound.reset();
  return status;
}
