// The batch machinery below chirpel-cli: the workers stay a bounded distance behind the source, and
// a code list's names are checked on the reading that makes its jobs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/DesignStream.h"
#include "cli/RenderJobs.h"
#include "design/Designs.h"
#include "io/Files.h"
#include "io/SoundCode.h"

namespace chirpel {
namespace {

// Hands out jobs and checks, each time, how far ahead of the finished ones it has got.
class CountingSource final : public JobSource {
 public:
  CountingSource(std::string folder, std::size_t count)
      : folder_(std::move(folder)), count_(count) {}

  std::optional<SoundJob> next(Reporter&) override {
    if (handedOut_ == count_) return std::nullopt;
    // A file counts once its bytes are on disk: in place, or still under its temporary name until
    // its group is synced and renamed (the group keeps names only, no sound).
    std::size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      written += entry.path().extension() == ".wav" || entry.path().extension() == ".tmp";
    largestLead_ = std::max(largestLead_, handedOut_ - written);
    SoundJob job;
    job.position = handedOut_;
    job.params = stream_.next();
    job.noiseSeed = uint32_t(handedOut_);
    job.audioPath = folder_ + "/" + std::to_string(handedOut_) + ".wav";
    ++handedOut_;
    return job;
  }

  std::size_t largestLead() const { return largestLead_; }

 private:
  std::string folder_;
  std::size_t count_;
  DesignStream stream_ = DesignStream::presetSounds(*findPreset("blip"), 5);
  std::size_t handedOut_ = 0;
  std::size_t largestLead_ = 0;
};

TEST(RunBatch, KeepsTheSourceAShortQueueAheadOfTheWorkers) {
  char pattern[] = "/tmp/chirpel-batch-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  constexpr unsigned kJobs = 2;
  constexpr std::size_t kCount = 300;
  CountingSource source(folder, kCount);
  Reporter reporter(ProgressSettings{}, kCount);
  // The files a group holds are counted by their temporary names, which only named ones have.
  savesWithoutUnnamedFiles = true;
  runBatch(source, {kJobs, ExportFormat{}}, reporter);
  savesWithoutUnnamedFiles = false;
  EXPECT_EQ(reporter.failures(), 0u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, kCount);
  // Four queued per worker, one in each worker's hands, and the one being handed out.
  EXPECT_LE(source.largestLead(), 4 * kJobs + kJobs + 1);
  std::filesystem::remove_all(folder);
}

void overwrite(const std::string& path, const std::string& text) {
  // In place, as an editor that keeps the file does: the list's open file sees the new bytes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
}

TEST(CodeListJobs, ChecksTheNamesOfTheReadingThatMakesTheJobs) {
  char pattern[] = "/tmp/chirpel-list-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string list = folder + "/list.txt";
  const std::string code = encodeSoundCode(defaultRecord());
  std::FILE* file = std::fopen(list.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs((code + "\tsafe\n" + code + "\tother\n").c_str(), file);
  std::fclose(file);

  Refusal refusal;
  std::unique_ptr<CodeListJobs> jobs =
      CodeListJobs::open(list, RenderInto{folder + "/out", ".wav"}, refusal);
  ASSERT_TRUE(jobs) << refusal.message;
  EXPECT_EQ(jobs->count(), std::optional<std::size_t>(2));
  // Changed after the first reading found every name good and none shared.
  overwrite(list, code + "\t../x\n" + code + "\tother\n" + code + "\tother\n" + code + "\t002\n" +
                      code + "\n");
  Reporter reporter(ProgressSettings{}, jobs->count());
  std::vector<std::string> paths;
  while (std::optional<SoundJob> job = jobs->next(reporter)) paths.push_back(job->audioPath);
  // Names are checked, numbers given, at the first reading's width (input 5 is 005).
  EXPECT_EQ(paths, (std::vector<std::string>{folder + "/out/other.wav", folder + "/out/002.wav",
                                             folder + "/out/005.wav"}));
  EXPECT_EQ(reporter.failures(), 2u);
  std::filesystem::remove_all(folder);
}

// The lines of a list as OutputNames hears of them: a name, or "" for a numbered input.
struct NamedLine {
  std::size_t line;
  const char* name;
};

struct NamesCase {
  const char* what;
  std::vector<NamedLine> lines;
  std::optional<std::pair<std::size_t, std::size_t>> clash;  // its lines
};

TEST(OutputNames, FindsTwoInputsOfOneNameAsTheyComeOrAtTheEnd) {
  const std::vector<NamesCase> cases = {
      {"distinct", {{1, "boom"}, {2, ""}, {3, "Boom"}, {4, "boom2"}}, std::nullopt},
      {"a name twice", {{1, "boom"}, {2, ""}, {3, "boom"}}, std::pair{1, 3}},
      {"a name, then the number", {{1, "002"}, {2, ""}}, std::pair{1, 2}},
      {"the number, then a name", {{1, ""}, {2, "001"}}, std::pair{1, 2}},
      {"after notes", {{3, ""}, {4, ""}, {9, ""}, {12, "003"}}, std::pair{9, 12}},
      {"not as numbers are written",
       {{1, ""}, {2, "0001"}, {3, "01"}, {4, "+01"}, {5, "000"}},
       std::nullopt},
      {"a named input's number", {{1, "x"}, {2, "001"}}, std::nullopt},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool widthKnown : {true, false}) {
      SCOPED_TRACE(widthKnown);
      OutputNames names(widthKnown ? std::optional<std::size_t>(3) : std::nullopt);
      std::optional<OutputNames::Clash> clash;
      std::size_t number = 0;
      for (const NamedLine& line : c.lines) {
        ++number;
        clash =
            *line.name ? names.addName(line.name, line.line) : names.addNumber(number, line.line);
        if (clash) break;
      }
      if (!clash) clash = names.finish(3);
      ASSERT_EQ(clash.has_value(), c.clash.has_value());
      if (clash) {
        EXPECT_EQ(std::pair(clash->first, clash->second), *c.clash);
      }
    }
  }
}

TEST(OutputNames, KeepsManyNamesApartAndFindsEachAgain) {
  OutputNames names(3);
  constexpr std::size_t kNames = 100000;
  for (std::size_t i = 1; i <= kNames; ++i)
    ASSERT_FALSE(names.addName("sound-" + std::to_string(i), i)) << i;
  for (const std::size_t i : {std::size_t(1), std::size_t(77777), kNames}) {
    const std::optional<OutputNames::Clash> clash =
        names.addName("sound-" + std::to_string(i), kNames + 1);
    ASSERT_TRUE(clash);
    EXPECT_EQ(clash->first, i);
    EXPECT_EQ(clash->name, "sound-" + std::to_string(i));
  }
}

}  // namespace
}  // namespace chirpel
