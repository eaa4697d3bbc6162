// chirpel-cli's code-list reader on arbitrary bytes, read as a file and as a pipe. Every job it
// makes writes a good name of its own into the output folder, jobs and refused lines add up to the
// inputs counted beforehand, a pipe gives the same jobs as the file, and a list written back from
// the jobs (each code with its name) reads again as the same jobs, none refused.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "engine/Batch.h"
#include "cli/CodeInput.h"
#include "cli/RenderJobs.h"
#include "io/SoundCode.h"

namespace {

using namespace chirpel;

using fuzz::require;

constexpr std::string_view kFolder = "out";

const std::string& scratchFile() {
  // Never destroyed, so the removal at exit can still use it.
  static const std::string& path = *[] {
    const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto* name =
        new std::string(std::string(dir) + "/chirpel-fuzz-" + std::to_string(::getpid()) + ".txt");
    std::atexit([] { ::unlink(scratchFile().c_str()); });
    return name;
  }();
  return path;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    require(written > 0, "the input is written");
    bytes.remove_prefix(std::size_t(written));
  }
}

void writeScratch(std::string_view bytes) {
  const int fd = ::open(scratchFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0, "scratch file opens");
  writeAll(fd, bytes);
  ::close(fd);
}

// The refused lines' messages go nowhere; only their number counts.
std::FILE* nowhere() {
  static std::FILE* file = std::fopen("/dev/null", "w");
  require(file != nullptr, "/dev/null opens");
  return file;
}

struct Reading {
  bool opened = false;
  std::optional<std::size_t> count;
  std::vector<SoundJob> jobs;
  std::size_t failures = 0;
};

Reading readList(const std::string& list, bool lenient) {
  Reading reading;
  Refusal refusal;
  std::unique_ptr<CodeListJobs> jobs =
      CodeListJobs::open(list, RenderInto{std::string(kFolder), ".wav", 1, lenient}, refusal);
  if (!jobs) {
    require(!refusal.message.empty(), "a refusal says why");
    return reading;
  }
  reading.opened = true;
  reading.count = jobs->count();
  Reporter reporter(ProgressSettings{}, reading.count, nowhere());
  while (std::optional<SoundJob> job = jobs->next(reporter)) reading.jobs.push_back(*job);
  reading.failures = reporter.failures();
  return reading;
}

// The bytes as standard input from a pipe: a list read as it comes.
Reading readPipe(std::string_view bytes, bool lenient) {
  int ends[2];
  require(::pipe(ends) == 0, "a pipe opens");
  // The inputs are kept below a pipe's buffer, so this never waits for the reader.
  writeAll(ends[1], bytes);
  ::close(ends[1]);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(ends[0], STDIN_FILENO);
  ::close(ends[0]);
  Reading reading = readList("-", lenient);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  return reading;
}

std::string nameOf(const SoundJob& job) {
  const std::string prefix = std::string(kFolder) + "/";
  require(job.audioPath.compare(0, prefix.size(), prefix) == 0, "written into the folder");
  require(job.audioPath.size() > prefix.size() + 4 &&
              job.audioPath.compare(job.audioPath.size() - 4, 4, ".wav") == 0,
          "with the format's extension");
  return job.audioPath.substr(prefix.size(), job.audioPath.size() - prefix.size() - 4);
}

void checkJobs(const Reading& reading) {
  std::set<std::string> names;
  std::optional<std::size_t> last;
  for (const SoundJob& job : reading.jobs) {
    const std::string name = nameOf(job);
    require(whyNotAName(name).empty(), "every name is a good file name");
    require(names.insert(name).second, "no two jobs write one file");
    require(!last || job.position > *last, "positions increase");
    last = job.position;
  }
  if (reading.count)
    require(reading.jobs.size() + reading.failures == *reading.count,
            "every input is a job or a refused line");
}

bool sameJobs(const std::vector<SoundJob>& a, const std::vector<SoundJob>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].audioPath != b[i].audioPath || a[i].position != b[i].position ||
        encodeSoundCode(a[i].params) != encodeSoundCode(b[i].params))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A pipe holds 64 KiB before its writer waits.
  if (size > 60000) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Fewer lines than 1000 number their outputs with three digits whether read first or not.
  std::size_t lines = 1;
  for (const char c : bytes) lines += c == '\n';
  const bool narrow = lines < 1000;
  for (const bool lenient : {false, true}) {
    writeScratch(bytes);
    const Reading file = readList(scratchFile(), lenient);
    const Reading pipe = readPipe(bytes, lenient);
    require(pipe.opened && !pipe.count, "a pipe is read as it comes");
    checkJobs(pipe);
    if (!file.opened) {
      // Refused before anything is written: a bad or shared name, which a pipe meets on its line.
      require(!narrow || pipe.failures > 0, "what a file is refused for, a pipe reports");
      continue;
    }
    checkJobs(file);
    if (narrow) {
      require(sameJobs(file.jobs, pipe.jobs), "a pipe gives the file's jobs");
      require(file.failures == pipe.failures, "and refuses the same lines");
    }

    // Written back with every name given, the jobs read again as themselves. The tab after the
    // name keeps a "\r" that ends it from being taken for a line end's.
    std::string list;
    for (const SoundJob& job : file.jobs) {
      list += encodeSoundCode(job.params);
      list += '\t';
      list += nameOf(job);
      list += "\t\n";
    }
    writeScratch(list);
    Reading again = readList(scratchFile(), false);
    require(again.opened, "the written list is taken");
    require(again.failures == 0, "no line of it is refused");
    require(again.jobs.size() == file.jobs.size(), "one job a line");
    for (std::size_t i = 0; i < again.jobs.size(); ++i)
      again.jobs[i].position = file.jobs[i].position;
    require(sameJobs(again.jobs, file.jobs), "the written list gives the same jobs");
  }
  return 0;
}
