// The program in a browser page: the same application as the desktop's, handed the web adapters.
// A page may not block, so instead of the desktop's loop the browser calls a pass on animation
// frames: it drains what the user did since the last one and moves the playhead.

#include <emscripten.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "adapters/web/WebClipboard.h"
#include "adapters/web/WebClock.h"
#include "adapters/web/WebDialogs.h"
#include "adapters/web/WebFiles.h"
#include "adapters/web/WebSoundOutput.h"
#include "adapters/web/WebToolkit.h"
#include "io/HistoryFile.h"
#include "io/SetStateFile.h"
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
  // In the state folder that the page keeps in IndexedDB (web-store.js), loaded before main.
  chirpel::HistoryFile history{chirpel::historyFilePath()};
  chirpel::SetStateFolder states{chirpel::setStateFolderBeside(history.path())};
  chirpel::Application application{{toolkit, sound, clipboard, clock, dialogs, &history, &states,
                                    chirpel::pageAddress(), &chirpel::offerExport}};
};

std::optional<Page> page;

// Frames of passes after the last event or sound: what a pass starts (a render, a length for the
// Sounds table, a status line) is shown within them, and an idle page then costs nothing.
constexpr int kSettleFrames = 30;
int settling = kSettleFrames;

void pass() {
  // A link pasted into the address bar of the open page comes in as a change of its fragment.
  const std::string link = chirpel::takeLink();
  if (page->toolkit.eventPending() || page->sound.playing() || !link.empty())
    settling = kSettleFrames;
  else if (settling == 0)
    return;
  else
    --settling;
  if (!link.empty()) page->application.openLink(link);
  const bool open = page->application.runPass();
  // What the pass saved, and its changes to the kept state, go out before the next frame.
  chirpel::filesPassed();
  if (open) return;
  emscripten_cancel_main_loop();
  page->toolkit.showEnded();
}

}  // namespace

int main() {
  ::setenv("XDG_STATE_HOME", std::string(chirpel::kWebStateHome).c_str(), 1);
  page.emplace();
  for (const chirpel::Control& control : chirpel::kControls) {
    if (control.action != chirpel::Action::kFromClipboard) continue;
    page->toolkit.readsClipboard(control.number);
    page->toolkit.readsClipboard(control.command);
  }
  page->application.start();
  // The link the page was opened with: as Load, a step after the first sound.
  page->application.openLink(chirpel::takeLink());
  emscripten_set_main_loop(pass, 0, false);
  return 0;
}
