#include "cli/SetCommand.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/CodeInput.h"
#include "cli/Commands.h"
#include "cli/ExitStatus.h"
#include "cli/Text.h"
#include "io/BeneathFolder.h"
#include "io/Files.h"
#include "io/SetLock.h"
#include "io/SoundCode.h"
#include "io/SoundSet.h"

namespace chirpel {

namespace {

std::string inQuotes(std::string_view text) {
  return concat({"'", text, "'"});
}

int complain(const std::string& message, int exitCode) {
  std::cerr << "chirpel-cli: " << message << "\n";
  return exitCode;
}

// The set to edit, read under the set's lock: a missing file is an empty set only where
// missingIsEmpty. read is the file's text as it was, for the check before the write (nothing when
// it was missing).
std::optional<SoundSet> setToEdit(const std::string& path, bool missingIsEmpty, int& status,
                                  std::optional<std::string>& read) {
  SetRead result = readSetFile(path);
  if (!result.set && result.missing && missingIsEmpty) return SoundSet::parse("");
  if (!result.set) {
    status = complain(result.error, kExitIo);
    return std::nullopt;
  }
  read = result.set->text();  // a set's text is the bytes it was read from
  // The edit keeps these lines as they are; the user still hears of them.
  for (const SetProblem& problem : result.set->problems())
    std::cerr << "chirpel-cli: " << problemLine(path, problem) << " (kept as it is)\n";
  return std::move(result.set);
}

// Still under the lock taken before the read: a writer that takes none and changed the file
// meanwhile is not written over.
int writeSet(const std::string& path, const SoundSet& set, const std::optional<std::string>& read) {
  const SetWrite written = replaceSetFile(path, set.text(), read, kMaxSetBytes, true);
  if (!written.result) return complain(written.result.error, kExitIo);
  return kExitOk;
}

std::optional<std::size_t> entryNamed(const SoundSet& set, const std::string& path,
                                      const std::string& name, int& status) {
  const std::optional<std::size_t> index = set.find(name);
  if (!index)
    status = complain(concat({inQuotes(path), " has no sound named ", inQuotes(name)}), kExitIo);
  return index;
}

}  // namespace

namespace {
// To a hundredth of a decibel; null for the -inf of silence.
nlohmann::ordered_json hundredths(double db) {
  if (!std::isfinite(db)) return nullptr;
  return std::round(db * 100.0) / 100.0;
}
}  // namespace

std::string measuredJson(const std::string& path, std::size_t frames, int rate, int channels,
                         const Loudness& loudness) {
  nlohmann::ordered_json object;
  object["path"] = path;
  object["samples"] = frames;
  object["rate"] = rate;
  object["channels"] = channels;
  object["loudness"] = hundredths(loudness.lufs);
  object["true_peak"] = hundredths(loudness.truePeakDbtp);
  // A path may be any bytes: what is not UTF-8 shows as U+FFFD.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string outputJson(const OutputRecord& record) {
  const ExportFormat& format = record.format;
  nlohmann::ordered_json object;
  object["path"] = record.job.audioPath;
  object["name"] = record.job.name;
  // A file removed holds no sound to tell of.
  if (record.state == OutputState::kRemoved) {
    object["status"] = "removed";
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  }
  object["samples"] = record.frames;
  object["rate"] = format.rate;
  if (sampleFormatsOf(format.container).empty())
    object["bits"] = nullptr;
  else
    object["bits"] =
        std::string(nameOf(format.sampleFormat.value_or(defaultSampleFormatOf(format.container))));
  // To a hundredth of a decibel, more than any ear or meter tells apart.
  if (record.peakDbfs)
    object["peak"] = std::round(*record.peakDbfs * 100.0) / 100.0;
  else
    object["peak"] = nullptr;
  object["status"] = record.state == OutputState::kWritten     ? "written"
                     : record.state == OutputState::kUnchanged ? "unchanged"
                                                               : "failed";
  // Measured on what was written; null for silence.
  if (record.loudness) {
    object["loudness"] = hundredths(record.loudness->lufs);
    object["true_peak"] = hundredths(record.loudness->truePeakDbtp);
  }
  if (record.match) {
    object["held_by_peak"] = record.match->heldByPeak;
    if (record.match->heldByPeak)
      object["under_target"] = std::round(record.match->shortLu * 100.0) / 100.0;
  }
  if (!record.error.empty()) object["error"] = record.error;
  // A code list's names may be any bytes: what is not UTF-8 shows as U+FFFD.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// One read, edit and write of the set under its lock. edit changes the set, or gives the exit
// status it was refused with; the set, made when create allows, is written only after a change.
template <typename Edit>
int editSet(const SetCommandOptions& options, bool create, Edit edit) {
  int status = kExitOk;
  const SetFileLock lock(options.file);
  std::optional<std::string> read;
  std::optional<SoundSet> set = setToEdit(options.file, create, status, read);
  if (!set) return status;
  if (const std::optional<int> refused = edit(*set)) return *refused;
  return writeSet(options.file, *set, read);
}

int runSetList(const SetCommandOptions& options) {
  SetRead read = readSetFile(options.file);
  if (!read.set) return complain(read.error, kExitIo);
  const SoundSet& set = *read.set;
  std::string text;
  const std::vector<SetProblem>& problems = set.problems();
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (options.json) {
      nlohmann::ordered_json object;
      object["name"] = set[i].name;
      object["code"] = set[i].code;
      text += object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      text += '\n';
    } else {
      text += set[i].name;
      text += '\t';
      text += set[i].code;
      text += '\n';
    }
  }
  for (const SetProblem& problem : problems)
    std::cerr << "chirpel-cli: " << problemLine(options.file, problem)
              << (options.lenient ? " (skipped)" : "") << "\n";
  const int printed = printStandardOutput(text);
  if (printed != kExitOk) return printed;
  return problems.empty() || options.lenient ? kExitOk : kExitIo;
}

int runSetAdd(const SetCommandOptions& options) {
  if (const std::string why = whyNotASetName(options.name); !why.empty())
    return complain(why, kExitIo);
  if (!options.code) return complain("give the sound's CODE, or - to read it", kExitUsage);
  const CodeRead code = *options.code == "-" ? codeFromFile("-", false, "give one code")
                                             : codeFromText(*options.code, "CODE", false);
  if (!code) return complain(code.error, code.exitCode);
  return editSet(options, true, [&](SoundSet& set) -> std::optional<int> {
    if (const std::string why = set.whyNotAName(options.name); !why.empty())
      return complain(concat({inQuotes(options.file), ": ", why}), kExitIo);
    set.insert(set.size(), {options.name, code.code->substr(0, kSoundCodeLength)});
    return std::nullopt;
  });
}

int runSetRemove(const SetCommandOptions& options) {
  return editSet(options, false, [&](SoundSet& set) -> std::optional<int> {
    int status = kExitOk;
    const std::optional<std::size_t> index = entryNamed(set, options.file, options.name, status);
    if (!index) return status;
    if (const std::string why = set.whyNotRemove(*index); !why.empty())
      return complain(concat({inQuotes(options.file), ": ", why}), kExitIo);
    set.remove(*index);
    return std::nullopt;
  });
}

int runSetRename(const SetCommandOptions& options) {
  return editSet(options, false, [&](SoundSet& set) -> std::optional<int> {
    int status = kExitOk;
    const std::optional<std::size_t> index = entryNamed(set, options.file, options.name, status);
    if (!index) return status;
    if (const std::string why = set.whyNotAName(options.newName, index); !why.empty())
      return complain(concat({inQuotes(options.file), ": ", why}), kExitIo);
    set.rename(*index, options.newName);
    return std::nullopt;
  });
}

}  // namespace chirpel
