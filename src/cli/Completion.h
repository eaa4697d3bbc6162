#pragma once
// Shell completion for chirpel-cli, written from the parser itself: every command, and every
// option of each, comes from the CLI11 App that parses the command line, so the scripts cannot
// fall behind it. `chirpel-cli completion bash|zsh|fish` prints one; the build installs all three.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace chirpel {

enum class CompletionShell { kBash, kZsh, kFish };

// "bash", "zsh" or "fish"; nothing for any other name.
std::optional<CompletionShell> completionShellNamed(std::string_view name);
// "bash zsh fish".
std::string completionShellNames();

// The words an option's value is completed from, by the option's long name ("--format" to
// "wav flac ogg"); an option with none completes file names.
using ValueWords = std::map<std::string, std::string, std::less<>>;

// The shell's completion script for the program app parses.
std::string completionScript(const CLI::App& app, CompletionShell shell, const ValueWords& values);

}  // namespace chirpel
