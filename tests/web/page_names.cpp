// What the window tells assistive technology, as the ui gives it on the in-memory toolkit: one
// line per control in creation order, "NUMBER<TAB>VISIBLE<TAB>NAME". The page
// tests compare the browser's accessibility tree with it.

#include <cstdio>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/MemoryToolkit.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "ui/Application.h"

int main() {
  chirpel::MemoryToolkit toolkit;
  chirpel::RecordingSoundOutput sound;
  chirpel::MemoryClipboard clipboard;
  chirpel::ManualClock clock;
  chirpel::ScriptedDialogs dialogs;
  // As the page makes it: with the page's address, so with Copy link.
  chirpel::Application application(
      {toolkit, sound, clipboard, clock, dialogs, nullptr, nullptr, "https://example.org/"});
  application.start();
  application.runPass();
  for (const int control : toolkit.creationOrder())
    std::printf("%d\t%d\t%s\n", control, toolkit.visible(control) ? 1 : 0,
                toolkit.accessibleName(control).c_str());
  return 0;
}
