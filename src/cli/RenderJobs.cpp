/*
 * Turns file arguments, code lists and sound sets into render jobs, one output path per job. A
 * regular code list is read twice through one descriptor: scanList() finds the count, the number
 * width and the table sizes, the descriptor goes back to where it stood, and CodeListJobs::next()
 * then makes the jobs one by one, checking names in a fresh OutputNames. That class keeps given
 * names in a packed block with a hash table of offsets into it, and numbered inputs as bits.
 * FileJobs::next() compares no names itself, so FileJobs::check() has to run before it for clashes
 * to be found.
 */
#include "cli/RenderJobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <unordered_map>

#include "cli/Text.h"
#include "io/Paths.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

std::string quoted(const std::string& text) {
  std::string q = "'";
  q += text;
  q += "'";
  return q;
}

// The error number comes in as an argument, so later calls that change errno, such as close(),
// cannot alter the message.
std::string readFailure(const std::string& label, int err) {
  std::string message = "cannot read ";
  message += label;
  message += ": ";
  message += std::strerror(err);
  return message;
}

// Pads with zeros but never cuts: at width 3, 7 gives "007" and 1234 stays "1234".
// OutputNames::numberNamed() is the inverse and has to follow the same rule.
std::string numbered(std::size_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string lineLabel(const std::string& label, std::size_t number) {
  return label + " line " + std::to_string(number);
}

// What the first reading hands to the second: the number of inputs, refused ones included, the
// digits of a numbered name, and the sizes to reserve.
struct ListScan {
  std::size_t count = 0;
  std::size_t width = 3;
  OutputNames::Room room;  // what the names took
};

// Whether a line of the list is refused when its turn comes, and the line that says so.
std::optional<std::string> refusalOf(const LineReader::Line& line, std::string_view code,
                                     bool lenient, const std::string& source) {
  // Not even --lenient reads a line past the cap.
  if (line.cut)
    return concat({source, " is longer than ", std::to_string(kMaxCodeLineLength), " bytes"});
  // Both readings decide through this one test, so they agree on which lines take a name. The scan
  // passes an empty source because it only asks whether there is a refusal and drops the text.
  if (!lenient && !isWellFormedSoundCode(code)) return notACodeError(source, whyNotACode(code));
  return std::nullopt;
}

std::string clashMessage(const std::string& label, const OutputNames::Clash& clash,
                         const std::string& extension) {
  // clash.name is the bare output name, so the extension is added here to show the file as it
  // would be written.
  return label + " lines " + std::to_string(clash.first) + " and " + std::to_string(clash.second) +
         " would both write " + quoted(clash.name + extension);
}

std::string runawayMessage(const std::string& label, std::size_t line) {
  // The shift by 20 divides a byte count by 1048576, giving whole MiB.
  return lineLabel(label, line) + " runs on past " + std::to_string(kMaxLineRun >> 20) +
         " MiB without a line end; a code list has one code per line";
}

// Every output name of the list, checked: none may be bad or shared. Lines that will be refused
// write nothing, so their names do not count.
std::optional<Refusal> scanList(int fd, const std::string& label, const RenderInto& into,
                                ListScan& scan) {
  LineReader reader(fd);
  LineReader::Line line;
  // No width is known yet, since it depends on the largest numbered input. Names and numbers are
  // therefore only collected in the loop, and finish() compares them with each other afterwards.
  OutputNames names(std::nullopt);
  std::size_t largest = 0;
  while (reader.next(line)) {
    if (!isListInput(line.text)) continue;
    // Counted before the refusal test, so a refused line still uses up its number.
    // CodeListJobs::next() does the same with position_, which keeps the numbers of both readings
    // equal.
    const std::size_t number = ++scan.count;
    const CodeLine fields = splitCodeLine(line.text);
    if (refusalOf(line, fields.code, into.lenient, {})) continue;
    if (fields.name.empty()) {
      // The result can be dropped: without a width, addNumber() has nothing to compare and reports
      // no clash.
      names.addNumber(number, line.number);
      // Numbers only rise, so the last one stored is the largest. Named inputs do not widen the
      // padding: if the last nameless input is 900 of 1500, the width stays 3.
      largest = number;
      continue;
    }
    if (const std::string why = whyNotAName(fields.name); !why.empty())
      return Refusal{lineLabel(label, line.number) + ": " + why, kExitUsage};
    if (const std::optional<OutputNames::Clash> clash = names.addName(fields.name, line.number))
      return Refusal{clashMessage(label, *clash, into.extension), kExitUsage};
  }
  // The loop ends in the same way at the end of the list, on a read error and on a runaway line,
  // so both causes are asked for before the scan counts as complete.
  if (reader.error() != 0) return Refusal{readFailure(label, reader.error()), kExitIo};
  if (reader.runawayLine() != 0)
    return Refusal{runawayMessage(label, reader.runawayLine()), kExitIo};
  // With 1200 as the largest numbered input the width is 4, and input 7 becomes "0007".
  scan.width = std::max<std::size_t>(3, std::to_string(largest).size());
  scan.room = names.room();
  // A name may also be a number that a line without a name gets.
  if (const std::optional<OutputNames::Clash> clash = names.finish(scan.width))
    return Refusal{clashMessage(label, *clash, into.extension), kExitUsage};
  return std::nullopt;
}

}  // namespace

// At width 3, "007" gives 7 and "1000" gives 1000, while "7", "0007" and "+12" give 0. Zero can
// mean "no number" because inputs count from 1. The limit of 19 digits keeps the value within 64
// bits.
std::size_t OutputNames::numberNamed(std::string_view name, std::size_t width) {
  // Only the digits that numbered() would give: no sign, no extra leading zeros.
  if (name.size() < width || name.size() > 19) return 0;
  if (name.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  if (name.size() > width && name[0] == '0') return 0;
  return std::size_t(std::strtoull(std::string(name).c_str(), nullptr, 10));
}

// The view points into block_, so it holds only until the next append, which may move the block.
// Here at is the true offset of a record, without the 1 that slots_ adds.
std::string_view OutputNames::nameAt(uint64_t at) const {
  uint16_t length = 0;
  std::memcpy(&length, block_.data() + at + sizeof(uint64_t), sizeof length);
  return std::string_view(block_).substr(at + sizeof(uint64_t) + sizeof length, length);
}

// Records follow each other without padding, so a line number may sit at an unaligned address;
// memcpy reads it where a cast pointer could not.
std::size_t OutputNames::lineAt(uint64_t at) const {
  uint64_t line = 0;
  std::memcpy(&line, block_.data() + at, sizeof line);
  return std::size_t(line);
}

// Linear probing from the hash. The mask works only while the table size is a power of two, and
// the loop ends only because addName() keeps at least a quarter of the slots empty. The table must
// not have zero slots here.
std::size_t OutputNames::slotOf(std::string_view name, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask)
    if (slots_[slot] == 0 || nameAt(slots_[slot] - 1) == name) return slot;
}

// Sizes go 16, 32, 64 and so on, which keeps them powers of two for slotOf(). The block stays as
// it is; only the offsets find new slots, as these depend on the mask.
void OutputNames::grow() {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(16, 2 * old.size()), 0);
  for (const uint64_t at : old) {
    if (at == 0) continue;
    const std::string_view name = nameAt(at - 1);
    slots_[slotOf(name, std::hash<std::string_view>{}(name))] = at;
  }
}

std::size_t OutputNames::lineOfNumber(std::size_t number) const {
  const auto after = std::upper_bound(shifts_.begin(), shifts_.end(), number,
                                      [](std::size_t n, const Shift& s) { return n < s.from; });
  return number + std::prev(after)->offset;
}

std::optional<OutputNames::Clash> OutputNames::clashWithNumber(std::string_view name,
                                                               std::size_t line,
                                                               std::size_t width) const {
  const std::size_t number = numberNamed(name, width);
  // numbered_ may be shorter than the number a name spells, so the range is tested before the bit.
  if (number == 0 || number >= numbered_.size() || !numbered_[number]) return std::nullopt;
  const std::size_t other = lineOfNumber(number);
  // In finish() the numbered input may come before or after the named one, so the two lines are
  // put in order for the message.
  return Clash{std::min(other, line), std::max(other, line), std::string(name)};
}

std::optional<OutputNames::Clash> OutputNames::addName(std::string_view name, std::size_t line) {
  // Done before slotOf(), as growing would make a slot found earlier wrong. Of 16 slots 12 may be
  // filled; the 13th name doubles the table.
  if ((names_ + 1) * 4 > slots_.size() * 3) grow();
  const std::size_t slot = slotOf(name, std::hash<std::string_view>{}(name));
  if (slots_[slot] != 0) return Clash{lineAt(slots_[slot] - 1), line, std::string(name)};
  if (width_)
    if (std::optional<Clash> clash = clashWithNumber(name, line, *width_)) return clash;
  const uint64_t at = block_.size();
  const uint64_t line64 = line;
  // The length is stored in 16 bits, so a name may have at most 65535 bytes.
  const uint16_t length = uint16_t(name.size());
  block_.append(reinterpret_cast<const char*>(&line64), sizeof line64);
  block_.append(reinterpret_cast<const char*>(&length), sizeof length);
  block_.append(name);
  // The offset is stored plus 1, so that the first record, at offset 0, differs from an empty
  // slot.
  slots_[slot] = at + 1;
  ++names_;
  return std::nullopt;
}

std::optional<OutputNames::Clash> OutputNames::addNumber(std::size_t number, std::size_t line) {
  // The test of names_ also keeps slotOf() away from a table that has no slots yet. On a clash the
  // function returns before the number is recorded.
  if (width_ && names_ != 0) {
    const std::string name = numbered(number, *width_);
    const uint64_t at = slots_[slotOf(name, std::hash<std::string_view>{}(name))];
    if (at != 0) return Clash{lineAt(at - 1), line, name};
  }
  if (numbered_.size() <= number) numbered_.resize(number + 1);
  numbered_[number] = true;
  const std::size_t offset = line - number;
  if (shifts_.empty() || shifts_.back().offset != offset) shifts_.push_back({number, offset});
  return std::nullopt;
}

// Walks the packed records in the order they were added, stepping over line, length and bytes each
// time, so the clash returned is that of the earliest such name.
std::optional<OutputNames::Clash> OutputNames::finish(std::size_t width) const {
  for (std::size_t at = 0; at < block_.size();) {
    const std::string_view name = nameAt(at);
    if (std::optional<Clash> clash = clashWithNumber(name, lineAt(at), width)) return clash;
    at += sizeof(uint64_t) + sizeof(uint16_t) + name.size();
  }
  return std::nullopt;
}

OutputNames::Room OutputNames::room() const {
  return {slots_.size(), block_.size(), numbered_.size(), shifts_.size()};
}

// room.slots has to be a size taken from another table, thus zero or a power of two. Enlarging
// clears the slots, so names already held are entered again from block_. A Room of zeros, as for a
// stream, changes nothing.
void OutputNames::reserve(const Room& room) {
  block_.reserve(room.block);
  if (slots_.size() < room.slots) {
    slots_.assign(room.slots, 0);
    for (std::size_t at = 0; at < block_.size();) {
      const std::string_view name = nameAt(at);
      slots_[slotOf(name, std::hash<std::string_view>{}(name))] = at + 1;
      at += sizeof(uint64_t) + sizeof(uint16_t) + name.size();
    }
  }
  numbered_.reserve(room.numbered);
  shifts_.reserve(room.shifts);
}

// Counts capacity rather than size, since reserved room is held too. The capacity of vector<bool>
// is in bits, hence the division by 8.
std::size_t OutputNames::bytes() const {
  return block_.capacity() + slots_.capacity() * sizeof(uint64_t) + numbered_.capacity() / 8 +
         shifts_.capacity() * sizeof(Shift);
}

std::optional<Refusal> makeFolder(const std::string& folder) {
  std::error_code error;
  // With the error_code overload a failure comes back as a value instead of an exception, and a
  // folder that already exists is no error.
  std::filesystem::create_directories(folder, error);
  if (!error) return std::nullopt;
  std::string message = "cannot create folder ";
  message += quoted(folder);
  message += ": ";
  message += error.message();
  return Refusal{message, kExitIo};
}

std::optional<Refusal> makeFolderBeneath(const std::string& base, const std::string& fromBase,
                                         const std::string& shown,
                                         std::optional<BeneathFolder>& into) {
  // Both steps report into the same failure, so the message is that of the step that went wrong;
  // the second is tried only if the base opened.
  FileResult failure;
  std::optional<BeneathFolder> opened = BeneathFolder::open(base, "the set's folder", failure);
  if (opened) into = opened->folder(fromBase, shown, true, failure);
  if (opened && into) return std::nullopt;
  return Refusal{failure.error, kExitIo};
}

std::optional<Refusal> FileJobs::check(const std::vector<std::string>& files,
                                       const RenderInto& into) {
  // Maps each stem to the first file that has it. The pointers lead into files, which is not
  // changed while the map lives.
  std::unordered_map<std::string, const std::string*> byName;
  for (const std::string& file : files) {
    if (file == "-")
      return Refusal{
          "standard input has no name to write into a folder under; give -o FILE, or use "
          "--codes - to name its lines by number",
          kExitUsage};
    const auto [first, added] = byName.emplace(fileStem(file), &file);
    if (!added) {
      std::string message = quoted(*first->second) + " and " + quoted(file) + " would both write ";
      message += quoted(pathInFolder(into.folder, first->first, into.extension));
      return Refusal{message, kExitUsage};
    }
  }
  return std::nullopt;
}

std::optional<SoundJob> FileJobs::next(Reporter& reporter) {
  while (at_ < files_.size()) {
    // Moved on before the read, so a file that fails keeps its position and is not tried again.
    const std::size_t position = at_++;
    const std::string& file = files_[position];
    const CodeRead read = codeFromFile(file, into_.lenient);
    if (!read) {
      // No job goes out for this input, so its failure and its completion are both reported here,
      // and the loop moves on to the next file.
      reporter.fail(read.error);
      reporter.finished();
      continue;
    }
    SoundJob job;
    job.position = position;
    job.params = decodeSoundCode(*read.code);
    job.noiseSeed = into_.seed;
    job.audioPath = pathInFolder(into_.folder, fileStem(file), into_.extension);
    if (file != "-") job.title = fileStem(file);
    return job;
  }
  return std::nullopt;
}

std::unique_ptr<CodeListJobs> CodeListJobs::open(const std::string& list, RenderInto into,
                                                 Refusal& refusal) {
  const bool standardInput = list == "-";
  const std::string label = standardInput ? "standard input" : quoted(list);
  // Standard input is duplicated so that the destructor can close fd_ in either case and leave
  // descriptor 0 open. The duplicate shares its read offset with the original.
  const int fd = standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                               : ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    // The message is built before close(), which could overwrite errno.
    refusal = {readFailure(label, errno), kExitIo};
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // Opening a directory read-only succeeds, so it is turned away here with the error a read would
  // give.
  if (S_ISDIR(status.st_mode)) {
    ::close(fd);
    refusal = {readFailure(label, EISDIR), kExitIo};
    return nullptr;
  }
  // A pipe or a device is read once, as it comes: kept aside for a second reading it would hold
  // back every sound until its end, and a stream need not end.
  if (!S_ISREG(status.st_mode))
    return std::unique_ptr<CodeListJobs>(
        new CodeListJobs(fd, label, std::move(into), std::nullopt, 3, {}));
  // Standard input redirected from a file may already stand past its beginning, so the second
  // reading returns to this offset and not to 0.
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  ListScan scan;
  std::optional<Refusal> bad = scanList(fd, label, into, scan);
  if (!bad && (start < 0 || ::lseek(fd, start, SEEK_SET) < 0))
    bad = Refusal{readFailure(label, errno), kExitIo};
  if (bad) {
    ::close(fd);
    refusal = std::move(*bad);
    return nullptr;
  }
  // The reading that makes the jobs checks every name again, in a set as large as the scan's,
  // which is gone by then.
  return std::unique_ptr<CodeListJobs>(
      new CodeListJobs(fd, label, std::move(into), scan.count, scan.width, scan.room));
}

CodeListJobs::CodeListJobs(int fd, std::string label, RenderInto into,
                           std::optional<std::size_t> count, std::size_t width,
                           const OutputNames::Room& room)
    : fd_(fd),
      label_(std::move(label)),
      into_(std::move(into)),
      count_(count),
      width_(width),
      reader_(std::make_unique<LineReader>(fd)),
      names_(width) {
  // Taken before the first name is added, so a second reading that finds the same names need not
  // grow the table or the block.
  names_.reserve(room);
}

CodeListJobs::~CodeListJobs() {
  ::close(fd_);
}

// The names are checked here, on the reading that makes the jobs: what a reading before found
// says nothing of what the file holds now.
std::optional<SoundJob> CodeListJobs::next(Reporter& reporter) {
  LineReader::Line line;
  // Each call reads on only until one line gives a job; refused lines are reported on the way.
  while (!ended_ && reader_->next(line)) {
    if (!isListInput(line.text)) continue;
    const std::size_t position = position_++;
    const CodeLine fields = splitCodeLine(line.text);
    const std::string source = lineLabel(label_, line.number);
    std::optional<std::string> refused = refusalOf(line, fields.code, into_.lenient, source);
    std::string name;
    if (!refused && fields.name.empty()) {
      // A stream has width 3 from the start, so its input 1000 is simply "1000", which
      // numberNamed() still recognises at that width.
      name = numbered(position + 1, width_);
      if (std::optional<OutputNames::Clash> clash = names_.addNumber(position + 1, line.number))
        refused = clashMessage(label_, *clash, into_.extension);
    } else if (!refused) {
      name = std::string(fields.name);
      if (const std::string why = whyNotAName(name); !why.empty())
        refused = source + ": " + why;
      else if (std::optional<OutputNames::Clash> clash = names_.addName(name, line.number))
        refused = clashMessage(label_, *clash, into_.extension);
    }
    // A refused line has used its position but does not claim its name, so a later line may still
    // take it. In a clash the earlier input keeps the name.
    if (refused) {
      reporter.fail(*refused);
      reporter.finished();
      continue;
    }
    SoundJob job;
    job.position = position;
    job.params = decodeSoundCode(fields.code);
    job.noiseSeed = into_.seed;
    job.audioPath = pathInFolder(into_.folder, name, into_.extension);
    // Stays empty for a numbered input, while job.name then holds the number. The name is moved
    // last because the path above still needs it.
    job.title = std::string(fields.name);
    job.name = std::move(name);
    return job;
  }
  if (!ended_) {
    // Set before reporting, so further calls neither read again nor repeat the error. There is no
    // finished() here, because the failure belongs to the list and not to one of its inputs.
    ended_ = true;
    if (reader_->error() != 0) reporter.fail(readFailure(label_, reader_->error()));
    if (reader_->runawayLine() != 0) reporter.fail(runawayMessage(label_, reader_->runawayLine()));
  }
  return std::nullopt;
}

std::vector<SoundJob> setJobs(const SoundSet& set, const RenderInto& into,
                              const ExportFormat& format,
                              const std::optional<LoudnessMatch>& loudness) {
  std::vector<SetEntry> entries;
  entries.reserve(set.size());
  // Entries are copied in set order into the vector that entryJobs() takes.
  for (std::size_t i = 0; i < set.size(); ++i) entries.push_back(set[i]);
  return entryJobs(entries, into.folder, into.extension, into.seed, format, loudness);
}

}  // namespace chirpel
