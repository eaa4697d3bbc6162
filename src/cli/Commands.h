#pragma once
// chirpel-cli's commands: the table that the parser and the help are built from, the options each
// command takes, and what each command does with them. Parsing the command line is main's; this
// is what comes after.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "design/Locks.h"
#include "engine/Batch.h"

namespace chirpel {

struct CommandInfo {
  std::string_view name;
  std::string_view summary;
  std::string_view examples;  // one command line per line
};

inline constexpr auto kCommands = std::to_array<CommandInfo>({
    {"render", "render sound codes to audio files",
     "chirpel-cli render boom.bsf -o boom.wav\n"
     "chirpel-cli render sounds/*.bsf -o out/ --format ogg --rate 22050\n"
     "chirpel-cli render --codes list.txt -o out/\n"
     "chirpel-cli render --codes game.bsfset -o assets/ --update --watch"},
    {"show", "print the fields of a sound code, one per line (or as JSON)",
     "chirpel-cli show boom.bsf --json"},
    {"random", "print the codes of random sounds, or write them with their audio",
     "chirpel-cli random --seed 7 --count 20 -o random/"},
    {"preset", "print the codes of sounds from a preset family, or write them with their audio",
     "chirpel-cli preset coin --seed 7 | chirpel-cli render - -o coin.wav"},
    {"mutate", "print the codes of variations of a sound, each from the input",
     "chirpel-cli mutate boom.bsf --seed 3 --count 8 --lock waveType -o variants/"},
    {"measure", "print the loudness and true peak of audio files or sound codes",
     "chirpel-cli measure out/*.wav --json\n"
     "chirpel-cli render boom.bsf -o boom.wav --loudness -18 && chirpel-cli measure boom.wav"},
    {"history", "print the codes of the window's stored steps, newest first",
     "chirpel-cli history --count 5"},
    {"set", "list or edit the sounds of a sound set (.bsfset) from scripts",
     "chirpel-cli preset coin --seed 3 | chirpel-cli set add game.bsfset coin -\n"
     "chirpel-cli set rename game.bsfset coin pickup"},
});

// "render show random ...": the names of kCommands.
std::string commandNames();
// The help's closing part: every example, then the exit statuses.
std::string helpFooter();
// Example lines (one per line of the table's text), each indented by two spaces.
std::string indentedExamples(std::string_view examples);

// The audio format options of render and of the commands that write variants.
struct FormatOptions {
  std::optional<double> rate;
  std::optional<std::string> bits;
  std::optional<std::string> format;
  std::optional<double> peakDbfs;
  std::optional<double> fadeMs;
  // A loudness to match every output to, in place of the peak level, and its true-peak ceiling.
  std::optional<double> loudnessLufs;
  std::optional<double> truePeakDbtp;
};

// How a batch runs; jobs is the number of workers (default: every available CPU).
struct BatchOptions {
  std::optional<long long> jobs;
  bool quiet = false;
};

struct CodeSource {
  std::vector<std::string> files;  // FILE, or - for standard input
  std::optional<std::string> code;
  bool lenient = false;
};

struct RenderOptions {
  CodeSource source;  // several files allowed
  std::optional<std::string> codes;
  std::string output;
  bool outputGiven = true;  // a set's export line may name the folder instead
  bool update = false;      // write only the outputs whose bytes change, and count them
  bool touch = false;       // with update: outputs left as they were get the time of now
  bool prune = false;       // with update: remove the list's outputs that no line makes now
  bool watch = false;       // render again whenever the list's file changes
  bool json = false;        // a JSON object per output on standard output
  uint32_t seed = kDefaultNoiseSeed;
  BatchOptions batch;
  FormatOptions format;
};

// random, preset and mutate.
struct DrawOptions {
  std::optional<uint32_t> seed;
  long long count = 1;
  bool json = false;
  std::optional<std::string> output;  // a folder for the variants' files
  BatchOptions batch;
  FormatOptions format;
  bool matchInput = false;  // mutate: every variant at the loudness of the sound it comes from
};

// Where random's locked fields come from; the default record when neither is given.
struct BaseOptions {
  std::optional<std::string> file;
  std::optional<std::string> code;
  bool lenient = false;
};

int runRender(const RenderOptions& options);
int runShow(const CodeSource& source, bool json);
int runRandom(const DrawOptions& options, const FieldLocks& locks, const BaseOptions& base);
int runPreset(const DrawOptions& options, std::string_view name);
int runMutate(const DrawOptions& options, const CodeSource& source, const FieldLocks& locks);
int runHistory(std::optional<long long> count);
// Audio files (WAV, FLAC, Ogg; a .bsf or - is read as a code and rendered) or one code.
int runMeasure(const CodeSource& source, bool json, uint32_t seed);

// Writes text to standard output and flushes it; a write that fails (a full disk, a closed reader)
// is reported on standard error and gives kExitIo, so that it is not a silent success.
int printStandardOutput(std::string_view text);

// "coin laser ...": the preset names.
std::string presetNames();

}  // namespace chirpel
