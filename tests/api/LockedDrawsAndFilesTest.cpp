// The C interface's locked draws against chirpel-cli --lock, its file save (through links, into
// FIFOs) and its reading of a sound set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chirpel/chirpel.h"

namespace {

// Checks the C interface where it draws with locked fields, saves files and reads sound sets.
// Expected codes come from the command-line program's standard output, captured whole, and the
// library's records are encoded to the same newline-ended form, so a comparison covers values,
// order and count at once. File tests work in a temporary folder that lives as long as the test
// body. Set tests pass a collecting object through the callbacks' context pointer and compare what
// it heard. A nonzero exit of the program is reported as a failure.
std::string cliLines(const std::string& arguments) {
  const std::string command = std::string(CHIRPEL_CLI) + " " + arguments;
  std::FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// Ends each code with a newline, the last one too, to match the program's output exactly.
std::string codesOf(const std::vector<chirpel_sound>& sounds) {
  std::string lines;
  for (const chirpel_sound& sound : sounds) {
    char code[CHIRPEL_CODE_LENGTH + 1];
    size_t size = 0;
    EXPECT_EQ(chirpel_encode(&sound, code, sizeof code, &size), CHIRPEL_OK);
    lines += code;
    lines += '\n';
  }
  return lines;
}

// Output records need their size set before a draw, which refuses a record of the wrong size, so
// the vector is filled with copies of an initialized one.
std::vector<chirpel_sound> records(std::size_t count) {
  chirpel_sound blank = CHIRPEL_SOUND_INIT;
  return std::vector<chirpel_sound>(count, blank);
}

// The destructor also runs when a fatal assertion returns early from the test, so the folder does
// not outlive it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/chirpel-api-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  // An empty name gives the folder's own path with a slash at the end, which the tests use to list
  // it and to pass a directory as a file.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// On a FIFO this waits for a writer and reads until the writer closes. A file that does not open
// gives an empty string.
std::string contentOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The base has values no draw gives (an odd float, superSample 20), so a kept field shows.
chirpel_sound oddBase() {
  chirpel_sound base = CHIRPEL_SOUND_INIT;
  base.wave_type = 2;
  base.attack = 0.123f;
  base.decay = -0.5f;
  base.super_sample = 20;
  return base;
}

// The same locks are given under the program's names and the library's, with the same seed, base
// and count, and the drawn codes must agree.
TEST(ApiLocks, LockedDrawsAreChirpelClisLockedDraws) {
  const chirpel_sound base = oddBase();
  char baseCode[CHIRPEL_CODE_LENGTH + 1];
  size_t size = 0;
  ASSERT_EQ(chirpel_encode(&base, baseCode, sizeof baseCode, &size), CHIRPEL_OK);
  struct Case {
    const char* cliLocks;
    const char* cLocks;
  };
  // The second row also shows that spaces around the C names are ignored.
  const Case cases[] = {
      {"waveType", "wave_type"},
      {"attack,decay", " attack , decay"},
      {"superSample,baseFreq,arpAmount", "super_sample,base_freq,arp_amount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cLocks);
    uint32_t mask = 0;
    ASSERT_EQ(chirpel_lock_mask(c.cLocks, &mask), CHIRPEL_OK);
    // Three records, to match --count 3 in both commands.
    std::vector<chirpel_sound> drawn = records(3);
    ASSERT_EQ(chirpel_random_locked(11, &base, mask, drawn.data(), drawn.size()), CHIRPEL_OK);
    EXPECT_EQ(codesOf(drawn), cliLines(std::string("random --seed 11 --count 3 --lock ") +
                                       c.cliLocks + " --base-code " + baseCode));
    // The records of the first draw are reused: their size is still right and their values are
    // overwritten.
    ASSERT_EQ(chirpel_mutate_locked(&base, 5, mask, drawn.data(), drawn.size()), CHIRPEL_OK);
    EXPECT_EQ(codesOf(drawn), cliLines(std::string("mutate --seed 5 --count 3 --lock ") +
                                       c.cliLocks + " --code " + baseCode));
  }
  // No locks: the plain draws.
  std::vector<chirpel_sound> locked = records(2), plain = records(2);
  // With an empty mask nothing is kept from the base, so its odd values must not show in the
  // result.
  ASSERT_EQ(chirpel_random_locked(3, &base, 0, locked.data(), 2), CHIRPEL_OK);
  ASSERT_EQ(chirpel_random(3, plain.data(), 2), CHIRPEL_OK);
  EXPECT_EQ(codesOf(locked), codesOf(plain));
}

TEST(ApiLocks, OnlyLockableFieldsAreTaken) {
  uint32_t mask = 0;
  ASSERT_EQ(chirpel_lock_mask("wave_type,super_sample", &mask), CHIRPEL_OK);
  // A field's bit is its lockable position: wave_type is bit 0 and super_sample bit 24, together 1
  // + 16777216 = 16777217.
  EXPECT_EQ(mask, 1u | 1u << 24);
  // Empty names are refused too, whether from a trailing comma, a doubled one or an empty list,
  // and so is the command line's spelling waveType.
  for (const char* names : {"pad_byte", "attack,", "", "waveType", "attack,,decay", "size"}) {
    // The value is set again for each name, so the check below shows that a refusal leaves the
    // caller's mask alone.
    mask = 77;
    EXPECT_EQ(chirpel_lock_mask(names, &mask), CHIRPEL_ERROR_BAD_OPTION) << names;
    EXPECT_EQ(mask, 77u) << names;
  }
  const chirpel_sound base = oddBase();
  chirpel_sound out = CHIRPEL_SOUND_INIT;
  // The lowest bit past the lockable fields; the draws must refuse it and not ignore it.
  const uint32_t padByte = 1u << CHIRPEL_LOCKABLE_FIELDS;
  EXPECT_EQ(chirpel_random_locked(1, &base, padByte, &out, 1), CHIRPEL_ERROR_BAD_OPTION);
  EXPECT_EQ(chirpel_mutate_locked(&base, 1, padByte, &out, 1), CHIRPEL_ERROR_BAD_OPTION);
}

TEST(ApiLocks, NullPointersAndBadSizesAreRefused) {
  const chirpel_sound base = oddBase();
  chirpel_sound out = CHIRPEL_SOUND_INIT;
  chirpel_sound wrong = CHIRPEL_SOUND_INIT;
  wrong.size = 8;
  uint32_t mask = 0;
  int number = 0;
  EXPECT_EQ(chirpel_random_locked(1, nullptr, 0, &out, 1), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_random_locked(1, &base, 0, nullptr, 1), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_mutate_locked(nullptr, 1, 0, &out, 1), CHIRPEL_ERROR_NULL_ARGUMENT);
  // The size is checked on the base here and on the output record in the next call.
  EXPECT_EQ(chirpel_random_locked(1, &wrong, 0, &out, 1), CHIRPEL_ERROR_BAD_SIZE);
  EXPECT_EQ(chirpel_mutate_locked(&base, 1, 0, &wrong, 1), CHIRPEL_ERROR_BAD_SIZE);
  EXPECT_EQ(chirpel_lock_mask(nullptr, &mask), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_write_file(nullptr, "x", 1, &number), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_write_file("/tmp/x", nullptr, 1, &number), CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_set_read(nullptr, nullptr, nullptr, nullptr, &number),
            CHIRPEL_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(chirpel_set_parse(nullptr, 1, nullptr, nullptr, nullptr), CHIRPEL_ERROR_NULL_ARGUMENT);
  // The base has wave_type 2, so a base copied out before a refusal would show here.
  EXPECT_EQ(out.wave_type, 0);
}

TEST(ApiFiles, WritesThroughALinkAndIntoAFifo) {
  TempFolder folder;
  const std::string target = folder / "sound.wav";
  const std::string link = folder / "link.wav";
  // The link's target is relative and resolves in the link's own folder.
  ASSERT_EQ(symlink("sound.wav", link.c_str()), 0);
  int error = -1;
  ASSERT_EQ(chirpel_write_file(link.c_str(), "first", 5, &error), CHIRPEL_OK);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(chirpel_write_file(link.c_str(), "second", 6, &error), CHIRPEL_OK);
  // Renaming a new file over the path would have turned the link into a plain file; the save has
  // to reach the target behind it.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contentOf(target), "second");
  // Nothing but the two names is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / ""), {}), 2);

  // Made only after the folder's entries are counted, since it would be a third one.
  const std::string fifo = folder / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  // Opening a FIFO to write needs a reader at the other end, so the reader gets its own thread,
  // started before the save.
  std::thread reader([&] { read = contentOf(fifo); });
  EXPECT_EQ(chirpel_write_file(fifo.c_str(), "into the pipe", 13, &error), CHIRPEL_OK);
  // The join comes before the string is looked at, because the other thread writes it.
  reader.join();
  EXPECT_EQ(read, "into the pipe");
  struct stat status {};
  // lstat looks at the name itself, which must still be the FIFO and not a regular file put in its
  // place.
  ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));

  EXPECT_EQ(chirpel_write_file((folder / "no/such/folder").c_str(), "x", 1, &error),
            CHIRPEL_ERROR_FILE);
  // The system's error number for the missing parent folder is passed on to the caller.
  EXPECT_EQ(error, ENOENT);
}

struct SetRead {
  std::vector<std::pair<std::string, std::string>> entries;  // name, code
  std::vector<std::pair<size_t, std::string>> problems;
};

// Encodes the record back to its code, so entries can be compared exactly as text.
void heardEntry(void* context, const char* name, const chirpel_sound* sound) {
  char code[CHIRPEL_CODE_LENGTH + 1];
  size_t size = 0;
  EXPECT_EQ(chirpel_encode(sound, code, sizeof code, &size), CHIRPEL_OK);
  static_cast<SetRead*>(context)->entries.emplace_back(name, code);
}

void heardProblem(void* context, size_t line, const char* why) {
  static_cast<SetRead*>(context)->problems.emplace_back(line, why);
}

TEST(ApiSets, EntriesInOrderAndBadLinesWithTheirLines) {
  const std::string coin = cliLines("preset coin --seed 1");
  const std::string jump = cliLines("preset jump --seed 2");
  const std::string text = "# my game\n" + coin.substr(0, CHIRPEL_CODE_LENGTH) + "\tcoin\n" +
                           "not a code\tbroken\n" + jump.substr(0, CHIRPEL_CODE_LENGTH) +
                           "\tjump\n" + jump.substr(0, CHIRPEL_CODE_LENGTH) + "\tCOIN\n";
  TempFolder folder;
  const std::string path = folder / "game.bsfset";
  // The unnamed stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(path) << text;
  SetRead read;
  int error = -1;
  ASSERT_EQ(chirpel_set_read(path.c_str(), heardEntry, heardProblem, &read, &error), CHIRPEL_OK);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0], std::make_pair(std::string("coin"), coin.substr(0, 132)));
  EXPECT_EQ(read.entries[1], std::make_pair(std::string("jump"), jump.substr(0, 132)));
  ASSERT_EQ(read.problems.size(), 2u);
  EXPECT_EQ(read.problems[0].first, 3u);
  EXPECT_EQ(read.problems[1].first, 5u);
  // Names clash without regard to case, and the message points to the line that had the name
  // first.
  EXPECT_NE(read.problems[1].second.find("line 2"), std::string::npos) << read.problems[1].second;

  SetRead parsed;
  // Without a problem callback the bad lines are passed over, and the same two entries arrive.
  ASSERT_EQ(chirpel_set_parse(text.data(), text.size(), heardEntry, nullptr, &parsed), CHIRPEL_OK);
  EXPECT_EQ(parsed.entries, read.entries);

  SetRead none;
  EXPECT_EQ(chirpel_set_read((folder / "missing.bsfset").c_str(), heardEntry, heardProblem, &none,
                             &error),
            CHIRPEL_ERROR_FILE);
  EXPECT_EQ(error, ENOENT);
  // A folder in place of a file is a file error too, not an empty set.
  EXPECT_EQ(chirpel_set_read((folder / "").c_str(), heardEntry, heardProblem, &none, &error),
            CHIRPEL_ERROR_FILE);
  EXPECT_TRUE(none.entries.empty() && none.problems.empty());
}

TEST(ApiContainers, NamesAndExtensionsGiveTheExportOptionsValues) {
  struct Case {
    const char* name;
    const char* path;
    int container;
  };
  // Names and extensions match in either case, and .oga counts as Ogg besides .ogg.
  const Case cases[] = {
      {"wav", "a/b.WAV", CHIRPEL_WAV},
      {"Flac", "x.flac", CHIRPEL_FLAC},
      {"OGG", "song.oga", CHIRPEL_OGG},
  };
  for (const Case& c : cases) {
    int container = -1;
    EXPECT_EQ(chirpel_container_named(c.name, &container), CHIRPEL_OK);
    EXPECT_EQ(container, c.container) << c.name;
    // Reset, so the path lookup cannot pass on the value the name lookup left.
    container = -1;
    EXPECT_EQ(chirpel_container_for_path(c.path, &container), CHIRPEL_OK);
    EXPECT_EQ(container, c.container) << c.path;
  }
  int container = 7;
  EXPECT_EQ(chirpel_container_named("mp3", &container), CHIRPEL_ERROR_BAD_OPTION);
  // A bare "wav" has no dot and so no extension, and in "a.wav/b" the dot belongs to a folder.
  // Both are refused and the 7 stays.
  EXPECT_EQ(chirpel_container_for_path("wav", &container), CHIRPEL_ERROR_BAD_OPTION);
  EXPECT_EQ(chirpel_container_for_path("a.wav/b", &container), CHIRPEL_ERROR_BAD_OPTION);
  EXPECT_EQ(container, 7);

  std::string listed;
  const char* name = nullptr;
  const char* extensions = nullptr;
  std::size_t index = 0;
  // The listing has no count; the caller goes up from 0 until a call does not return OK. Several
  // extensions of one container come in one string, separated by spaces.
  for (; chirpel_container_name(index, &name, &extensions) == CHIRPEL_OK; ++index)
    listed += std::string(name) + "=" + extensions + ";";
  EXPECT_EQ(listed, "wav=.wav;flac=.flac;ogg=.ogg .oga;");
}

}  // namespace
