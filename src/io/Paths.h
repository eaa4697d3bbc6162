#pragma once
// Paths taken apart as text, the one place that says what a path's name, folder and extension
// are. Nothing here looks at the disk, except where a name says "absolute" (the current folder).

#include <string>
#include <string_view>

namespace chirpel {

// The name after the last "/": "b.bsf" for "a/b.bsf", the path itself for a bare name, and ""
// for a path ending in "/".
std::string fileName(std::string_view path);

// The folder a file is in, for opening it: "." for a bare name, "/" for a name at the root.
std::string folderOf(std::string_view path);

// What stands before the file's name, its "/" included: "a/" for "a/b.bsf", "" for a bare name.
// A path of the set's folder written before a name it holds keeps the user's own spelling.
std::string_view folderPrefix(std::string_view path);

// The file's name without its extension, trailing "/" ignored: "coin" for "sfx/coin.wav/".
std::string fileStem(std::string_view path);

// The text after the name's last ".", unless a "/" or "\" follows it; otherwise "".
std::string fileExtension(std::string_view path);

// Whether the extension is ext, in any case ("GAME.BSFSET" has the extension "bsfset"). ext is
// written in lower case.
bool hasExtension(std::string_view path, std::string_view ext);

// The path as seen from the root, "." and ".." resolved as text; the path itself when the
// current folder cannot be had, and "" for "".
std::string absolutePath(std::string_view path);

// The absolute folder of a file: where the file dialogs open next.
std::string absoluteFolderOf(std::string_view path);

}  // namespace chirpel
