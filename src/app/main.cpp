// The desktop program: Qt for the window, the dialogs, the clipboard and time, handed to the
// application.

#include <QApplication>

#include "platform/headless/SilentSoundOutput.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/QtToolkit.h"
#include "platform/qt/SystemClock.h"
#include "ui/Application.h"

int main(int argc, char* argv[]) {
  QApplication qtApplication(argc, argv);
  chirpel::QtToolkit toolkit;
  chirpel::SilentSoundOutput sound;
  chirpel::QtClipboard clipboard;
  chirpel::SystemClock clock;
  chirpel::QtDialogs dialogs(toolkit.window());
  chirpel::Application application({toolkit, sound, clipboard, clock, dialogs});
  return application.run();
}
