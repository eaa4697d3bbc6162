// chirpel-cli: renders and inspects sound codes from scripts and build pipelines, through the same
// render and save path as the window.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "design/Locks.h"
#include "io/Files.h"
#include "io/HistoryFile.h"
#include "io/SoundCode.h"
#include "platform/headless/SilentSoundOutput.h"
#include "synth/Render.h"
#include "ui/Windowless.h"

namespace {

using namespace chirpel;

constexpr int kExitUsage = 2;
constexpr int kExitIo = 1;

struct CodeSource {
  std::string file;
  std::string code;
  bool hasCode = false;

  void addTo(CLI::App& command) {
    command.add_option("FILE", file, "a .bsf sound file, or - for standard input");
    command.add_option("--code", code, "a sound code given directly")
        ->each([this](const std::string&) { hasCode = true; });
  }
};

// Standard input is read as a stream rather than reopened by name, so that a socket or a
// half-read file works too, and a code typed at a terminal ends with Enter.
bool readStandardInput(std::string& code) {
  std::string text;
  int c = 0;
  while (text.size() < kMaxDecodedText && (c = std::getchar()) != EOF && c != '\n') text += char(c);
  if (std::ferror(stdin)) return false;
  code = firstLineOf(text, kMaxDecodedText);
  return true;
}

// The first line of the file, as Load reads it; - is standard input.
bool readCodeFile(const std::string& file, std::string& code, int& exitCode) {
  if (file == "-") {
    if (readStandardInput(code)) return true;
    std::cerr << "chirpel-cli: cannot read standard input: " << std::strerror(errno) << "\n";
    exitCode = kExitIo;
    return false;
  }
  FirstLine first = readFirstLine(file, kMaxDecodedText);
  if (!first.line) {
    std::cerr << "chirpel-cli: " << first.error << "\n";
    exitCode = kExitIo;
    return false;
  }
  code = *first.line;
  return true;
}

// The sound code to work on: the first line of the file, or the given code.
bool readCode(const CodeSource& source, std::string& code, int& exitCode) {
  if (source.hasCode == !source.file.empty()) {
    std::cerr << "chirpel-cli: give either FILE or --code CODE\n";
    exitCode = kExitUsage;
    return false;
  }
  if (source.hasCode) {
    code = source.code;
    return true;
  }
  return readCodeFile(source.file, code, exitCode);
}

int runRender(const CodeSource& source, const std::string& output, uint32_t seed) {
  // An empty path would make the render write no file at all and still succeed.
  if (output.empty()) {
    std::cerr << "chirpel-cli: --output needs a file name\n";
    return kExitUsage;
  }
  std::string code;
  int exitCode = 0;
  if (!readCode(source, code, exitCode)) return exitCode;
  SoundParams params;
  PcgRandom random(seed);
  SilentSoundOutput sound;
  const FileResult written = renderSound(code, 0, output, params, random, sound);
  if (!written) {
    std::cerr << "chirpel-cli: " << written.error << "\n";
    return kExitIo;
  }
  return 0;
}

int runShow(const CodeSource& source) {
  std::string code;
  int exitCode = 0;
  if (!readCode(source, code, exitCode)) return exitCode;
  const SoundParams params = decodeSoundCode(code);
  std::printf("waveType %d\n", int(params.waveType));
  for (const FloatField& field : kFloatFields)
    std::printf("%s %.9g\n", field.name, double(params.*field.member));
  std::printf("superSample %d\n", int(params.superSample));
  std::printf("padByte %d\n", int(params.padByte));
  return 0;
}

// Options shared by the commands that make sounds by chance.
struct DrawOptions {
  std::optional<uint32_t> seed;
  int count = 1;

  void addTo(CLI::App& command) {
    command.add_option("--seed", seed,
                       "seed of the random source (default: the millisecond tick count)");
    command.add_option("--count", count, "how many sounds to print, one code per line (default 1)");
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

// Where the locked fields of random sounds come from; the default record when neither is given.
// Either only matters with --lock, so without one it is refused rather than silently ignored.
struct BaseSource {
  std::optional<std::string> file;
  std::optional<std::string> code;

  void addTo(CLI::App& command, CLI::Option* lock) {
    CLI::Option* fileOption = command.add_option(
        "--base", file, "a .bsf file (or - for standard input) the locked fields come from");
    CLI::Option* codeOption =
        command.add_option("--base-code", code, "a sound code the locked fields come from");
    fileOption->excludes(codeOption)->needs(lock);
    codeOption->needs(lock);
  }

  // Decoded as Load decodes; the controls' round trip is left to randomSounds.
  bool read(SoundParams& base, int& exitCode) const {
    std::string text;
    if (code)
      text = *code;
    else if (!file)
      return true;
    else if (!readCodeFile(*file, text, exitCode))
      return false;
    base = decodeSoundCode(text);
    return true;
  }
};

int printCodes(const std::vector<SoundParams>& sounds) {
  for (const SoundParams& sound : sounds) std::printf("%s\n", encodeSoundCode(sound).c_str());
  return std::fflush(stdout) == 0 ? 0 : kExitIo;
}

// Seeds once, then hands the source to make; every sound of the run continues that one sequence.
template <typename Make>
int runDraw(const DrawOptions& options, Make make) {
  if (options.count < 1) {
    std::cerr << "chirpel-cli: --count must be at least 1, not " << options.count << "\n";
    return kExitUsage;
  }
  PcgRandom random(options.seed ? *options.seed : tickCount());
  return printCodes(make(random, options.count));
}

std::string presetNames() {
  std::string names;
  for (const Preset& preset : kPresets)
    names += (names.empty() ? "" : " ") + std::string(preset.name);
  return names;
}

// The window's stored steps, newest first. A missing file is an empty history; bad lines are
// reported and skipped but still leave the good ones to print.
int runHistory(std::optional<int> count) {
  if (count && *count < 1) {
    std::cerr << "chirpel-cli: --count must be at least 1, not " << *count << "\n";
    return kExitUsage;
  }
  bool reported = false;
  HistoryFile file(historyFilePath(), [&reported](const std::string& line) {
    std::cerr << "chirpel-cli: " << line << "\n";
    reported = true;
  });
  const HistoryText history = file.load();
  // load reports at most one line: bad lines, or else a file that could not be read.
  if (reported && history.badLines == 0) return kExitIo;
  std::vector<SoundParams> newestFirst;
  for (auto step = history.steps.rbegin(); step != history.steps.rend(); ++step) {
    if (count && newestFirst.size() == std::size_t(*count)) break;
    newestFirst.push_back(step->params);
  }
  return printCodes(newestFirst);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Chirpel FX Generator command-line tool: render and inspect sound codes."};
  app.require_subcommand(1);

  CodeSource renderSource;
  std::string output;
  uint32_t renderSeed = 1;
  CLI::App* render = app.add_subcommand("render", "render a sound code to a .wav file");
  renderSource.addTo(*render);
  render->add_option("-o,--output", output, "the .wav file to write")->required();
  render->add_option("--seed", renderSeed,
                     "seed of the random source behind noise (default 1, so renders repeat)");

  CodeSource showSource;
  CLI::App* show = app.add_subcommand("show", "print the fields of a sound code, one per line");
  showSource.addTo(*show);

  DrawOptions randomOptions;
  LockOptions randomLocks;
  BaseSource randomBase;
  CLI::App* random = app.add_subcommand("random", "print the code of a random sound");
  randomOptions.addTo(*random);
  randomLocks.addTo(*random);
  randomBase.addTo(*random, randomLocks.option);

  DrawOptions presetOptions;
  std::string presetName;
  CLI::App* preset = app.add_subcommand("preset", "print the code of a sound from a preset family");
  preset->add_option("NAME", presetName, "one of: " + presetNames())->required();
  presetOptions.addTo(*preset);

  DrawOptions mutateOptions;
  LockOptions mutateLocks;
  CodeSource mutateSource;
  CLI::App* mutate =
      app.add_subcommand("mutate", "print the codes of variations of a sound, each from the input");
  mutateSource.addTo(*mutate);
  mutateOptions.addTo(*mutate);
  mutateLocks.addTo(*mutate);

  std::optional<int> historyCount;
  CLI::App* history =
      app.add_subcommand("history", "print the codes of the window's stored steps, newest first");
  history->add_option("--count", historyCount, "how many of the newest to print (default all)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    // One line, so that a build log shows the whole complaint next to the command.
    std::cerr << "chirpel-cli: " << e.what() << " (see --help)\n";
    return kExitUsage;
  }

  if (render->parsed()) return runRender(renderSource, output, renderSeed);
  if (show->parsed()) return runShow(showSource);
  if (random->parsed()) {
    FieldLocks locks;
    if (!randomLocks.parse(locks)) return kExitUsage;
    SoundParams base = defaultRecord();
    int exitCode = 0;
    if (!randomBase.read(base, exitCode)) return exitCode;
    return runDraw(randomOptions, [&locks, &base](RandomSource& source, int count) {
      return randomSounds(source, count, locks, base);
    });
  }
  if (history->parsed()) return runHistory(historyCount);
  if (preset->parsed()) {
    const Preset* family = findPreset(presetName);
    if (!family) {
      std::cerr << "chirpel-cli: unknown preset '" << presetName << "' (one of: " << presetNames()
                << ")\n";
      return kExitUsage;
    }
    return runDraw(presetOptions, [family](RandomSource& source, int count) {
      return presetSounds(*family, source, count);
    });
  }
  if (mutate->parsed()) {
    FieldLocks locks;
    if (!mutateLocks.parse(locks)) return kExitUsage;
    std::string code;
    int exitCode = 0;
    if (!readCode(mutateSource, code, exitCode)) return exitCode;
    const SoundParams input = decodeSoundCode(code);
    return runDraw(mutateOptions, [&input, &locks](RandomSource& source, int count) {
      return mutatedSounds(input, source, count, locks);
    });
  }
  return kExitUsage;
}
