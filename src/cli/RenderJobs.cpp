#include "cli/RenderJobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "cli/Text.h"
#include "io/SoundCode.h"

namespace chirpel {

namespace {

std::string quoted(const std::string& text) {
  std::string q = "'";
  q += text;
  q += "'";
  return q;
}

std::string readFailure(const std::string& label, int err) {
  std::string message = "cannot read ";
  message += label;
  message += ": ";
  message += std::strerror(err);
  return message;
}

std::string numbered(std::size_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string lineLabel(const std::string& label, std::size_t number) {
  return label + " line " + std::to_string(number);
}

// An unnamed temporary file holding the rest of fd, read from its start.
int spool(int fd, int& err) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = dir && *dir ? dir : "/tmp";
  pattern += "/chirpel-codes-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int copy = ::mkstemp(name.data());
  if (copy < 0) {
    err = errno;
    return -1;
  }
  ::unlink(name.data());
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      err = errno;
      ::close(copy);
      return -1;
    }
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(copy, buffer + put, std::size_t(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        ::close(copy);
        return -1;
      }
      put += n;
    }
  }
  if (::lseek(copy, 0, SEEK_SET) != 0) {
    err = errno;
    ::close(copy);
    return -1;
  }
  return copy;
}

struct ListScan {
  std::size_t count = 0;
  std::size_t width = 3;
};

// Whether a line of the list is refused when its turn comes, and the line that says so.
std::optional<std::string> refusalOf(const LineReader::Line& line, std::string_view code,
                                     bool lenient, const std::string& source) {
  // Not even --lenient reads a line past the cap.
  if (line.cut)
    return concat({source, " is longer than ", std::to_string(kMaxCodeLineLength), " bytes"});
  if (!lenient && !isWellFormedSoundCode(code)) return notACodeError(source, whyNotACode(code));
  return std::nullopt;
}

// Every output name of the list, checked: none may be bad or shared. Lines that will be refused
// write nothing, so their names do not count.
std::optional<Refusal> scanList(int fd, const std::string& label, const RenderInto& into,
                                ListScan& scan) {
  const std::string& extension = into.extension;
  LineReader reader(fd);
  LineReader::Line line;
  std::unordered_map<std::string, std::size_t> named;  // name -> its line
  std::vector<std::size_t> numberedLine;               // by input number: its line, or 0
  std::size_t largest = 0;
  while (reader.next(line)) {
    if (!isListInput(line.text)) continue;
    const std::size_t number = ++scan.count;
    const CodeLine fields = splitCodeLine(line.text);
    if (refusalOf(line, fields.code, into.lenient, {})) continue;
    const std::string_view name = fields.name;
    if (name.empty()) {
      numberedLine.resize(number + 1);
      numberedLine[number] = line.number;
      largest = number;
      continue;
    }
    if (const std::string why = whyNotAName(name); !why.empty())
      return Refusal{lineLabel(label, line.number) + ": " + why, kExitUsage};
    const auto [first, added] = named.emplace(std::string(name), line.number);
    if (!added) {
      std::string message = label + " lines " + std::to_string(first->second) + " and " +
                            std::to_string(line.number) + " would both write ";
      message += quoted(first->first + extension);
      return Refusal{message, kExitUsage};
    }
  }
  if (reader.error() != 0) return Refusal{readFailure(label, reader.error()), kExitIo};
  scan.width = std::max<std::size_t>(3, std::to_string(largest).size());
  // A name may also be a number that a line without a name gets.
  for (const auto& [name, at] : named) {
    if (name.size() != scan.width || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::size_t number = std::strtoull(name.c_str(), nullptr, 10);
    const std::size_t other = number < numberedLine.size() ? numberedLine[number] : 0;
    if (other != 0) {
      std::string message = label + " lines " + std::to_string(std::min(other, at)) + " and " +
                            std::to_string(std::max(other, at)) + " would both write ";
      message += quoted(name + extension);
      return Refusal{message, kExitUsage};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string pathInFolder(const std::string& folder, const std::string& baseName,
                         const std::string& extension) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += baseName;
  path += extension;
  return path;
}

std::string baseNameOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return std::filesystem::path(trimmed).stem().string();
}

std::optional<Refusal> makeFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error) return std::nullopt;
  std::string message = "cannot create folder ";
  message += quoted(folder);
  message += ": ";
  message += error.message();
  return Refusal{message, kExitIo};
}

std::optional<Refusal> FileJobs::check(const std::vector<std::string>& files,
                                       const RenderInto& into) {
  std::unordered_map<std::string, const std::string*> byName;
  for (const std::string& file : files) {
    if (file == "-")
      return Refusal{
          "standard input has no name to write into a folder under; give -o FILE, or use "
          "--codes - to name its lines by number",
          kExitUsage};
    const auto [first, added] = byName.emplace(baseNameOf(file), &file);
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
    const std::size_t position = at_++;
    const std::string& file = files_[position];
    const CodeRead read = codeFromFile(file, into_.lenient);
    if (!read) {
      reporter.fail(read.error);
      reporter.finished();
      continue;
    }
    SoundJob job;
    job.position = position;
    job.params = decodeSoundCode(*read.code);
    job.noiseSeed = into_.seed;
    job.audioPath = pathInFolder(into_.folder, baseNameOf(file), into_.extension);
    return job;
  }
  return std::nullopt;
}

std::unique_ptr<CodeListJobs> CodeListJobs::open(const std::string& list, RenderInto into,
                                                 Refusal& refusal) {
  const bool standardInput = list == "-";
  const std::string label = standardInput ? "standard input" : quoted(list);
  int fd = standardInput ? ::dup(STDIN_FILENO) : ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    refusal = {readFailure(label, errno), kExitIo};
    return nullptr;
  }
  // The list is read twice; what cannot be read again is kept aside.
  if (::lseek(fd, 0, SEEK_CUR) < 0) {
    int err = 0;
    const int copy = spool(fd, err);
    ::close(fd);
    if (copy < 0) {
      refusal = {readFailure(label, err), kExitIo};
      return nullptr;
    }
    fd = copy;
  }
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  std::unique_ptr<CodeListJobs> jobs(new CodeListJobs(fd, label, std::move(into)));
  ListScan scan;
  if (std::optional<Refusal> bad = scanList(fd, label, jobs->into_, scan)) {
    refusal = std::move(*bad);
    return nullptr;
  }
  if (::lseek(fd, start, SEEK_SET) < 0) {
    refusal = {readFailure(label, errno), kExitIo};
    return nullptr;
  }
  jobs->count_ = scan.count;
  jobs->width_ = scan.width;
  return jobs;
}

CodeListJobs::CodeListJobs(int fd, std::string label, RenderInto into)
    : fd_(fd),
      label_(std::move(label)),
      into_(std::move(into)),
      reader_(std::make_unique<LineReader>(fd)) {}

CodeListJobs::~CodeListJobs() {
  ::close(fd_);
}

std::optional<SoundJob> CodeListJobs::next(Reporter& reporter) {
  LineReader::Line line;
  while (reader_->next(line)) {
    if (!isListInput(line.text)) continue;
    const std::size_t position = position_++;
    const CodeLine fields = splitCodeLine(line.text);
    const std::string source = lineLabel(label_, line.number);
    if (const std::optional<std::string> refused =
            refusalOf(line, fields.code, into_.lenient, source)) {
      reporter.fail(*refused);
      reporter.finished();
      continue;
    }
    SoundJob job;
    job.position = position;
    job.params = decodeSoundCode(fields.code);
    job.noiseSeed = into_.seed;
    const std::string name =
        fields.name.empty() ? numbered(position + 1, width_) : std::string(fields.name);
    job.audioPath = pathInFolder(into_.folder, name, into_.extension);
    return job;
  }
  if (reader_->error() != 0) {
    reporter.fail(readFailure(label_, reader_->error()));
  }
  return std::nullopt;
}

}  // namespace chirpel
