// chirpel-cli: renders and inspects sound codes from scripts and build pipelines, through the same
// render and save path as the window. This file only reads the command line; the commands are in
// Commands.cpp and the batch machinery in the chirpel_batch library.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/Commands.h"
#include "cli/Completion.h"
#include "cli/ExitStatus.h"
#include "cli/SetCommand.h"
#include "cli/Text.h"
#include "design/Locks.h"
#include "io/AudioExport.h"
#include "io/Files.h"
#include "io/Loudness.h"

namespace {

using namespace chirpel;

const CommandInfo& infoOf(std::string_view name) {
  return *std::find_if(kCommands.begin(), kCommands.end(),
                       [name](const CommandInfo& command) { return command.name == name; });
}

CLI::App* addCommand(CLI::App& app, std::string_view name) {
  const CommandInfo& info = infoOf(name);
  CLI::App* command = app.add_subcommand(std::string(name), std::string(info.summary));
  std::string footer =
      info.examples.find('\n') == std::string_view::npos ? "Example:\n" : "Examples:\n";
  footer += indentedExamples(info.examples);
  command->footer(footer);
  return command;
}

// FILE or --code, and --lenient; render takes several files.
struct SourceOptions {
  CodeSource source;
  std::string file;

  void addTo(CLI::App& command, bool several) {
    if (several)
      command.add_option("FILE", source.files, "sound files (.bsf), or - for standard input");
    else
      command.add_option("FILE", file, "a .bsf sound file, or - for standard input");
    command.add_option("--code", source.code, "a sound code given directly");
    command.add_flag("--lenient", source.lenient,
                     "read text that is not a well-formed sound code as the window's Load does");
  }

  const CodeSource& get() {
    if (!file.empty()) source.files = {file};
    return source;
  }
};

// Every numeric option, whichever command takes it. CLI11 alone would read "010" as octal, "0x10"
// as hex, and clamp a number past its type; these are read in decimal and refused past their
// range. Reals keep to digits too, so that no hex float, infinity or NaN gets in.
struct NumberOption {
  std::string_view name;
  std::string_view what;  // "'x' is not <what>"
  bool whole;
  bool kilo;  // a k after it means thousands: 48k
  std::optional<long long> min;
  std::optional<long long> max;
};

constexpr std::array<NumberOption, 8> kNumberOptions{{
    {"--seed", "a whole number", true, false, 0, std::numeric_limits<uint32_t>::max()},
    {"--count", "a whole number", true, false, 1, std::numeric_limits<long long>::max()},
    {"--jobs", "a whole number", true, false, 1, std::numeric_limits<long long>::max()},
    {"--rate", "a rate in hertz, such as 44100, 48000 or 48k", false, true, ExportFormat::kMinRate,
     ExportFormat::kMaxRate},
    {"--peak", "a number of dBFS, such as -6", false, false, std::nullopt, 0},
    {"--fade", "a number of milliseconds", false, false, 0, std::nullopt},
    {"--loudness", "a number of LUFS, such as -18", false, false, (long long)kMinTargetLufs,
     (long long)kMaxTargetLufs},
    {"--true-peak", "a number of dBTP, such as -1", false, false, (long long)kMinCeilingDbtp,
     (long long)kMaxCeilingDbtp},
}};

std::string rangeOf(const NumberOption& option) {
  if (!option.min) return "at most " + std::to_string(*option.max);
  if (!option.max) return "at least " + std::to_string(*option.min);
  return concat({std::to_string(*option.min), " to ", std::to_string(*option.max)});
}

bool allDigits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

enum class Kilo { kUnits, kNotANumber, kFraction };

// Kilohertz are worked out in digits, so that 22.05k is 22050 and no float's rounding.
Kilo kiloToUnits(std::string_view number, std::string& units) {
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  std::string fraction(point == std::string_view::npos ? "" : number.substr(point + 1));
  if (whole.empty() || whole.size() > 9 || !allDigits(whole) || !allDigits(fraction))
    return Kilo::kNotANumber;
  while (fraction.size() > 3 && fraction.back() == '0') fraction.pop_back();
  if (fraction.size() > 3) return Kilo::kFraction;
  fraction.resize(3, '0');
  units = concat({whole, fraction});
  return Kilo::kUnits;
}

// Checks text against its option and leaves it as the plain decimal that CLI11 then converts;
// returns the complaint, which CLI11 puts after the option's name.
std::string readNumber(const NumberOption& option, std::string& text) {
  const std::string shown = concat({"'", text, "'"});
  const std::string notANumber = concat({shown, " is not ", option.what});
  std::string number = text;
  if (option.kilo && !number.empty() && (number.back() == 'k' || number.back() == 'K')) {
    number.pop_back();
    const Kilo kilo = kiloToUnits(number, number);
    if (kilo == Kilo::kNotANumber) return notANumber;
    if (kilo == Kilo::kFraction) return concat({shown, " is not a whole number of hertz"});
  }
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  // from_chars reads decimal only, but also takes "inf" and "nan" as reals.
  if (number.empty() || number.find_first_not_of("0123456789.eE-") != std::string::npos)
    return notANumber;
  const std::string outOfRange = concat({shown, " is out of range (", rangeOf(option), ")"});
  // A long long for whole numbers, a double for the rest; both read and bounded alike.
  const auto read = [&](auto value) -> std::string {
    const char* last = number.data() + number.size();
    const auto [end, error] = std::from_chars(number.data(), last, value);
    if (end != last || (error != std::errc() && error != std::errc::result_out_of_range))
      return notANumber;
    using Number = decltype(value);
    if (error == std::errc::result_out_of_range || (option.min && value < Number(*option.min)) ||
        (option.max && value > Number(*option.max)))
      return outOfRange;
    // The whole number without its leading zeros, which CLI11 would read as octal.
    if constexpr (std::is_integral_v<Number>) number = std::to_string(value);
    text = number;
    return {};
  };
  return option.whole ? read(0LL) : read(0.0);
}

// Makes option read as its line of kNumberOptions says.
CLI::Option* numeric(CLI::Option* option) {
  const auto row = std::find_if(
      kNumberOptions.begin(), kNumberOptions.end(),
      [option](const NumberOption& number) { return number.name == option->get_name(); });
  if (row == kNumberOptions.end())
    throw std::logic_error("no number rule for " + option->get_name());
  return option->transform(
      CLI::Validator([row](std::string& text) { return readNumber(*row, text); }, ""));
}

// The help of --format, --rate and --bits, from the formats' table.
std::string formatHelp() {
  std::vector<std::string> names;
  for (const Container container : allContainers()) names.emplace_back(nameOf(container));
  return concat({inWords(names), " (default: the output's extension, else ",
                 nameOf(ExportFormat().container), ")"});
}

std::string rateHelp() {
  return concat({"sample rate in Hz (or kHz with a k: 48k), ",
                 std::to_string(ExportFormat::kMinRate), " to ",
                 std::to_string(ExportFormat::kMaxRate), " (default ",
                 std::to_string(ExportFormat().rate), ")"});
}

// "8, 16, 24 or 32f (float) bits per sample (default 16); FLAC takes no 32f, Ogg Vorbis none".
std::string bitsHelp() {
  const std::vector<SampleFormat> all = allSampleFormats();
  std::vector<std::string> names;
  for (const SampleFormat format : all)
    names.push_back(concat({nameOf(format), format == SampleFormat::kF32 ? " (float)" : ""}));
  const Container usual = ExportFormat().container;
  std::string text = concat(
      {inWords(names), " bits per sample (default ", nameOf(defaultSampleFormatOf(usual)), ")"});
  std::string_view separator = "; ";
  for (const Container container : allContainers()) {
    const std::vector<SampleFormat> stored = sampleFormatsOf(container);
    if (stored.size() == all.size()) continue;
    text += separator;
    separator = ", ";
    text += titleOf(container);
    if (stored.empty()) {
      text += " none";
      continue;
    }
    std::vector<std::string> missing;
    for (const SampleFormat format : all)
      if (std::find(stored.begin(), stored.end(), format) == stored.end())
        missing.emplace_back(nameOf(format));
    text += concat({" takes no ", inWords(missing)});
  }
  return text;
}

std::vector<CLI::Option*> addFormatOptions(CLI::App& command, FormatOptions& format) {
  return {
      command.add_option("--format", format.format, formatHelp())->type_name("NAME"),
      numeric(command.add_option("--rate", format.rate, rateHelp()))->type_name("HZ"),
      command.add_option("--bits", format.bits, bitsHelp())->type_name("BITS"),
      numeric(command.add_option("--peak", format.peakDbfs,
                                 "level of the loudest sample in dBFS, -96 to 0 (default: the "
                                 "window's; -6 for Ogg)"))
          ->type_name("DBFS"),
      numeric(command.add_option("--fade", format.fadeMs,
                                 "fade the last MS milliseconds out (default 0)"))
          ->type_name("MS"),
      numeric(command.add_option("--loudness", format.loudnessLufs,
                                 "scale every sound to this loudness (BS.1770, ungated over the "
                                 "whole sound), -70 to 0, in place of --peak; a set's "
                                 "#chirpel-export line may give one"))
          ->type_name("LUFS"),
      numeric(
          command.add_option(
              "--true-peak", format.truePeakDbtp,
              "with --loudness (or mutate --match): the true peak no sound is scaled past, -60 to "
              "0 (default -1); a sound it holds stays under the loudness"))
          ->type_name("DBTP"),
  };
}

std::vector<CLI::Option*> addBatchOptions(CLI::App& command, BatchOptions& batch) {
  return {
      numeric(command.add_option("--jobs", batch.jobs, "workers (default: every available CPU)"))
          ->type_name("N"),
      command.add_flag("-q,--quiet", batch.quiet,
                       "say nothing on success: no progress line, no summary; failures are "
                       "still reported"),
  };
}

// random, preset and mutate: how many, from which seed, and where to.
struct DrawCommandOptions {
  DrawOptions draw;

  void addTo(CLI::App& command) {
    numeric(command.add_option("--seed", draw.seed,
                               "seed of the random source (default: the millisecond tick count); "
                               "with -o, also every sound's noise seed"));
    numeric(command.add_option("--count", draw.count, "how many sounds (default 1)"));
    command.add_flag("--json", draw.json, "print each sound as a JSON object: its code and fields");
    CLI::Option* output = command.add_option(
        "-o,--output", draw.output,
        "folder to write each sound into, as NAME-SEED-INDEX.bsf and an audio file");
    for (CLI::Option* option : addFormatOptions(command, draw.format)) option->needs(output);
    for (CLI::Option* option : addBatchOptions(command, draw.batch)) option->needs(output);
  }
};

// The fields that random and mutate leave as they were: the union of every --lock list.
struct LockOptions {
  std::vector<std::string> lists;
  CLI::Option* option = nullptr;

  void addTo(CLI::App& command) {
    // One list per --lock, so that a FILE after it is not taken for another list.
    option = command
                 .add_option("--lock", lists,
                             "fields to keep, named as show prints them, comma-separated; may be "
                             "given more than once")
                 ->allow_extra_args(false)
                 ->type_name("FIELD[,FIELD...]");
  }

  bool parse(FieldLocks& locks) const {
    for (const std::string& list : lists) {
      const ParsedLocks parsed = parseFieldLocks(list);
      if (!parsed.locks) {
        std::cerr << "chirpel-cli: --lock: " << parsed.error << "\n";
        return false;
      }
      locks |= *parsed.locks;
    }
    return true;
  }
};

// Either only matters with --lock, so without one it is refused rather than silently ignored.
void addBaseOptions(CLI::App& command, BaseOptions& base, CLI::Option* lock) {
  CLI::Option* file = command.add_option(
      "--base", base.file, "a .bsf file (or - for standard input) the locked fields come from");
  CLI::Option* code =
      command.add_option("--base-code", base.code, "a sound code the locked fields come from");
  file->excludes(code)->needs(lock);
  code->needs(lock);
  command.add_flag("--lenient", base.lenient,
                   "read a base that is not a well-formed sound code as the window's Load does");
}

// The first word, when it is meant as a command: "help [COMMAND]" prints the help, any word that
// is no command is refused with the list of those there are.
std::optional<int> takeFirstWord(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return std::nullopt;
  const std::string_view word = argv[1];
  if (word == "help") {
    CLI::App* command = nullptr;
    if (argc > 2) {
      try {
        command = app.get_subcommand(argv[2]);
      } catch (const CLI::OptionNotFound&) {
        std::cerr << "chirpel-cli: unknown command '" << argv[2]
                  << "'; commands: " << commandNames() << "\n";
        return kExitUsage;
      }
    }
    return printStandardOutput(command ? command->help() : app.help());
  }
  const bool known =
      std::any_of(kCommands.begin(), kCommands.end(),
                  [word](const CommandInfo& command) { return command.name == word; });
  if (known) return std::nullopt;
  std::cerr << "chirpel-cli: unknown command '" << word << "'; commands: " << commandNames()
            << "\n";
  return kExitUsage;
}

// A word that looks like an option but is none of its command's, with the command's name (empty
// for the program's own options). CLI11 reports a missing subcommand or a missing -o before an
// unexpected argument, so "chirpel-cli --frobnicate" said that a subcommand is required.
struct UnknownOption {
  std::string word;
  std::string command;
};

std::optional<UnknownOption> findUnknownOption(CLI::App& app, int argc, char** argv) {
  CLI::App* scope = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    // "-" is standard input, and "-3" a negative number.
    const bool looksLikeOption =
        word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9') && word[1] != '.';
    if (!looksLikeOption) {
      // A command, or one of a command's own (set list).
      if (scope == &app || !scope->get_subcommands({}).empty()) {
        try {
          scope = scope->get_subcommand(std::string(word));
        } catch (const CLI::OptionNotFound&) {
          if (scope == &app) return std::nullopt;  // takeFirstWord names unknown commands
        }
      }
      continue;
    }
    const bool isLong = word[1] == '-';
    const std::size_t equals = word.find('=');
    const std::string name(isLong ? word.substr(0, equals) : word.substr(0, 2));
    const CLI::Option* option = scope->get_option_no_throw(name);
    if (!option) {
      // "set list", from the command down.
      std::string command;
      for (const CLI::App* at = scope; at != &app; at = at->get_parent())
        command = command.empty() ? at->get_name() : at->get_name() + " " + command;
      return UnknownOption{name, command};
    }
    // The option's value, when given as the next word, may start with '-' ("-o -", "--peak -3").
    const bool valueAttached = isLong ? equals != std::string_view::npos : word.size() > 2;
    // A flag expects no items (its type size is still 1).
    if (option->get_items_expected_max() > 0 && !valueAttached) ++i;
  }
  return std::nullopt;
}

// "completion SHELL": the shell's completion script, for the package to install. It is no command
// of the table, since nobody types it but a build.
int printCompletion(const CLI::App& app, int argc, char** argv) {
  const std::optional<CompletionShell> shell =
      argc == 3 ? completionShellNamed(argv[2]) : std::nullopt;
  if (!shell) {
    std::cerr << "chirpel-cli: usage: chirpel-cli completion SHELL, where SHELL is one of: "
              << completionShellNames() << "\n";
    return kExitUsage;
  }
  const ValueWords values{{"--format", containerNames()}, {"--bits", sampleFormatNames()}};
  return printStandardOutput(completionScript(app, *shell, values));
}

// One command of kCommands: build adds its options (and subcommands) to its CLI11 App, whose
// parse fills the object's fields; run then does the command with them.
class CommandLine {
 public:
  virtual ~CommandLine() = default;
  virtual void build(CLI::App& command) = 0;
  virtual int run() = 0;
};

class RenderLine final : public CommandLine {
 public:
  void build(CLI::App& render) override {
    source_.addTo(render, true);
    render
        .add_option("--codes", options_.codes,
                    "a file (or - for standard input) of codes, one per line, each optionally "
                    "followed by a tab and the output's base name; blank lines and # notes are "
                    "skipped. A sound set (.bsfset) must name every line, and its bad lines fail "
                    "the render unless --lenient skips them")
        ->type_name("FILE");
    output_ = render.add_option(
        "-o,--output", options_.output,
        "the file to write (- for standard output), or a folder (FOLDER/) for several inputs; a "
        "set's #chirpel-export line gives the folder when there is no -o");
    CLI::Option* update =
        render.add_flag("--update", options_.update,
                        "write only the outputs whose bytes change, leaving the others untouched, "
                        "and print how many were written, unchanged and failed");
    CLI::Option* watch =
        render.add_flag("--watch", options_.watch,
                        "with --codes FILE: keep running, and render again the sounds that change "
                        "whenever the file changes, printing each file written; ends on SIGINT or "
                        "SIGTERM");
    render
        .add_flag("--touch", options_.touch,
                  "with --update: set the modification time of the outputs left unchanged to "
                  "now, so that make sees every output newer than the list")
        ->needs(update)
        ->excludes(watch);
    render
        .add_flag("--prune", options_.prune,
                  "with --update and --codes FILE: remove the outputs this list wrote that no "
                  "line makes any more (a sound removed or renamed), if unchanged since")
        ->needs(update)
        ->excludes(watch);
    render.add_flag("--json", options_.json,
                    "print a JSON object per output: path, name, samples, rate, bits, peak (dBFS), "
                    "status (written, unchanged, failed with its error, or removed), loudness "
                    "(LUFS) and true_peak (dBTP) of what was written, and with a loudness match "
                    "held_by_peak");
    numeric(render.add_option("--seed", options_.seed,
                              "seed of the random source behind noise (default 1, so renders "
                              "repeat); every sound of a batch gets it, whatever its position"));
    addBatchOptions(render, options_.batch);
    addFormatOptions(render, options_.format);
  }

  int run() override {
    options_.source = source_.get();
    options_.outputGiven = output_->count() > 0;
    return runRender(options_);
  }

 private:
  RenderOptions options_;
  SourceOptions source_;
  CLI::Option* output_ = nullptr;
};

class ShowLine final : public CommandLine {
 public:
  void build(CLI::App& show) override {
    source_.addTo(show, false);
    show.add_flag("--json", json_, "print the fields as one JSON object");
  }
  int run() override { return runShow(source_.get(), json_); }

 private:
  SourceOptions source_;
  bool json_ = false;
};

class RandomLine final : public CommandLine {
 public:
  void build(CLI::App& random) override {
    options_.addTo(random);
    locks_.addTo(random);
    addBaseOptions(random, base_, locks_.option);
  }
  int run() override {
    FieldLocks locks;
    if (!locks_.parse(locks)) return kExitUsage;
    return runRandom(options_.draw, locks, base_);
  }

 private:
  DrawCommandOptions options_;
  LockOptions locks_;
  BaseOptions base_;
};

class PresetLine final : public CommandLine {
 public:
  void build(CLI::App& preset) override {
    preset.add_option("NAME", name_, concat({"one of: ", presetNames(), ", in any case"}))
        ->required();
    options_.addTo(preset);
  }
  int run() override { return runPreset(options_.draw, name_); }

 private:
  DrawCommandOptions options_;
  std::string name_;
};

class MutateLine final : public CommandLine {
 public:
  void build(CLI::App& mutate) override {
    source_.addTo(mutate, false);
    options_.addTo(mutate);
    locks_.addTo(mutate);
    mutate.add_flag("--match", options_.draw.matchInput,
                    "with -o: scale every variant to the loudness of the input sound, as it "
                    "would be written in the same format (--true-peak still holds)");
  }
  int run() override {
    FieldLocks locks;
    if (!locks_.parse(locks)) return kExitUsage;
    return runMutate(options_.draw, source_.get(), locks);
  }

 private:
  DrawCommandOptions options_;
  LockOptions locks_;
  SourceOptions source_;
};

class MeasureLine final : public CommandLine {
 public:
  void build(CLI::App& measure) override {
    measure.add_option("FILE", source_.files,
                       "audio files (WAV, FLAC, Ogg Vorbis), or sound files (.bsf, - for standard "
                       "input), which are rendered as render writes them");
    measure.add_option("--code", source_.code, "a sound code given directly");
    measure.add_flag("--lenient", source_.lenient,
                     "read a --code that is not a well-formed sound code as the window's Load "
                     "does");
    measure.add_flag("--json", json_,
                     "print a JSON object per input: path, samples, rate, channels, loudness "
                     "(LUFS) and true_peak (dBTP), null for silence");
    numeric(measure.add_option("--seed", seed_,
                               "noise seed a code is rendered with (default 1, as render's)"));
  }
  int run() override { return runMeasure(source_, json_, seed_); }

 private:
  CodeSource source_;
  bool json_ = false;
  uint32_t seed_ = kDefaultNoiseSeed;
};

class HistoryLine final : public CommandLine {
 public:
  void build(CLI::App& history) override {
    numeric(history.add_option("--count", count_, "how many of the newest to print (default all)"));
  }
  int run() override { return runHistory(count_); }

 private:
  std::optional<long long> count_;
};

class SetLine final : public CommandLine {
 public:
  void build(CLI::App& set) override {
    set.require_subcommand(1);
    list_ = set.add_subcommand("list", "print each sound of the set: name, tab, code");
    list_->add_option("FILE", options_.file, "the set (.bsfset)")->required();
    list_->add_flag("--json", options_.json, "print each sound as a JSON object: name and code");
    list_->add_flag("--lenient", options_.lenient, "report the set's bad lines without failing");
    add_ = set.add_subcommand("add", "add a sound at the end of the set (made when missing)");
    add_->add_option("FILE", options_.file, "the set (.bsfset)")->required();
    add_->add_option("NAME", options_.name, "the new sound's name")->required();
    add_->add_option("CODE", options_.code,
                     "its sound code, or - to read it from standard input's first line")
        ->required();
    remove_ = set.add_subcommand("remove", "remove a sound from the set");
    remove_->add_option("FILE", options_.file, "the set (.bsfset)")->required();
    remove_->add_option("NAME", options_.name, "the sound's name, in any case")->required();
    rename_ = set.add_subcommand("rename", "give a sound of the set another name");
    rename_->add_option("FILE", options_.file, "the set (.bsfset)")->required();
    rename_->add_option("OLD", options_.name, "the sound's name, in any case")->required();
    rename_->add_option("NEW", options_.newName, "its new name")->required();
  }

  int run() override {
    if (list_->parsed()) return runSetList(options_);
    if (add_->parsed()) return runSetAdd(options_);
    if (remove_->parsed()) return runSetRemove(options_);
    if (rename_->parsed()) return runSetRename(options_);
    return kExitUsage;
  }

 private:
  SetCommandOptions options_;
  CLI::App* list_ = nullptr;
  CLI::App* add_ = nullptr;
  CLI::App* remove_ = nullptr;
  CLI::App* rename_ = nullptr;
};

template <typename Line>
std::unique_ptr<CommandLine> makeLine() {
  return std::make_unique<Line>();
}

struct CommandMaker {
  std::string_view name;
  std::unique_ptr<CommandLine> (*make)();
};

// Each command of kCommands and its line, in the table's order.
constexpr std::array<CommandMaker, kCommands.size()> kCommandMakers{{
    {"render", makeLine<RenderLine>},
    {"show", makeLine<ShowLine>},
    {"random", makeLine<RandomLine>},
    {"preset", makeLine<PresetLine>},
    {"mutate", makeLine<MutateLine>},
    {"measure", makeLine<MeasureLine>},
    {"history", makeLine<HistoryLine>},
    {"set", makeLine<SetLine>},
}};

constexpr bool makersFollowTheTable() {
  for (std::size_t i = 0; i < kCommands.size(); ++i)
    if (kCommandMakers[i].name != kCommands[i].name) return false;
  return true;
}
static_assert(makersFollowTheTable(), "kCommandMakers must list kCommands' names in order");

// A command built into the program's App, with its parser.
struct BuiltCommand {
  CLI::App* app;
  std::unique_ptr<CommandLine> line;
};

// Which commands to build: building all of them is a fair part of a short run's time, and a run
// uses one at most. A first word that is a command builds that one; --version alone builds none;
// anything else (help, completion, --help, no word, a mistake) builds every command, so that what
// it shows or complains of is as it always was.
enum class Building { kOne, kNone, kEvery };

Building whatToBuild(int argc, char** argv) {
  if (argc < 2) return Building::kEvery;
  const std::string_view word = argv[1];
  if (argc == 2 && word == "--version") return Building::kNone;
  const bool command = std::any_of(kCommands.begin(), kCommands.end(),
                                   [word](const CommandInfo& info) { return info.name == word; });
  return command ? Building::kOne : Building::kEvery;
}

std::vector<BuiltCommand> buildCommands(CLI::App& app, int argc, char** argv) {
  const Building building = whatToBuild(argc, argv);
  std::vector<BuiltCommand> built;
  if (building == Building::kNone) return built;
  for (const CommandMaker& maker : kCommandMakers) {
    if (building == Building::kOne && maker.name != argv[1]) continue;
    BuiltCommand command{addCommand(app, maker.name), maker.make()};
    command.line->build(*command.app);
    built.push_back(std::move(command));
  }
  return built;
}

int runCommandLine(int argc, char** argv) {
  const std::string version = std::string("chirpel-cli ") + CHIRPEL_VERSION;
  // Printed as the parser prints it, without the parser: it reports --version by throwing, and
  // unwinding that took about 35 us of a run that does nothing else.
  if (whatToBuild(argc, argv) == Building::kNone) return printStandardOutput(version + "\n");
  CLI::App app{"Chirpel FX Generator command-line tool: render and inspect sound codes."};
  app.require_subcommand(1);
  app.set_version_flag("--version", version);
  app.footer(helpFooter());
  const std::vector<BuiltCommand> commands = buildCommands(app, argc, argv);

  if (argc >= 2 && std::string_view(argv[1]) == "completion")
    return printCompletion(app, argc, argv);
  if (std::optional<int> status = takeFirstWord(app, argc, argv)) return *status;
  if (const std::optional<UnknownOption> unknown = findUnknownOption(app, argc, argv)) {
    std::cerr << "chirpel-cli: unknown option '" << unknown->word << "'";
    if (!unknown->command.empty()) std::cerr << " for " << unknown->command;
    std::cerr << " (see chirpel-cli " << unknown->command << (unknown->command.empty() ? "" : " ")
              << "--help)\n";
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      // --help and --version: the text is written where a full output is seen and reported.
      std::ostringstream text;
      app.exit(e, text, std::cerr);
      return printStandardOutput(text.str());
    }
    // One line, so that a build log shows the whole complaint next to the command.
    std::cerr << "chirpel-cli: " << e.what() << " (see --help)\n";
    return kExitUsage;
  }
  for (const BuiltCommand& command : commands)
    if (command.app->parsed()) return command.line->run();
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef CHIRPEL_TEST_HOOKS
  // The test build only: a save killed between writing its temporary file and the rename, or
  // stopped there once (until SIGCONT), as a slow batch would hold its files.
  if (std::getenv("CHIRPEL_TEST_KILL_BEFORE_RENAME"))
    beforeRenameHook = [] { std::raise(SIGKILL); };
  // Saves by named temporaries alone, as on a file system without unnamed files.
  if (std::getenv("CHIRPEL_TEST_NAMED_TEMPORARIES")) savesWithoutUnnamedFiles = true;
  if (std::getenv("CHIRPEL_TEST_STOP_BEFORE_RENAME"))
    beforeRenameHook = [] {
      static std::atomic<bool> stopped{false};
      if (!stopped.exchange(true)) std::raise(SIGSTOP);
    };
#endif
  const int status = runCommandLine(argc, argv);
  // Every command has closed, synced and checked its files and joined its workers by now, and
  // printStandardOutput has flushed and checked what went to standard output. What exit would
  // still do, destroying statics and unmapping the render's buffers, only costs time in a tool
  // that builds run once per sound; the last buffered bytes are flushed and the process ends.
  std::fflush(nullptr);
  std::_Exit(status);
}
