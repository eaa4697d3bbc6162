/*
 * Builds a shell completion script as text from a CLI11 App. completionScript first copies the app
 * into a tree of Node values, then passes the tree to the bash, zsh or fish writer, which appends
 * the script to a string line by line. The generated scripts share one scheme: a walk over the
 * words before the cursor sets the shell variable at to a command's path, and that path selects
 * what is offered. The walk and the selection both take their text from Node::path, so the two
 * have to stay in the same spelling.
 */
#include "cli/Completion.h"

#include <CLI/CLI.hpp>
#include <array>
#include <initializer_list>
#include <vector>

namespace chirpel {

namespace {

struct ShellInfo {
  CompletionShell shell;
  std::string_view name;
};
// Both name functions below read this table, and its order is the order in which the names are
// listed. A further shell needs a row here and a case in completionScript.
constexpr auto kShells = std::to_array<ShellInfo>({
    {CompletionShell::kBash, "bash"},
    {CompletionShell::kZsh, "zsh"},
    {CompletionShell::kFish, "fish"},
});

struct OptionWords {
  std::vector<std::string> names;  // "-o", "--output"
  // The first long name only, because this is the key that ValueWords is searched by.
  std::string longName;            // "--output", or empty
  std::string help;
  // Decides whether the word after the option is completed as its value or as an ordinary word.
  bool takesValue = false;
};

// A command, or the program itself (path empty): the words that lead to it, its commands and its
// options.
struct Node {
  // Unique in the tree, unlike name, which may recur under different parents; the scripts compare
  // at with it.
  std::string path;  // "set list"
  std::string name;  // "list"
  std::string summary;
  // A vector of the type still being defined, which the standard library allows since C++17.
  std::vector<Node> commands;
  std::vector<OptionWords> options;
};

// Copies one app and, by recursion, its commands. The caller supplies the path because an app's
// own name does not tell where it sits.
Node nodeOf(const CLI::App& app, const std::string& path) {
  Node node;
  node.path = path;
  node.name = app.get_name();
  node.summary = app.get_description();
  for (const CLI::Option* option : app.get_options()) {
    // Positional arguments have no dashed name that could be offered.
    if (option->get_positional()) continue;
    OptionWords words;
    for (const std::string& s : option->get_snames()) words.names.push_back("-" + s);
    for (const std::string& l : option->get_lnames()) words.names.push_back("--" + l);
    if (!option->get_lnames().empty()) words.longName = "--" + option->get_lnames().front();
    words.help = option->get_description();
    // A plain flag expects no items, so its maximum is 0 and the word after it is not treated as a
    // value.
    words.takesValue = option->get_items_expected_max() > 0;
    node.options.push_back(std::move(words));
  }
  // Hidden commands (an empty group) are not offered.
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->get_group().empty()) continue;
    const std::string name = command->get_name();
    // The program's own name never enters a path: from the empty root path come "set" and then
    // "set list".
    node.commands.push_back(nodeOf(*command, path.empty() ? name : path + " " + name));
  }
  return node;
}

// Appends the pieces and a line end.
void put(std::string& out, std::initializer_list<std::string_view> pieces) {
  // The views may point into temporaries such as the result of quoted; those live until the
  // caller's statement ends, so they must be used here and not stored.
  for (const std::string_view piece : pieces) out += piece;
  out += '\n';
}

// Visits a node before its commands, depth first, so the root's branch comes first in the scripts.
template <typename Visit>
void forEach(const Node& node, const Visit& visit) {
  visit(node);
  for (const Node& command : node.commands) forEach(command, visit);
}

// 'text' for a POSIX shell or fish: a quote inside ends the string, is escaped, and starts another.
std::string quoted(std::string_view text, bool fish) {
  // Inside single quotes a POSIX shell takes a backslash literally, while fish reads it as an
  // escape, so only fish needs it doubled.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += fish ? "\\'" : "'\\''";
    else if (fish && c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The short and long names of the options in one flat list; withValue keeps only the options that
// take a value.
std::vector<std::string> optionNames(const Node& node, bool withValue) {
  std::vector<std::string> names;
  for (const OptionWords& option : node.options)
    if (!withValue || option.takesValue)
      names.insert(names.end(), option.names.begin(), option.names.end());
  return names;
}

std::vector<std::string> commandNamesOf(const Node& node) {
  std::vector<std::string> names;
  for (const Node& command : node.commands) names.push_back(command.name);
  return names;
}

// The words of an option's value that has a fixed list, by every one of its names.
std::vector<std::pair<std::string, std::string>> valueLists(const Node& node,
                                                            const ValueWords& values) {
  // Each pair holds an option's names joined by spaces and its words, such as "-f --format" with
  // "wav flac ogg". A flag is left out even if the map has an entry for it.
  std::vector<std::pair<std::string, std::string>> lists;
  for (const OptionWords& option : node.options) {
    const auto found = values.find(option.longName);
    if (option.takesValue && found != values.end())
      lists.emplace_back(joined(option.names), found->second);
  }
  return lists;
}

// The case that walks the words typed so far from the program down to the command they name; a
// word that is no command of where the walk stands (an option, its value, a file) leaves it there.
void writeWalk(std::string& out, const Node& root, std::string_view variable,
               std::string_view indent, bool fish) {
  forEach(root, [&](const Node& node) {
    for (const Node& command : node.commands) {
      // The key joins where the walk stands and the next word. For "set list", ":set" moves at
      // from empty to "set", then "set:list" moves it to "set list". The colon keeps a word from
      // matching under the wrong parent.
      const std::string key = node.path + ":" + command.name;
      if (fish) {
        put(out, {indent, "case ", quoted(key, true)});
        put(out, {indent, "    set ", variable, " ", quoted(command.path, true)});
      } else {
        put(out,
            {indent, quoted(key, false), ") ", variable, "=", quoted(command.path, false), " ;;"});
      }
    }
  });
}

std::string bashScript(const Node& root, const ValueWords& values) {
  std::string out;
  put(out, {"# bash completion for chirpel-cli, written by `chirpel-cli completion bash`."});
  put(out, {"_chirpel_cli() {"});
  put(out, {"  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}"});
  put(out, {"  local at='' i"});
  // Starts after the program's name and stops before COMP_CWORD, so the word still being typed
  // does not move the walk.
  put(out, {"  for ((i = 1; i < COMP_CWORD; i++)); do"});
  put(out, {"    case \"$at:${COMP_WORDS[i]}\" in"});
  writeWalk(out, root, "at", "      ", false);
  put(out, {"    esac"});
  put(out, {"  done"});
  put(out, {"  local commands='' options='' valued=''"});
  put(out, {"  case \"$at\" in"});
  forEach(root, [&](const Node& node) {
    put(out, {"    ", quoted(node.path, false), ")"});
    put(out, {"      commands=", quoted(joined(commandNamesOf(node)), false)});
    put(out, {"      options=", quoted(joined(optionNames(node, false)), false)});
    put(out, {"      valued=", quoted(joined(optionNames(node, true)), false)});
    const auto lists = valueLists(node, values);
    // The branches written here return at once, so an option with fixed words does not go on to
    // the file names that other valued options get.
    if (!lists.empty()) {
      put(out, {"      case \"$prev\" in"});
      for (const auto& [names, words] : lists) {
        std::string pattern = names;
        // Turns the joined names into a case pattern: "-f --format" becomes "-f|--format".
        for (char& c : pattern)
          if (c == ' ') c = '|';
        put(out, {"        ", pattern, ") COMPREPLY=($(compgen -W ", quoted(words, false),
                  " -- \"$cur\")); return ;;"});
      }
      put(out, {"      esac"});
    }
    put(out, {"      ;;"});
  });
  put(out, {"  esac"});
  // The spaces around both sides make this a whole-word test; without them "-o" would also be
  // found inside "--output". It comes before the dash test, so a value that begins with a dash is
  // still completed as a value.
  put(out, {"  if [[ \" $valued \" == *\" $prev \"* ]]; then"});
  put(out, {"    COMPREPLY=($(compgen -f -- \"$cur\"))"});
  put(out, {"  elif [[ $cur == -* ]]; then"});
  put(out, {"    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))"});
  put(out, {"  elif [[ -n $commands ]]; then"});
  put(out, {"    COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))"});
  put(out, {"  else"});
  put(out, {"    COMPREPLY=($(compgen -f -- \"$cur\"))"});
  put(out, {"  fi"});
  put(out, {"}"});
  put(out, {"complete -o filenames -F _chirpel_cli chirpel-cli"});
  return out;
}

// A function file for zsh's fpath: run once, it defines the function, which compinit then calls.
std::string zshScript(const Node& root, const ValueWords& values) {
  std::string out;
  put(out, {"#compdef chirpel-cli"});
  put(out, {"# zsh completion for chirpel-cli, written by `chirpel-cli completion zsh`."});
  put(out, {"_chirpel-cli() {"});
  put(out, {"  local at='' i"});
  // zsh counts words from 1 and the program is the first, hence the start at 2 where bash starts
  // at 1.
  put(out, {"  for ((i = 2; i < CURRENT; i++)); do"});
  put(out, {"    case \"$at:${words[i]}\" in"});
  writeWalk(out, root, "at", "      ", false);
  put(out, {"    esac"});
  put(out, {"  done"});
  put(out, {"  local prev=${words[CURRENT-1]}"});
  put(out, {"  local -a commands options valued"});
  put(out, {"  case \"$at\" in"});
  forEach(root, [&](const Node& node) {
    put(out, {"    ", quoted(node.path, false), ")"});
    std::string commands;
    for (const Node& command : node.commands) {
      // _describe takes the text before the colon as the word to insert and the rest as its
      // description.
      std::string entry = command.name + ":" + command.summary;
      commands += " " + quoted(entry, false);
    }
    put(out, {"      commands=(", commands, " )"});
    put(out, {"      options=(", joined(optionNames(node, false)), ")"});
    put(out, {"      valued=(", joined(optionNames(node, true)), ")"});
    const auto lists = valueLists(node, values);
    if (!lists.empty()) {
      put(out, {"      case \"$prev\" in"});
      for (const auto& [names, words] : lists) {
        std::string pattern = names;
        for (char& c : pattern)
          if (c == ' ') c = '|';
        // The words go in unquoted so that zsh passes them to compadd as separate candidates; they
        // must therefore hold no characters special to the shell.
        put(out, {"        ", pattern, ") compadd -- ", words, "; return ;;"});
      }
      put(out, {"      esac"});
    }
    put(out, {"      ;;"});
  });
  put(out, {"  esac"});
  // The subscript flags search for an exact element and give its index, or 0 when there is none,
  // which makes the test false.
  put(out, {"  if (( ${valued[(Ie)$prev]} )); then"});
  put(out, {"    _files"});
  put(out, {"  elif [[ ${words[CURRENT]} == -* ]]; then"});
  put(out, {"    compadd -- $options"});
  put(out, {"  elif (( ${#commands} )); then"});
  put(out, {"    _describe command commands"});
  put(out, {"  else"});
  put(out, {"    _files"});
  put(out, {"  fi"});
  put(out, {"}"});
  // The first completion runs the file itself, so this call is what makes that first attempt
  // produce matches.
  put(out, {"_chirpel-cli \"$@\""});
  return out;
}

// Unlike the other two, fish gets no single function that picks the candidates: each command and
// option is a complete line of its own, guarded by a condition that calls __chirpel_cli_at.
std::string fishScript(const Node& root, const ValueWords& values) {
  std::string out;
  put(out, {"# fish completion for chirpel-cli, written by `chirpel-cli completion fish`."});
  put(out, {"# Whether the words typed so far lead to the command $argv[1] ('' for none yet)."});
  put(out, {"function __chirpel_cli_at"});
  put(out, {"    set -l at ''"});
  // The tokens before the cursor, without the program's name.
  put(out, {"    for word in (commandline -opc)[2..-1]"});
  put(out, {"        switch \"$at:$word\""});
  writeWalk(out, root, "at", "            ", true);
  put(out, {"        end"});
  put(out, {"    end"});
  put(out, {"    test \"$at\" = \"$argv[1]\""});
  put(out, {"end"});
  // Turns file names off for the program as a whole; options that take a file turn them on again
  // with -F below.
  put(out, {"complete -c chirpel-cli -f"});
  forEach(root, [&](const Node& node) {
    // Quoted twice, because fish evaluates the condition as a command later: the inner quotes keep
    // "set list" one argument, and the outer ones keep the whole condition one argument of -n.
    const std::string condition =
        " -n " + quoted("__chirpel_cli_at " + quoted(node.path, true), true);
    for (const Node& command : node.commands)
      put(out, {"complete -c chirpel-cli", condition, " -a ", quoted(command.name, true), " -d ",
                quoted(command.summary, true)});
    for (const OptionWords& option : node.options) {
      std::string line = "complete -c chirpel-cli" + condition;
      // Two characters mean a dash and one letter, so "-o" becomes "-s o" and "--output" becomes
      // "-l output"; fish wants the names without dashes.
      for (const std::string& name : option.names)
        line += name.size() == 2 ? " -s " + name.substr(1) : " -l " + name.substr(2);
      if (option.takesValue) {
        const auto found = values.find(option.longName);
        // -x demands a value and excludes files, leaving just the listed words; -r -F demands a
        // value and offers files.
        line += found != values.end() ? " -x -a " + quoted(found->second, true) : " -r -F";
      }
      line += " -d " + quoted(option.help, true);
      put(out, {line});
    }
  });
  return out;
}

}  // namespace

// The match is exact, so "Bash" or an empty name gives nullopt.
std::optional<CompletionShell> completionShellNamed(std::string_view name) {
  for (const ShellInfo& info : kShells)
    if (info.name == name) return info.shell;
  return std::nullopt;
}

std::string completionShellNames() {
  std::string names;
  for (const ShellInfo& info : kShells) {
    if (!names.empty()) names += ' ';
    names += info.name;
  }
  return names;
}

std::string completionScript(const CLI::App& app, CompletionShell shell, const ValueWords& values) {
  // The empty path marks the program itself and equals the value at starts with in the scripts, so
  // the root's entries apply until a command is typed.
  const Node root = nodeOf(app, "");
  switch (shell) {
    case CompletionShell::kBash:
      return bashScript(root, values);
    case CompletionShell::kZsh:
      return zshScript(root, values);
    case CompletionShell::kFish:
      return fishScript(root, values);
  }
  // Reached only for a value outside the enumerators; the result is then an empty script.
  return {};
}

}  // namespace chirpel
