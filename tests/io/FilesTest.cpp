#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/Files.h"

namespace chirpel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

bool runningAsRoot() {
  return ::geteuid() == 0;
}

// The process's umask, read without changing it.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return mode_t(std::stoul(line.substr(6), nullptr, 8));
  ADD_FAILURE() << "no Umask line in /proc/self/status";
  return 0;
}

// As the process started: the saves read it once, then.
const mode_t kStartingUmask = currentUmask();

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
      if (entry.symlink_status().type() == fs::file_type::directory)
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
  // Every name under the folder with its content (a link with where it points), so a stray
  // temporary file or a touched file shows.
  std::set<std::string> snapshot() const {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().string();
      if (entry.is_symlink())
        entries.insert(name + "->" + fs::read_symlink(entry.path()).string());
      else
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

// The two writers follow a path alike: replaceFile alone, and a FileGroup as a batch uses it.
using Writer = FileResult (*)(const std::string& path, const std::string& bytes);

FileResult writeAlone(const std::string& path, const std::string& bytes) {
  return replaceFile(path, bytes);
}

FileResult writeInAGroup(const std::string& path, const std::string& bytes) {
  FileResult first;
  FileResult late;
  {
    FileGroup group(8, [&late](const FileResult& failed) { late = failed; });
    first = group.replace(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  return first ? late : first;
}

FileResult writeUpdating(const std::string& path, const std::string& bytes) {
  return updateFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).result;
}

const std::pair<const char*, Writer> kWriters[] = {
    {"replaceFile", writeAlone}, {"FileGroup", writeInAGroup}, {"updateFile", writeUpdating}};

// The ways a save's new content can start: unnamed (linked by AT_EMPTY_PATH, or through /proc as
// a process without the right to the first must), or as a named temporary where the file system
// has no unnamed files.
struct SaveWay {
  const char* name;
  const char* slug;  // for file names
  bool named;
  bool throughProc;
};
constexpr SaveWay kSaveWays[] = {{"unnamed", "unnamed", false, false},
                                 {"unnamed, linked through /proc", "proc", false, true},
                                 {"named", "named", true, false}};

// Takes a way for as long as it lives.
class SaveWayTaken {
 public:
  explicit SaveWayTaken(const SaveWay& way) {
    savesWithoutUnnamedFiles = way.named;
    unnamedFilesLinkedThroughProc = way.throughProc;
  }
  ~SaveWayTaken() {
    savesWithoutUnnamedFiles = false;
    unnamedFilesLinkedThroughProc = false;
  }
  SaveWayTaken(const SaveWayTaken&) = delete;
  SaveWayTaken& operator=(const SaveWayTaken&) = delete;
};

// The temporary file is created private; the file it becomes must not stay that way. New content
// keeps the old file's permissions but never a set-id or sticky bit.
TEST_F(FilesTest, NewFilesGetTheUsualModeAndReplacedOnesTheirPermissionBitsAlone) {
  const struct {
    const char* name;
    std::optional<mode_t> before;  // nothing for a new file
    mode_t after;
  } cases[] = {
      {"new", std::nullopt, 0666 & ~kStartingUmask},
      {"private", 0640, 0640},
      {"setuid", 04755, 0755},
      {"setgid", 02750, 0750},
      {"sticky", 01777, 0777},
      {"all three", 07711, 0711},
  };
  for (const SaveWay& way : kSaveWays) {
    const SaveWayTaken taken(way);
    for (const auto& [writerName, writer] : kWriters) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(way.name) + ", " + writerName + ", " + c.name);
        const std::string target =
            path(std::string(way.slug) + "-" + writerName + "-" + c.name + ".wav");
        if (c.before) {
          write(target, "old");
          ASSERT_EQ(::chmod(target.c_str(), *c.before), 0) << std::strerror(errno);
        }
        const FileResult result = writer(target, "new");
        EXPECT_TRUE(result.ok) << result.error;
        struct stat info;
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.after);
      }
    }
  }
}

// Many threads creating files at once, alone and in a group, as a batch's workers do: each new
// file gets the mode the umask gives, and the umask is never changed, not even for a moment (a
// file made by another thread in such a moment would get the wrong mode).
TEST_F(FilesTest, SavesOnManyThreadsLeaveTheUmaskAndItsModeAlone) {
  constexpr int kThreads = 8;
  constexpr int kFilesEach = 256;
  std::atomic<bool> umaskChanged{false};
  std::atomic<bool> saving{true};
  std::thread watcher([&] {
    while (saving)
      if (currentUmask() != kStartingUmask) umaskChanged = true;
  });
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  FileGroup group(16, [&failures](const FileResult&) { ++failures; });
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFilesEach; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        const std::string bytes = "x";
        const FileResult result =
            i % 2 == 0 ? replaceFile(path(name), bytes)
                       : group.replace(path(name), reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size());
        if (!result) ++failures;
      }
    });
  for (std::thread& thread : threads) thread.join();
  group.commit();
  saving = false;
  watcher.join();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(umaskChanged);
  EXPECT_EQ(currentUmask(), kStartingUmask);
  std::size_t wrong = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    struct stat info;
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    if ((info.st_mode & 0777) != (0666 & ~kStartingUmask)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << "of " << kThreads * kFilesEach;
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
    {"LinkToAFolder",
     [](const fs::path& dir) {
       fs::create_directory(dir / "sounds");
       fs::create_symlink("sounds", dir / "out.wav");
       return (dir / "out.wav").string();
     },
     "Is a directory", false},
    {"LinkLoop",
     [](const fs::path& dir) {
       fs::create_symlink("b.wav", dir / "a.wav");
       fs::create_symlink("a.wav", dir / "b.wav");
       return (dir / "a.wav").string();
     },
     "Too many levels of symbolic links", false},
    // A file named like a save's temporary file would be removed by the next save's sweep.
    {"NamedLikeOurTemporary",
     [](const fs::path& dir) { return (dir / ".chirpel-save-abc123.tmp").string(); },
     "the name '.chirpel-save-abc123.tmp' is kept for the temporary files of saves", false},
    {"LinkEndingAtOurTemporaryName",
     [](const fs::path& dir) {
       fs::create_directory(dir / "real");
       std::ofstream(dir / "real" / ".chirpel-save-Zz09Aa.tmp") << "kept";
       fs::create_symlink("links/b.wav", dir / "a.wav");
       fs::create_directory(dir / "links");
       fs::create_symlink("../real/.chirpel-save-Zz09Aa.tmp", dir / "links" / "b.wav");
       return (dir / "a.wav").string();
     },
     "the name '.chirpel-save-Zz09Aa.tmp' is kept", false},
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

  for (const auto& [writerName, writer] : kWriters) {
    SCOPED_TRACE(writerName);
    const FileResult result = writer(target, "new sound");

    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(target), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    EXPECT_EQ(snapshot(), before);
  }
}

// What write returned in a child process that, when the test runs as root, has become nobody:
// root may write any file, so only another user shows a refusal that the file's mode asks for.
FileResult asAnotherUser(const std::function<FileResult()>& write) {
  int result[2];
  if (::pipe(result) != 0) return {false, "cannot make a pipe", ""};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    std::string answer;
    if (runningAsRoot() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      answer = "cannot become nobody: " + std::string(std::strerror(errno));
    } else {
      const FileResult written = write();
      answer = written ? "ok" : written.error;
    }
    (void)!::write(result[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string answer;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(result[0], buffer, sizeof buffer)) > 0) answer.append(buffer, got);
  ::close(result[0]);
  ::waitpid(child, nullptr, 0);
  if (answer == "ok") return {};
  return {false, answer, ""};
}

// A file its mode says not to write is refused as cp refuses it, though its folder would allow
// the rename; beside it, a file anyone may write is replaced as usual.
TEST_F(FilesTest, AFileThisUserMayNotWriteIsRefusedThoughItsFolderAllowsTheRename) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  const fs::path open = dir_ / "open";
  fs::create_directory(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  for (const auto& [writerName, writer] : kWriters) {
    SCOPED_TRACE(writerName);
    const std::string readOnly = (open / (std::string(writerName) + "-kept.wav")).string();
    const std::string writable = (open / (std::string(writerName) + "-shared.wav")).string();
    write(readOnly, "old sound");
    write(writable, "old sound");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
    const std::set<std::string> before = snapshot();

    const FileResult refused = asAnotherUser([&] { return writer(readOnly, "new sound"); });
    EXPECT_EQ(refused.error, "cannot write '" + readOnly + "': Permission denied");
    EXPECT_EQ(snapshot(), before);

    const FileResult replaced = asAnotherUser([&] { return writer(writable, "new sound"); });
    EXPECT_TRUE(replaced.ok) << replaced.error;
    EXPECT_EQ(read(writable), "new sound");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReplaceFileFailure, ::testing::ValuesIn(kUnwritable),
                         [](const auto& info) { return std::string(info.param.name); });

// More than a pipe holds, so a FIFO's writer has to wait for its reader.
std::string newBytes() {
  std::string bytes(100000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
  return bytes;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void fill(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

// What the far end of a FIFO or socket got: all until the writer closed, or what came before five
// seconds of silence (a writer that never opened it), so a fault fails the test instead of
// hanging it.
std::string readUntilClosed(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buffer, std::size_t(n));
  }
  ::close(fd);
  return got;
}

// A path to write to, how to read what arrived where it leads, and the nodes on the way, each
// of which must keep its kind.
struct Landing {
  fs::path target;
  std::function<std::string()> received;
  std::vector<std::pair<fs::path, fs::file_type>> kept;
};

struct PathKind {
  const char* name;
  Landing (*prepare)(const fs::path& dir);
};

Landing fileLanding(const fs::path& target, const fs::path& file,
                    std::vector<std::pair<fs::path, fs::file_type>> kept) {
  kept.emplace_back(file, fs::file_type::regular);
  return {target, [file] { return contentOf(file); }, std::move(kept)};
}

const PathKind kPathKinds[] = {
    {"RegularFile",
     [](const fs::path& dir) {
       fill(dir / "out.wav", "old");
       return fileLanding(dir / "out.wav", dir / "out.wav", {});
     }},
    {"MissingName",
     [](const fs::path& dir) { return fileLanding(dir / "out.wav", dir / "out.wav", {}); }},
    // A shared asset linked into a project's folder, the link relative to its own folder.
    {"RelativeLinkIntoAnotherFolder",
     [](const fs::path& dir) {
       fs::create_directories(dir / "assets");
       fs::create_directories(dir / "shared");
       fill(dir / "shared" / "coin.wav", "old");
       fs::create_symlink("../shared/coin.wav", dir / "assets" / "coin.wav");
       return fileLanding(dir / "assets" / "coin.wav", dir / "shared" / "coin.wav",
                          {{dir / "assets" / "coin.wav", fs::file_type::symlink}});
     }},
    {"AbsoluteLink",
     [](const fs::path& dir) {
       fill(dir / "real.wav", "old");
       fs::create_symlink(dir / "real.wav", dir / "out.wav");
       return fileLanding(dir / "out.wav", dir / "real.wav",
                          {{dir / "out.wav", fs::file_type::symlink}});
     }},
    // Each relative target is taken from the folder of the link that holds it.
    {"ChainOfLinks",
     [](const fs::path& dir) {
       fs::create_directories(dir / "links");
       fs::create_directories(dir / "real");
       fill(dir / "real" / "c.wav", "old");
       fs::create_symlink("links/b.wav", dir / "a.wav");
       fs::create_symlink("../real/c.wav", dir / "links" / "b.wav");
       return fileLanding(dir / "a.wav", dir / "real" / "c.wav",
                          {{dir / "a.wav", fs::file_type::symlink},
                           {dir / "links" / "b.wav", fs::file_type::symlink}});
     }},
    {"DanglingLink",
     [](const fs::path& dir) {
       fs::create_directories(dir / "made");
       fs::create_symlink("made/new.wav", dir / "out.wav");
       return fileLanding(dir / "out.wav", dir / "made" / "new.wav",
                          {{dir / "out.wav", fs::file_type::symlink}});
     }},
    {"Fifo",
     [](const fs::path& dir) {
       const fs::path fifo = dir / "out.wav";
       if (::mkfifo(fifo.c_str(), 0644) != 0) return Landing{};
       // Opened at once without waiting for a writer, so the writer's open does not block.
       const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       auto got = std::make_shared<std::future<std::string>>(
           std::async(std::launch::async, [fd] { return readUntilClosed(fd); }));
       return Landing{fifo, [got] { return got->get(); }, {{fifo, fs::file_type::fifo}}};
     }},
    {"Socket",
     [](const fs::path& dir) {
       const fs::path socketPath = dir / "out.sock";
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
       const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
       if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
           ::listen(listener, 1) != 0)
         return Landing{};
       auto got =
           std::make_shared<std::future<std::string>>(std::async(std::launch::async, [listener] {
             pollfd ready{listener, POLLIN, 0};
             const int connection = ::poll(&ready, 1, 5000) == 1
                                        ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)
                                        : -1;
             ::close(listener);
             return connection < 0 ? std::string() : readUntilClosed(connection);
           }));
       return Landing{
           socketPath, [got] { return got->get(); }, {{socketPath, fs::file_type::socket}}};
     }},
};

void PrintTo(const PathKind& c, std::ostream* os) {
  *os << c.name;
}

class WriteThroughPath : public FilesTest, public ::testing::WithParamInterface<PathKind> {};

// The bytes land where the path leads, and nothing on the way is replaced or left behind.
TEST_P(WriteThroughPath, LandsWhereThePathLeadsAndKeepsEveryNode) {
  const std::string bytes = newBytes();
  for (const auto& [writerName, writer] : kWriters) {
    SCOPED_TRACE(writerName);
    const fs::path dir = dir_ / writerName;
    fs::create_directory(dir);
    const Landing landing = GetParam().prepare(dir);
    ASSERT_FALSE(landing.target.empty()) << "cannot prepare: " << std::strerror(errno);

    const FileResult result = writer(landing.target.string(), bytes);

    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(landing.received() == bytes) << "the new bytes did not arrive";
    for (const auto& [node, kind] : landing.kept)
      EXPECT_EQ(fs::symlink_status(node).type(), kind) << node;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().find(".chirpel-save-"), std::string::npos)
          << "left behind: " << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, WriteThroughPath, ::testing::ValuesIn(kPathKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO's reader that stops early: the write fails with a reason, and the program goes on (a
// test killed by the signal would end here).
TEST_F(FilesTest, AReaderThatGoesAwayFailsTheWriteWithoutEndingTheProgram) {
  for (const auto& [writerName, writer] : kWriters) {
    SCOPED_TRACE(writerName);
    const std::string fifo = path(std::string(writerName) + ".wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::future<void> reader = std::async(std::launch::async, [fd] {
      pollfd ready{fd, POLLIN, 0};
      char byte;
      if (::poll(&ready, 1, 5000) == 1) (void)!::read(fd, &byte, 1);
      ::close(fd);
    });

    const FileResult result = writer(fifo, newBytes());
    reader.get();

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cannot write '" + fifo + "': Broken pipe");
  }
}

// Char 1 3 is null and char 1 7 is full; the test makes its own nodes, which only root can.
TEST_F(FilesTest, DevicesAreWrittenIntoAndStayDevices) {
  if (!runningAsRoot()) GTEST_SKIP() << "only root can make device nodes";
  const struct {
    const char* name;
    unsigned minor;
  } devices[] = {{"null", 3}, {"full", 7}};
  for (const auto& device : devices)
    ASSERT_EQ(::mknod(path(device.name).c_str(), S_IFCHR | 0666, ::makedev(1, device.minor)), 0)
        << std::strerror(errno);
  const int probe = ::open(path("null").c_str(), O_WRONLY | O_CLOEXEC);
  if (probe < 0) GTEST_SKIP() << "the temporary folder's file system refuses devices";
  ::close(probe);
  fs::create_symlink("full", dir_ / "full.wav");
  const std::set<std::string> before = snapshot();

  const struct {
    const char* target;
    const char* reason;  // nothing when the write succeeds
  } cases[] = {
      {"null", nullptr},
      {"full", "No space left on device"},
      {"full.wav", "No space left on device"},
  };
  for (const auto& [writerName, writer] : kWriters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(writerName) + " into " + c.target);
      const FileResult result = writer(path(c.target), newBytes());
      if (c.reason == nullptr) {
        EXPECT_TRUE(result.ok) << result.error;
      } else {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "cannot write '" + path(c.target) + "': " + c.reason);
      }
    }
  }
  for (const auto& device : devices) {
    struct stat status;
    ASSERT_EQ(::lstat(path(device.name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << device.name;
    EXPECT_EQ(status.st_rdev, ::makedev(1, device.minor)) << device.name;
  }
  EXPECT_EQ(snapshot(), before);
}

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

void age(const std::string& file, int seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

std::vector<std::string> ourTemporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".chirpel-save-"))
      found.push_back(entry.path().string());
  return found;
}

// What a save killed before its rename left behind has no lock, and goes with the next save into
// that folder however new it is; one whose lock is held (here through a second open file
// description, as another process would hold it) stays however old it is, and nothing that is not
// ours is touched.
TEST_F(FilesTest, ASaveClearsOurUnheldTemporaryFilesAndNothingElse) {
  const std::string leftover = path(".chirpel-save-aB3xY9.tmp");
  const std::string held = path(".chirpel-save-Qw12Er.tmp");
  const std::string notOurs = path(".chirpel-save-aB3xY9.tmp.bak");
  const std::string userFile = path("boom.bsf");
  const std::string fifo = path(".chirpel-save-fifo00.tmp");
  write(leftover, "left by a killed save");
  write(held, "a save still running");
  write(notOurs, "the user's");
  write(userFile, "the user's sound");
  fs::create_directory(path(".chirpel-save-zzzzzz.tmp"));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& file : {held, notOurs, userFile, path(".chirpel-save-zzzzzz.tmp")})
    age(file, 3600);
  const int holder = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  const FileResult result = replaceFile(path("new.wav"), "RIFF");
  ::close(holder);

  ASSERT_TRUE(result) << result.error;
  EXPECT_FALSE(fs::exists(leftover));
  for (const std::string& kept : {held, notOurs, userFile, path(".chirpel-save-zzzzzz.tmp")})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(read(path("new.wav")), "RIFF");
}

// Two build jobs writing into one folder: a batch's files wait in a FileGroup, old by any clock,
// while another process's first save into that folder sweeps it. They survive and are renamed;
// the unheld leftover beside them shows that the sweep did run.
TEST_F(FilesTest, AGroupsPendingFilesSurviveAnotherProcesssSweepAndAreRenamed) {
  // Only named temporaries can be seen, or swept.
  const SaveWayTaken named(kSaveWays[2]);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // Forked before the group writes, so the child has not swept this folder yet.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(go[1]);
    char byte;
    const bool told = ::read(go[0], &byte, 1) == 1;
    ::_exit(told && replaceFile(path("other.wav"), "other") ? 0 : 1);
  }
  ::close(go[0]);

  std::vector<FileResult> late;
  {
    FileGroup group(16, [&late](const FileResult& failed) { late.push_back(failed); });
    const std::vector<std::string> names = {"001.wav", "002.wav", "003.wav"};
    for (const std::string& name : names)
      ASSERT_TRUE(
          group.replace(path(name), reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    const std::vector<std::string> pending = ourTemporaries(dir_);
    ASSERT_EQ(pending.size(), names.size());
    for (const std::string& file : pending) age(file, 3600);
    const std::string leftover = path(".chirpel-save-Kil1ed.tmp");
    write(leftover, "left by a killed save");

    ASSERT_EQ(::write(go[1], "s", 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(leftover));
    for (const std::string& file : pending) EXPECT_TRUE(fs::exists(file)) << file;

    group.commit();
    for (const std::string& name : names) EXPECT_EQ(read(path(name)), name);
  }
  for (const FileResult& failed : late) ADD_FAILURE() << failed.error;
  EXPECT_EQ(read(path("other.wav")), "other");
  EXPECT_TRUE(ourTemporaries(dir_).empty());
}

FileStamp stampAt(const std::string& path) {
  struct stat status;
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  const auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return {uint64_t(status.st_size), ns(status.st_mtim), ns(status.st_ctim), uint64_t(status.st_ino),
          uint64_t(status.st_dev)};
}

// A write vouches for what it put in place, as stat sees it after the rename; a file of a group
// changed between its write and its rename is not vouched for.
TEST_F(FilesTest, AWriteTellsWhatItLeftInPlaceUnlessTheFileChangedBeforeItsRename) {
  const FileResult alone = replaceFile(path("alone.wav"), "alone");
  ASSERT_TRUE(alone.placed.has_value());
  EXPECT_EQ(*alone.placed, stampAt(path("alone.wav")));

  // A file changed through its temporary name, which only a named temporary has.
  const SaveWayTaken named(kSaveWays[2]);
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "untouched");
    const std::string target = path(changed ? "changed.wav" : "untouched.wav");
    std::vector<std::pair<std::string, FileStamp>> placed;
    FileGroup group(
        16, [](const FileResult& failed) { ADD_FAILURE() << failed.error; },
        [&placed](const std::string& shown, const FileStamp& stamp) {
          placed.emplace_back(shown, stamp);
        });
    ASSERT_TRUE(group.replace(target, reinterpret_cast<const uint8_t*>("bytes"), 5));
    if (changed) {
      // Later than the file system's clock step, and of the same size.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::vector<std::string> pending = ourTemporaries(dir_);
      ASSERT_EQ(pending.size(), 1u);
      write(pending[0], "BYTES");
    }
    group.commit();
    if (changed) {
      EXPECT_TRUE(placed.empty());
    } else {
      ASSERT_EQ(placed.size(), 1u);
      EXPECT_EQ(placed[0].first, target);
      EXPECT_EQ(placed[0].second, stampAt(target));
    }
    fs::remove(target);
  }
}

// A group's files have no name until their commit, so a batch killed before it leaves nothing to
// sweep; then a new name is linked (never replacing a file put there meanwhile, which is renamed
// over and keeps its mode, as one found there keeps its own).
TEST_F(FilesTest, AGroupNamesNothingBeforeItsCommitAndKeepsTheModeOfAFilePutThereMeanwhile) {
  for (const SaveWay& way : kSaveWays) {
    SCOPED_TRACE(way.name);
    const SaveWayTaken taken(way);
    const fs::path folder = dir_ / way.slug;
    fs::create_directory(folder);
    const std::string fresh = (folder / "fresh.wav").string();
    const std::string kept = (folder / "kept.wav").string();
    const std::string raced = (folder / "raced.wav").string();
    write(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    std::vector<std::string> late;
    FileGroup group(16, [&late](const FileResult& failed) { late.push_back(failed.error); });
    for (const std::string& target : {fresh, kept, raced})
      ASSERT_TRUE(group.replace(target, reinterpret_cast<const uint8_t*>("new"), 3));
    EXPECT_EQ(ourTemporaries(folder).size(), way.named ? 3u : 0u);
    EXPECT_FALSE(fs::exists(fresh));
    write(raced, "put there meanwhile");
    ASSERT_EQ(::chmod(raced.c_str(), 0604), 0);
    group.commit();
    EXPECT_TRUE(late.empty()) << late.front();
    const struct {
      const std::string& target;
      mode_t mode;
    } expected[] = {{fresh, 0666 & ~kStartingUmask}, {kept, 0640}, {raced, 0604}};
    for (const auto& [target, mode] : expected) {
      EXPECT_EQ(read(target), "new") << target;
      struct stat info;
      ASSERT_EQ(::stat(target.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode) << target;
    }
    EXPECT_TRUE(ourTemporaries(folder).empty());
  }
}

// Each pending file holds a descriptor: under a low limit a group commits sooner instead of
// failing, and every file is still written.
TEST_F(FilesTest, AGroupUnderALowDescriptorLimitWritesEveryFile) {
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> spare;
  // Leave only a few descriptors free above what is open now.
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit low = saved;
  low.rlim_cur = rlim_t(lowest + 12);
  std::vector<FileResult> failures;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  {
    FileGroup group(256, [&failures](const FileResult& failed) { failures.push_back(failed); });
    for (int n = 0; n < 100; ++n) {
      const std::string name = std::to_string(n) + ".wav";
      if (FileResult result =
              group.replace(path(name), reinterpret_cast<const uint8_t*>(name.data()), name.size());
          !result)
        failures.push_back(result);
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (const FileResult& failed : failures) ADD_FAILURE() << failed.error;
  for (int n = 0; n < 100; ++n) {
    const std::string name = std::to_string(n) + ".wav";
    EXPECT_EQ(read(path(name)), name);
  }
  EXPECT_TRUE(ourTemporaries(dir_).empty());
}

// Equal bytes leave the file alone, its time and inode included, also behind a link; any other
// content, a longer or a shorter file among them, is replaced.
TEST_F(FilesTest, UpdateFileWritesOnlyWhatChanged) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
    bool written;
  } cases[] = {
      {"same bytes", "RIFF\0data"s, "RIFF\0data"s, false},
      {"one byte differs", "RIFF\0data"s, "RIFF\0dbta"s, true},
      {"longer", "RIFF", "RIFF+", true},
      {"shorter", "RIFF+", "RIFF", true},
      {"empty stays empty", "", "", false},
  };
  for (const auto& c : cases) {
    for (const bool throughLink : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (throughLink ? " through a link" : ""));
      const std::string real = path("real.wav");
      const std::string named = throughLink ? path("link.wav") : real;
      fs::remove(real);
      fs::remove(path("link.wav"));
      write(real, c.before);
      if (throughLink) fs::create_symlink("real.wav", named);
      // Back in time, so that a rewrite within the same clock tick still shows.
      const fs::file_time_type old = fs::last_write_time(real) - std::chrono::hours(1);
      fs::last_write_time(real, old);
      struct stat before;
      ASSERT_EQ(::stat(real.c_str(), &before), 0);

      const UpdateResult update =
          updateFile(named, reinterpret_cast<const uint8_t*>(c.after.data()), c.after.size());

      ASSERT_TRUE(update.result.ok) << update.result.error;
      EXPECT_EQ(update.written, c.written);
      EXPECT_EQ(read(real), c.after);
      struct stat after;
      ASSERT_EQ(::stat(real.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino == before.st_ino, !c.written);
      EXPECT_EQ(fs::last_write_time(real) == old, !c.written);
      if (throughLink) {
        EXPECT_TRUE(fs::is_symlink(named));
      }
    }
  }
}

TEST_F(FilesTest, UpdateFileCreatesAMissingFile) {
  const std::string target = path("new.wav");
  const UpdateResult update = updateFile(target, reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_TRUE(update.result.ok);
  EXPECT_TRUE(update.written);
  EXPECT_EQ(read(target), "x");
}

// A set, a state file or a ledger is read whole, and only from a regular file: a FIFO must be
// refused at once rather than hang its reader, and a file past the limit refused, not cut.
TEST_F(FilesTest, ReadRegularFileTakesRegularFilesWithinTheLimitAlone) {
  write(path("set"), "coin\njump\n");
  fs::create_symlink(path("set"), path("link"));
  fs::create_directory(path("folder"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  write(path("large"), std::string(65, 'x'));
  write(path("empty"), "");
  struct Case {
    std::string name;
    std::optional<std::string> text;
    int errorNumber;
    bool notRegular, tooLarge;
  };
  const Case cases[] = {
      {"set", "coin\njump\n", 0, false, false},
      {"link", "coin\njump\n", 0, false, false},
      {"empty", "", 0, false, false},
      {"missing", std::nullopt, ENOENT, false, false},
      {"folder", std::nullopt, EISDIR, false, false},
      {"fifo", std::nullopt, 0, true, false},
      {"large", std::nullopt, 0, false, true},
  };
  for (const Case& c : cases) {
    const WholeFile file = readRegularFile(path(c.name), 64);
    EXPECT_EQ(file.text, c.text) << c.name;
    EXPECT_EQ(file.errorNumber, c.errorNumber) << c.name;
    EXPECT_EQ(file.notRegular, c.notRegular) << c.name;
    EXPECT_EQ(file.tooLarge, c.tooLarge) << c.name;
  }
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
