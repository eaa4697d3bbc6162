#pragma once
// The page's files as the program sees them (the browser's half is web-store.js): a file chosen in
// the browser's picker arrives as a drop of that file on the window, a file saved into
// downloadPath is offered as a download, a finished export as one zip, and a link's fragment is
// handed over once.

#include <optional>
#include <string>
#include <string_view>

#include "engine/SetExport.h"

namespace chirpel {

// Where the page's state folder is: the program's $XDG_STATE_HOME, loaded before it starts.
inline constexpr std::string_view kWebStateHome = "/state";

// Opens the browser's file picker for the patterns of a file dialog's filter ("...|*.bsf"); the
// file chosen, if any, is dropped on the window later.
void pickFile(std::string_view filter);

// A new path for a file named as defaultName ends ("boom.wav" of "/dropped/boom.wav"), in a
// folder of its own beneath the downloads folder, so that no earlier download stands in its way.
std::string downloadPath(std::string_view defaultName);

// Whether the browser has a save picker (File System Access).
bool hasSavePicker();
// Starts the save picker, suggesting the name defaultName ends in, for the filter's patterns.
void chooseSaveTarget(std::string_view defaultName, std::string_view filter);
// The picker's answer, once it has come: a downloadPath whose file is written to the file picked
// after each pass that saves it (later saves to the path go there too), or empty for Cancel.
// Nothing while it has not answered.
std::optional<std::string> takeSaveTarget();

// The export's files, those written and those found unchanged, as one zip named after its folder.
void offerExport(const SetExportResult& result);

// After each pass: the state folder's changes go to IndexedDB, and the files saved are offered.
void filesPassed();

// The page's address up to its "#".
std::string pageAddress();
// The link's fragment ("#..."), once: it is taken out of the address bar, so that a reload does
// not open it again. Empty when there is none.
std::string takeLink();

}  // namespace chirpel
