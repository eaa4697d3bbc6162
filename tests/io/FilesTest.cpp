#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

#include "io/Files.h"

namespace chirpel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

bool runningAsRoot() {
  return ::geteuid() == 0;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/chirpel-files-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // Give back any permission a test took away, so the folder can be removed.
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      if (entry.is_directory())
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static void write(const std::string& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every name under the folder with its content, so a stray temporary file or a touched file
  // shows.
  std::set<std::string> snapshot() const {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().string();
      entries.insert(entry.is_regular_file() ? name + "=" + read(name) : name + "/");
    }
    return entries;
  }

  fs::path dir_;
};

TEST_F(FilesTest, ReplacesAFileWhoseNameIsAsLongAsTheFolderAllows) {
  const std::string longest = path(std::string(251, 'a') + ".wav");
  write(longest, "old");
  ASSERT_TRUE(replaceFile(longest, "new"));
  EXPECT_EQ(read(longest), "new");
  EXPECT_EQ(snapshot().size(), 1u);
}

TEST_F(FilesTest, ReplaceFileWritesExactlyTheNewBytes) {
  struct Case {
    const char* name;
    bool exists;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"new file", false, "", "abc"},
      {"longer file replaced by a shorter one", true, std::string(10000, 'x'),
       "short\0bin\xff\r\n"s},
      {"file emptied", true, "old content", ""},
  };
  for (const Case& c : cases) {
    const std::string target = path("out.wav");
    fs::remove(target);
    if (c.exists) write(target, c.before);
    const FileResult result = replaceFile(target, c.after);
    EXPECT_TRUE(result.ok) << c.name << ": " << result.error;
    EXPECT_EQ(read(target), c.after) << c.name;
    EXPECT_EQ(snapshot(), std::set<std::string>{target + "=" + c.after}) << c.name;
  }
}

// The temporary file is created private; the file it becomes must not stay that way.
TEST_F(FilesTest, ReplaceFileGivesNewFilesTheUsualModeAndKeepsAnExistingFilesMode) {
  const mode_t oldMask = ::umask(022);
  const std::string fresh = path("fresh.bsf");
  const std::string kept = path("kept.bsf");
  write(kept, "old");
  ::chmod(kept.c_str(), 0640);
  const bool freshOk = replaceFile(fresh, "new").ok;
  const bool keptOk = replaceFile(kept, "new").ok;
  ::umask(oldMask);
  ASSERT_TRUE(freshOk && keptOk);

  struct stat info;
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A target that cannot be written: the call fails, says where and why, and leaves the folder
// exactly as it was, old content and all, with no temporary file behind.
struct Unwritable {
  const char* name;
  std::string (*prepare)(const fs::path& dir);  // returns the target
  const char* reason;
  bool needsPermissions;
};

const Unwritable kUnwritable[] = {
    {"MissingFolder", [](const fs::path& dir) { return (dir / "missing" / "out.wav").string(); },
     "No such file or directory", false},
    {"TargetIsAFolder",
     [](const fs::path& dir) {
       fs::create_directory(dir / "out.wav");
       std::ofstream(dir / "out.wav" / "inside") << "kept";
       return (dir / "out.wav").string();
     },
     "Is a directory", false},
    {"ReadOnlyFolder",
     [](const fs::path& dir) {
       fs::create_directory(dir / "locked");
       std::ofstream(dir / "locked" / "out.wav") << "old sound";
       fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
       return (dir / "locked" / "out.wav").string();
     },
     "Permission denied", true},
};

void PrintTo(const Unwritable& c, std::ostream* os) {
  *os << c.name;
}

class ReplaceFileFailure : public FilesTest, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(ReplaceFileFailure, KeepsEverythingAsItWas) {
  const Unwritable& c = GetParam();
  if (c.needsPermissions && runningAsRoot()) GTEST_SKIP() << "root ignores file permissions";
  const std::string target = c.prepare(dir_);
  const std::set<std::string> before = snapshot();

  const FileResult result = replaceFile(target, "new sound");

  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find(target), std::string::npos) << result.error;
  EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
  EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, ReplaceFileFailure, ::testing::ValuesIn(kUnwritable),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that fails halfway (here the file size limit, which binds root too) must not leave a
// truncated file in the old one's place.
TEST_F(FilesTest, ReplaceFileFailingMidWriteKeepsTheOldFile) {
  const std::string target = path("out.wav");
  write(target, "old sound");
  const std::set<std::string> before = snapshot();

  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const FileResult result = replaceFile(target, std::string(100000, 's'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find(target), std::string::npos) << result.error;
  EXPECT_NE(result.error.find("File too large"), std::string::npos) << result.error;
  EXPECT_EQ(snapshot(), before);
}

// The first line as Load reads it, from a file and from text in memory alike.
struct LineCase {
  std::string content;
  std::size_t maxLength;
  std::string line;
};

const LineCase kLines[] = {
    {"abc\r\ndef", 100, "abc"},
    {"abc\ndef", 100, "abc"},
    {"abc\rdef", 100, "abc"},
    {"ab\0cd\n"s, 100, "ab"},
    {"abc", 100, "abc"},
    {"", 100, ""},
    {"\nabc", 100, ""},
    {"a b\tc\n", 100, "a b\tc"},
    {"abcdef", 4, "abcd"},
    {"abcd\n", 4, "abcd"},
    // Longer than one read of the file.
    {std::string(5000, 'x') + "\n", 1023, std::string(1023, 'x')},
    {std::string(4100, 'y') + "\nzz", 10000, std::string(4100, 'y')},
};

// What a save killed before its rename left behind goes with the next save into that folder, once
// it is old enough; nothing that is not ours, or still fresh, is touched.
TEST_F(FilesTest, ASaveClearsOurStaleTemporaryFilesAndNothingElse) {
  const auto aged = [](const std::string& file, int seconds) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
  };
  const std::string stale = path(".chirpel-save-aB3xY9.tmp");
  const std::string fresh = path(".chirpel-save-Qw12Er.tmp");
  const std::string notOurs = path(".chirpel-save-aB3xY9.tmp.bak");
  const std::string userFile = path("boom.bsf");
  write(stale, "left by a killed save");
  write(fresh, "a save still running");
  write(notOurs, "the user's");
  write(userFile, "the user's sound");
  fs::create_directory(path(".chirpel-save-zzzzzz.tmp"));
  for (const std::string& file : {stale, notOurs, userFile}) aged(file, 120);
  aged(path(".chirpel-save-zzzzzz.tmp"), 120);

  ASSERT_TRUE(replaceFile(path("new.wav"), "RIFF"));
  EXPECT_FALSE(fs::exists(stale));
  for (const std::string& kept : {fresh, notOurs, userFile, path(".chirpel-save-zzzzzz.tmp")})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_EQ(read(path("new.wav")), "RIFF");
}

TEST_F(FilesTest, FirstLineStopsAtLineEndNulEndOfFileOrMaxLength) {
  const std::string file = path("code.bsf");
  for (const LineCase& c : kLines) {
    write(file, c.content);
    const FirstLine first = readFirstLine(file, c.maxLength);
    ASSERT_TRUE(first.line.has_value()) << first.error;
    EXPECT_EQ(*first.line, c.line) << "file of " << c.content.size() << " bytes";
    EXPECT_EQ(firstLineOf(c.content, c.maxLength), c.line)
        << "text of " << c.content.size() << " bytes";
  }
}

TEST_F(FilesTest, FirstLineOfAFileThatCannotBeReadIsAnError) {
  fs::create_directory(dir_ / "folder.bsf");
  const struct {
    std::string target;
    const char* reason;
  } cases[] = {
      {path("missing.bsf"), "No such file or directory"},
      {path("folder.bsf"), "Is a directory"},
  };
  for (const auto& c : cases) {
    const FirstLine first = readFirstLine(c.target, 1023);
    EXPECT_FALSE(first.line.has_value()) << c.target;
    EXPECT_NE(first.error.find(c.target), std::string::npos) << first.error;
    EXPECT_NE(first.error.find(c.reason), std::string::npos) << first.error;
  }
}

TEST_F(FilesTest, FirstLineOfAnUnreadableFileIsAnError) {
  if (runningAsRoot()) GTEST_SKIP() << "root ignores file permissions";
  const std::string file = path("secret.bsf");
  write(file, "QUJD");
  ::chmod(file.c_str(), 0);
  const FirstLine first = readFirstLine(file, 1023);
  EXPECT_FALSE(first.line.has_value());
  EXPECT_NE(first.error.find("Permission denied"), std::string::npos) << first.error;
}

}  // namespace
}  // namespace chirpel
