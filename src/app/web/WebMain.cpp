// The program in a browser page: the same application as the desktop's, handed the web adapters.
// A page may not block, so instead of the desktop's loop the browser calls a pass on every
// animation frame: it drains what the user did since the last one and moves the playhead.

#include <emscripten.h>

#include <optional>

#include "adapters/web/WebClipboard.h"
#include "adapters/web/WebClock.h"
#include "adapters/web/WebDialogs.h"
#include "adapters/web/WebSoundOutput.h"
#include "adapters/web/WebToolkit.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace {

// The page keeps running after main returns, so everything lives as long as the page.
struct Page {
  chirpel::WebToolkit toolkit;
  chirpel::WebSoundOutput sound;
  chirpel::WebClipboard clipboard;
  chirpel::WebClock clock;
  chirpel::WebDialogs dialogs;
  chirpel::Application application{{toolkit, sound, clipboard, clock, dialogs}};
};

std::optional<Page> page;

void pass() {
  if (!page->application.runPass()) emscripten_cancel_main_loop();
}

}  // namespace

int main() {
  page.emplace();
  for (const chirpel::Control& control : chirpel::kControls) {
    if (control.action != chirpel::Action::kFromClipboard) continue;
    page->toolkit.readsClipboard(control.number);
    page->toolkit.readsClipboard(control.command);
  }
  page->application.start();
  emscripten_set_main_loop(pass, 0, false);
  return 0;
}
