// The folder of the windows' set state files: one file for each window's set, held by its window
// while it lives, found again by the next window once that window has ended, and never written
// over when it cannot be read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "io/SetStateFile.h"

namespace chirpel {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SetStates : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("chirpel-set-states-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string folder() const { return (dir_ / "sound-sets").string(); }
  std::string set(const char* name) const { return (dir_ / name).string(); }
  // What a window that ends leaves: the state it wrote.
  void leave(SetStateFolder& states, const std::string& path, const char* unsaved) {
    SetStateFolder::Claim claim = states.claim(path);
    ASSERT_TRUE(claim.file) << claim.error;
    claim.file->save({path, std::string(unsaved)});
  }

  std::filesystem::path dir_;
};

TEST_F(SetStates, EachLiveHolderOfASetHasAFileOfItsOwn) {
  SetStateFolder states(folder());
  SetStateFolder::Claim first = states.claim(set("sfx.bsfset"));
  SetStateFolder::Claim second = states.claim(set("sfx.bsfset"));
  SetStateFolder::Claim other = states.claim(set("music.bsfset"));
  SetStateFolder::Claim untitled = states.claim("");
  SetStateFolder::Claim untitledToo = states.claim("");
  const std::set<std::string> paths = {first.file->path(), second.file->path(), other.file->path(),
                                       untitled.file->path(), untitledToo.file->path()};
  EXPECT_EQ(paths.size(), 5u);
  EXPECT_EQ(first.file->path(), folder() + "/" + setStateKey(set("sfx.bsfset")) + ".state");
  EXPECT_EQ(second.file->path(), folder() + "/" + setStateKey(set("sfx.bsfset")) + "-2.state");
  EXPECT_EQ(untitled.file->path(), folder() + "/untitled.state");
  // A link to the set is the same set.
  std::ofstream(set("sfx.bsfset")) << "";
  std::filesystem::create_symlink(set("sfx.bsfset"), set("link.bsfset"));
  EXPECT_EQ(setStateKey(set("link.bsfset")), setStateKey(set("sfx.bsfset")));
  // Once its holder is gone, a file is had again, with what it kept.
  first.file->save({set("sfx.bsfset"), std::string("kept\n")});
  const std::string firstPath = first.file->path();
  first.file.reset();
  SetStateFolder::Claim again = states.claim(set("sfx.bsfset"));
  EXPECT_EQ(again.file->path(), firstPath);
  EXPECT_EQ(again.found, (SetState{set("sfx.bsfset"), std::string("kept\n")}));
  again.file.reset();
  // Not when kept changes are to be left alone: the next free file.
  SetStateFolder::Claim skipping = states.claim(set("sfx.bsfset"), true);
  EXPECT_FALSE(skipping.found);
  EXPECT_NE(skipping.file->path(), firstPath);
  EXPECT_NE(skipping.file->path(), second.file->path());
}

TEST_F(SetStates, AScanClaimsWhatEndedRunsLeftNewestFirstAndLeavesWhatItCannotRead) {
  SetStateFolder states(folder());
  leave(states, set("sfx.bsfset"), "sfx\n");
  SetStateFolder::Claim live = states.claim(set("live.bsfset"));
  live.file->save({set("live.bsfset"), std::string("live\n")});
  live.file->flush();
  // Written later, so newer.
  usleep(20000);
  leave(states, set("music.bsfset"), "music\n");
  const std::string broken = folder() + "/" + setStateKey(set("broken.bsfset")) + ".state";
  std::ofstream(broken) << "something else\n";

  SetStateFolder::Scan scan = states.scan();
  ASSERT_EQ(scan.kept.size(), 2u) << "the live window's file is not one of them";
  EXPECT_EQ(scan.kept[0].state, (SetState{set("music.bsfset"), std::string("music\n")}));
  EXPECT_EQ(scan.kept[1].state, (SetState{set("sfx.bsfset"), std::string("sfx\n")}));
  ASSERT_EQ(scan.errors.size(), 1u);
  EXPECT_NE(scan.errors[0].find(broken), std::string::npos) << scan.errors[0];
  // Claimed: a second look finds them held.
  EXPECT_TRUE(SetStateFolder(folder()).scan().kept.empty());
  // The unreadable file is never handed out to write.
  SetStateFolder::Claim claim = states.claim(set("broken.bsfset"));
  EXPECT_NE(claim.file->path(), broken);
  claim.file->save({set("broken.bsfset"), std::nullopt});
  claim.file->flush();
  EXPECT_EQ(readFile(broken), "something else\n");
}

TEST_F(SetStates, TheOneStateFileOfTheVersionBeforeMovesIntoTheFolder) {
  const std::string old = (dir_ / "sound-set").string();
  const SetState kept{set("sfx.bsfset"), std::string("sfx\n")};
  std::ofstream(old) << formatSetState(kept);
  SetStateFolder states(folder());
  SetStateFolder::Scan scan = states.scan();
  ASSERT_EQ(scan.kept.size(), 1u);
  EXPECT_EQ(scan.kept[0].state, kept);
  EXPECT_FALSE(std::filesystem::exists(old));
  // One that cannot be read stays.
  scan.kept.clear();
  std::ofstream(old) << "something else\n";
  scan = states.scan();
  EXPECT_EQ(scan.errors.size(), 1u);
  EXPECT_EQ(readFile(old), "something else\n");
}

// A state file is ours and a regular file: one that a FIFO or a device (here through a link) took
// the place of is never written into, and the window hears why.
TEST_F(SetStates, AStateFileThatIsNoRegularFileIsNeverWrittenInto) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"device",
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetStateFolder states(folder());
    SetStateFolder::Claim claim = states.claim(set("sfx.bsfset"));
    ASSERT_TRUE(claim.file) << claim.error;
    const std::string path = claim.file->path();
    std::filesystem::remove(path);
    c.make(path);
    // A reader, so that a write into the FIFO would not block but show.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    claim.file->save({set("sfx.bsfset"), std::string("sfx\n")});
    claim.file->flush();
    EXPECT_EQ(claim.file->lastError(), "cannot write '" + path + "': not a regular file");
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing reached it";
    ::close(reader);
    claim.file.reset();
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace chirpel
