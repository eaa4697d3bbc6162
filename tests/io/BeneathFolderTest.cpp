#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "io/BeneathFolder.h"

namespace chirpel {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void fill(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// A set's folder "game" beside a "home" that holds what a link out would reach. Every test runs
// with openat2 and with the checks a kernel without it gets.
class BeneathFolderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char name[] = "/tmp/chirpel-beneath-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    fs::create_directories(game() / "assets" / "sfx");
    fs::create_directories(home());
    fill(home() / ".bashrc", "mine");
    beneathWithoutOpenat2 = GetParam();
  }
  void TearDown() override {
    beneathWithoutOpenat2 = false;
    fs::remove_all(dir_);
  }

  // The arrangements of the table below use these.
 public:
  fs::path game() const { return dir_ / "game"; }
  fs::path home() const { return dir_ / "home"; }
  fs::path sfx() const { return game() / "assets" / "sfx"; }

 protected:
  BeneathFolder base() const {
    FileResult failure;
    std::optional<BeneathFolder> folder = BeneathFolder::open(game(), "the set's folder", failure);
    EXPECT_TRUE(folder) << failure.error;
    return *folder;
  }

  // The folder beneath the set's, or the failure's message.
  std::optional<BeneathFolder> folder(const std::string& relative, bool create,
                                      std::string& error) const {
    FileResult failure;
    std::optional<BeneathFolder> found = base().folder(relative, relative, create, failure);
    error = failure.error;
    return found;
  }

  // What home holds, file by file, to show nothing there changed.
  std::string homeContents() const {
    std::string listing;
    for (const auto& entry : fs::recursive_directory_iterator(home()))
      listing += entry.path().string() + "=" +
                 (entry.is_regular_file() ? readAll(entry.path()) : std::string("/")) + "\n";
    return listing;
  }

  fs::path dir_;
};

INSTANTIATE_TEST_SUITE_P(Kernel, BeneathFolderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walked" : "Openat2"; });

// Each way out, by a folder or by a file, a link or a path; nothing is written or made outside.
TEST_P(BeneathFolderTest, RefusesEveryWayOutOfTheBase) {
  const struct {
    const char* name;
    std::function<void(const BeneathFolderTest&)> arrange;
    const char* folder;  // resolved beneath the set's folder, created where missing
    const char* file;    // then written there; nullptr when the folder is what is refused
  } cases[] = {
      {"file link out",
       [](const BeneathFolderTest& t) {
         fs::create_symlink("../../../home/.bashrc", t.sfx() / "coin.wav");
       },
       "assets/sfx", "coin.wav"},
      {"absolute file link",
       [](const BeneathFolderTest& t) {
         fs::create_symlink(t.home() / ".bashrc", t.sfx() / "coin.wav");
       },
       "assets/sfx", "coin.wav"},
      {"dangling link out",
       [](const BeneathFolderTest& t) {
         fs::create_symlink("../../../home/new.wav", t.sfx() / "coin.wav");
       },
       "assets/sfx", "coin.wav"},
      {"link beneath to a link out",
       [](const BeneathFolderTest& t) {
         fs::create_symlink("../../../home/.bashrc", t.game() / "hop.wav");
         fs::create_symlink("../../hop.wav", t.sfx() / "coin.wav");
       },
       "assets/sfx", "coin.wav"},
      {"folder link out",
       [](const BeneathFolderTest& t) {
         fs::remove(t.sfx());
         fs::create_symlink("../../home", t.sfx());
       },
       "assets/sfx", nullptr},
      {"folder link out, to be made inside",
       [](const BeneathFolderTest& t) {
         fs::remove_all(t.game() / "assets");
         fs::create_symlink("../home", t.game() / "assets");
       },
       "assets/new/deeper", nullptr},
      {"dot-dot", [](const BeneathFolderTest&) {}, "../home", nullptr},
      {"dot-dot, to be made", [](const BeneathFolderTest&) {}, "assets/../../home/new", nullptr},
      {"absolute", [](const BeneathFolderTest&) {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game());
    fs::create_directories(sfx());
    c.arrange(*this);
    const std::string before = homeContents();
    const std::string relative = c.folder ? c.folder : (home() / "new").string();
    std::string error;
    const std::optional<BeneathFolder> into = folder(relative, true, error);
    if (!c.file) {
      EXPECT_FALSE(into);
      EXPECT_EQ(error, "cannot write '" + relative + "': it leads out of the set's folder");
    } else {
      ASSERT_TRUE(into) << error;
      const std::string sound = "RIFF new sound";
      const FileResult written = into->replace(c.file, bytesOf(sound), sound.size());
      EXPECT_FALSE(written);
      EXPECT_EQ(written.error,
                "cannot write '" + relative + "/" + c.file + "': it leads out of the set's folder");
      EXPECT_FALSE(into->holds(c.file, bytesOf("mine"), 4)) << "nor read through it";
      EXPECT_EQ(fs::symlink_status(sfx() / c.file).type(), fs::file_type::symlink);
    }
    EXPECT_EQ(homeContents(), before);
  }
  // A name is one component: one with a folder in it is refused, not resolved.
  const std::string sound = "RIFF";
  EXPECT_FALSE(base().replace("assets/../../home/.bashrc", bytesOf(sound), sound.size()));
  EXPECT_EQ(readAll(home() / ".bashrc"), "mine");
}

// Links that stay beneath are followed as replaceFile follows links: the file they end at is
// replaced, and they stay links. Missing folders are made; a FIFO beneath is written into.
TEST_P(BeneathFolderTest, FollowsWhatStaysBeneathAndMakesWhatIsMissing) {
  fs::create_directories(game() / "shared");
  fill(game() / "shared" / "coin.wav", "old");
  fs::create_symlink("../../shared/coin.wav", sfx() / "coin.wav");
  fs::create_symlink("../../shared/made.wav", sfx() / "made.wav");  // dangling, beneath
  fs::create_symlink("assets/sfx", game() / "linked");
  std::string error;
  const std::optional<BeneathFolder> linked = folder("linked", false, error);
  ASSERT_TRUE(linked) << error;
  const std::string sound = "RIFF new sound";
  for (const char* name : {"coin.wav", "made.wav", "plain.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(linked->replace(name, bytesOf(sound), sound.size()));
    EXPECT_TRUE(linked->holds(name, bytesOf(sound), sound.size()));
    EXPECT_EQ(readAll(sfx() / name), sound);
  }
  EXPECT_EQ(readAll(game() / "shared" / "made.wav"), sound);
  EXPECT_EQ(fs::symlink_status(sfx() / "coin.wav").type(), fs::file_type::symlink);
  EXPECT_FALSE(linked->update("coin.wav", bytesOf(sound), sound.size()).written);

  const std::optional<BeneathFolder> made = folder("new/deeper/sfx", true, error);
  ASSERT_TRUE(made) << error;
  EXPECT_TRUE(fs::is_directory(game() / "new" / "deeper" / "sfx"));
  EXPECT_FALSE(folder("absent", false, error));

  const fs::path fifo = sfx() / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // A FIFO reads as at its end until a writer comes, so the reader waits for the bytes first, and
  // stops at the end only once the writer has come and gone (or after ten seconds).
  std::future<std::string> got = std::async(std::launch::async, [reader] {
    std::string text;
    char buffer[256];
    for (int waits = 0; waits < 10000;) {
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, std::size_t(n));
      } else if (n == 0 && !text.empty()) {
        break;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else {
        ++waits;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::close(reader);
    return text;
  });
  EXPECT_TRUE(linked->replace("fifo.wav", bytesOf(sound), sound.size()));
  EXPECT_EQ(got.get(), sound);
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
}

// A group's files land only once committed, beneath like the rest, and a link out is refused at
// once.
TEST_P(BeneathFolderTest, AGroupWritesBeneathAndRefusesALinkOut) {
  fs::create_symlink("../../../home/.bashrc", sfx() / "coin.wav");
  std::string error;
  const std::optional<BeneathFolder> into = folder("assets/sfx", false, error);
  ASSERT_TRUE(into) << error;
  std::vector<std::string> reported;
  const std::string sound = "RIFF";
  {
    BeneathGroup group(3, [&reported](const FileResult& r) { reported.push_back(r.error); });
    for (int i = 0; i < 7; ++i)
      EXPECT_TRUE(group.replace(*into, std::to_string(i) + ".wav", bytesOf(sound), sound.size()));
    EXPECT_FALSE(group.replace(*into, "coin.wav", bytesOf(sound), sound.size()));
    EXPECT_FALSE(fs::exists(sfx() / "6.wav")) << "pending";
  }
  for (int i = 0; i < 7; ++i) EXPECT_EQ(readAll(sfx() / (std::to_string(i) + ".wav")), sound);
  EXPECT_EQ(readAll(home() / ".bashrc"), "mine");
  EXPECT_TRUE(reported.empty());
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(sfx())) entries += entry.exists() ? 1 : 0;
  EXPECT_EQ(entries, 8u) << "no temporary file left";
}

// The folder is listed once, as the group first writes into it; a name it did not hold is not
// looked at. A link out put there afterwards is never followed: the commit's link cannot pass
// through it, and the rename that follows replaces the link itself.
TEST_P(BeneathFolderTest, AGroupNeverFollowsALinkOutPutThereAfterItsListing) {
  std::string error;
  const std::optional<BeneathFolder> into = folder("assets/sfx", false, error);
  ASSERT_TRUE(into) << error;
  std::vector<std::string> reported;
  const std::string sound = "RIFF";
  {
    BeneathGroup group(16, [&reported](const FileResult& r) { reported.push_back(r.error); });
    EXPECT_TRUE(group.replace(*into, "first.wav", bytesOf(sound), sound.size()));
    fs::create_symlink("../../../home/.bashrc", sfx() / "late.wav");
    EXPECT_TRUE(group.replace(*into, "late.wav", bytesOf(sound), sound.size()));
  }
  EXPECT_TRUE(reported.empty()) << reported.front();
  EXPECT_EQ(readAll(home() / ".bashrc"), "mine");
  EXPECT_FALSE(fs::is_symlink(sfx() / "late.wav"));
  EXPECT_EQ(readAll(sfx() / "late.wav"), sound);
  EXPECT_EQ(readAll(sfx() / "first.wav"), sound);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(sfx())) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file left";
}

// A group's files have no name until their commit; then a new name is linked, an existing file is
// replaced keeping its mode, and so is one put there meanwhile. The same where the file system
// has no unnamed files (named temporaries) and where AT_EMPTY_PATH is refused (/proc).
TEST_P(BeneathFolderTest, AGroupPutsItsFilesInPlaceKeepingModesByEveryWay) {
  const struct {
    const char* name;
    bool named;
    bool throughProc;
  } ways[] = {{"unnamed", false, false}, {"proc", false, true}, {"named", true, false}};
  // A new file gets the umask's mode, as open gives it. The test runs on one thread.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const mode_t newMode = 0666 & ~mask;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    savesWithoutUnnamedFiles = way.named;
    unnamedFilesLinkedThroughProc = way.throughProc;
    fs::create_directory(sfx() / way.name);
    std::string error;
    const std::optional<BeneathFolder> into =
        folder(std::string("assets/sfx/") + way.name, false, error);
    ASSERT_TRUE(into) << error;
    const fs::path at = sfx() / way.name;
    fill(at / "kept.wav", "old");
    fs::permissions(at / "kept.wav", fs::perms(0640));
    std::vector<std::string> reported;
    const std::string sound = "RIFF";
    {
      BeneathGroup group(16, [&reported](const FileResult& r) { reported.push_back(r.error); });
      for (const char* name : {"fresh.wav", "kept.wav", "raced.wav"})
        EXPECT_TRUE(group.replace(*into, name, bytesOf(sound), sound.size()));
      std::size_t temporaries = 0;
      for (const auto& entry : fs::directory_iterator(at))
        temporaries += isSaveTemporaryName(entry.path().filename().string());
      EXPECT_EQ(temporaries, way.named ? 3u : 0u);
      EXPECT_FALSE(fs::exists(at / "fresh.wav"));
      fill(at / "raced.wav", "put there meanwhile");
      fs::permissions(at / "raced.wav", fs::perms(0604));
    }
    savesWithoutUnnamedFiles = false;
    unnamedFilesLinkedThroughProc = false;
    EXPECT_TRUE(reported.empty()) << reported.front();
    const std::pair<const char*, mode_t> expected[] = {
        {"fresh.wav", newMode}, {"kept.wav", 0640}, {"raced.wav", 0604}};
    for (const auto& [name, mode] : expected) {
      EXPECT_EQ(readAll(at / name), sound) << name;
      struct stat info;
      ASSERT_EQ(::stat((at / name).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode) << name;
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(at)) ++entries;
    EXPECT_EQ(entries, 3u) << "no temporary file left";
  }
}

TEST(PathBeneath, TellsAFolderOutsideByItsWords) {
  const struct {
    const char* folder;
    std::optional<std::string> beneath;
  } cases[] = {
      {"assets/sfx", "assets/sfx"},
      {"", "."},
      {"./a/../b", "./a/../b"},
      {"..", std::nullopt},
      {"../elsewhere", std::nullopt},
      {"a/../../elsewhere", std::nullopt},
      {"/game/assets", "assets"},
      {"/game", "."},
      {"/game/../elsewhere", std::nullopt},
      {"/gamer/x", std::nullopt},
      {"/abs/path", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pathBeneath("/game", c.folder), c.beneath) << c.folder;
}

}  // namespace
}  // namespace chirpel
