/*
 * Tests saving and loading sounds through scripted dialogs, on real files in a folder of each
 * test's own. A test queues the paths and the yes or no answers the dialogs will give, calls one
 * of the file functions, then checks the files, the returned value and the list of dialogs shown.
 * The failing saves are one parameterized test over a table of targets; two of these may need a
 * small file system mounted for the test, and skip where that is not permitted. Renders are
 * checked by repeating them with a generator of the same seed.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "io/AudioExport.h"
#include "io/SoundCode.h"
#include "synth/Render.h"
#include "ui/SoundFiles.h"

namespace chirpel {
namespace {

namespace fs = std::filesystem;

class SoundFiles : public testing::Test {
 protected:
  void SetUp() override {
    // A parameterized test's name has a "/" in it.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // A '/' left in the name would split the folder's name into two levels.
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = fs::temp_directory_path() / ("chirpel-files-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before the path is handed back for use.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  // A file that cannot be opened reads as empty, so a missing file fails a comparison with real
  // content rather than stopping the test.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  ScriptedDialogs dialogs_;
};

TEST_F(SoundFiles, SaveNameGetsTheExpectedExtensionExactly) {
  // A folder with a dot in its name: the dot must not be taken for the start of the file's
  // extension, so "my.sounds/effect" still gets ".bsf".
  fs::create_directories(dir_ / "my.sounds");
  const struct {
    const char* typed;
    const char* typeName;
    const char* ext;
    const char* saved;
  } cases[] = {
      {"sound", "Brindlecove Sound FX", "bsf", "sound.bsf"},
      {"sound.bsf", "Brindlecove Sound FX", "bsf", "sound.bsf"},
      {"sound.BSF", "Brindlecove Sound FX", "bsf", "sound.BSF.bsf"},
      {"sound.wav", "Brindlecove Sound FX", "bsf", "sound.wav.bsf"},
      {"sound", "Wave Sound", "wav", "sound.wav"},
      {"my.sounds/effect", "Brindlecove Sound FX", "bsf", "my.sounds/effect.bsf"},
  };
  for (const auto& c : cases) {
    dialogs_.paths = {path(c.typed)};
    EXPECT_EQ(askSaveFileName(dialogs_, "Save sound", c.typeName, c.ext), path(c.saved)) << c.typed;
  }
  EXPECT_EQ(dialogs_.shown.front(),
            (ScriptedDialogs::Shown{"save", "Save sound", "Brindlecove Sound FX (*.bsf)|*.bsf"}));
  EXPECT_EQ(dialogs_.shown[4].text, "Wave Sound (*.wav)|*.wav");
  EXPECT_EQ(dialogs_.shown.size(), std::size(cases)) << "no question for new files";
}

TEST_F(SoundFiles, ExistingTargetIsReplacedOnlyAfterYes) {
  const std::string existing = write("old.bsf", "x");
  fs::create_directories(dir_ / "folder.bsf");
  const std::string question =
      "The file '" + existing + "' already exists. Would you like to overwrite it?";

  // The first path gets its extension and so names the existing file; No brings the dialog back,
  // the second path names the same file in full, and Yes accepts it. That makes four entries:
  // save, question, save, question.
  dialogs_.paths = {path("old"), existing};
  dialogs_.answers = {false, true};
  EXPECT_EQ(askSaveFileName(dialogs_, "Save sound", kSoundTypeName, "bsf", "/sounds/coin.bsf"),
            existing);
  ASSERT_EQ(dialogs_.shown.size(), 4u);
  EXPECT_EQ(dialogs_.shown[0].name, "/sounds/coin.bsf");
  EXPECT_EQ(dialogs_.shown[1], (ScriptedDialogs::Shown{"yesno", "File exists", question}));
  EXPECT_EQ(dialogs_.shown[2].kind, "save") << "No reopens the dialog";
  EXPECT_EQ(dialogs_.shown[2].name, path("old")) << "with the name typed, as typed";

  dialogs_.shown.clear();
  // Only one path is queued, so the dialog that No reopens has none to give and counts as
  // cancelled; the result is then an empty name.
  dialogs_.paths = {path("folder")};  // a folder counts as existing
  dialogs_.answers = {false};
  EXPECT_EQ(askSaveFileName(dialogs_, "Save sound", kSoundTypeName, "bsf"), "");
  EXPECT_EQ(dialogs_.shown.size(), 3u) << "save, question, save cancelled";
}

TEST_F(SoundFiles, SaveReplacesTheWholeFileWithTheCode) {
  SoundParams params;
  resetParams(params);
  const std::string code = encodeSoundCode(params);
  // Longer than a code, so that a save which wrote over the start without cutting the file would
  // leave some 'z' behind.
  const std::string target = write("sound.bsf", std::string(500, 'z'));
  saveSoundFile(dialogs_, path("sound"), code);
  EXPECT_EQ(read(target), code);
  EXPECT_TRUE(dialogs_.shown.empty());
  saveSoundFile(dialogs_, "", code);  // cancelled: nothing
  EXPECT_TRUE(dialogs_.shown.empty());
}

// Sounds kept in a shared folder and linked into a project's: Save and Save Wav write the shared
// files, and the links stay links.
TEST_F(SoundFiles, SaveAndSaveWavWriteThroughALink) {
  fs::create_directories(dir_ / "shared");
  fs::create_directories(dir_ / "project");
  for (const char* name : {"boom.bsf", "boom.wav"}) {
    write("shared/" + std::string(name), "old");
    // A relative link target is resolved from the folder that holds the link, hence "../shared/"
    // although the test runs elsewhere.
    fs::create_symlink("../shared/" + std::string(name), dir_ / "project" / name);
  }
  SoundParams sound;
  resetParams(sound);
  const std::string boom = encodeSoundCode(sound);

  // saveSoundFile takes a path already chosen and asks nothing, whereas saveWaveFile below shows
  // its own dialog and needs a Yes for the existing target.
  EXPECT_EQ(saveSoundFile(dialogs_, path("project/boom"), boom), path("project/boom.bsf"));
  dialogs_.paths = {path("project/boom.wav")};
  dialogs_.answers = {true};
  PcgRandom random(6);
  RecordingSoundOutput output;
  EXPECT_EQ(saveWaveFile(dialogs_, decodeSoundCode(boom), 0, random, output),
            path("project/boom.wav"));

  EXPECT_EQ(read(path("shared/boom.bsf")), boom);
  PcgRandom same(6);
  const WavImage expected = renderWav(sound, same);
  EXPECT_EQ(read(path("shared/boom.wav")), std::string(expected.begin(), expected.end()));
  // is_symlink looks at the link itself. A save that renamed a new file over the link would leave
  // a plain file in the project and the old content in the shared folder.
  for (const char* name : {"boom.bsf", "boom.wav"})
    EXPECT_TRUE(fs::is_symlink(dir_ / "project" / name)) << name;
}

// A file system of its own for one test, in a mount namespace of the test process's own, so that
// nothing of it outlives the process. Only root can mount; elsewhere the tests that need it skip.
class ScratchMount {
 public:
  ScratchMount() = default;
  // Not copyable, because a copy would unmount the same folder a second time.
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  // The folder is remembered only after a mount has succeeded, so nothing is unmounted otherwise.
  // MNT_DETACH takes the mount out of the tree at once even if something in it is still in use.
  ~ScratchMount() {
    if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  // Mounts a tmpfs of the given size on dir; false, with the reason, when that is not permitted.
  bool mount(const fs::path& dir, const char* size, std::string& why) {
    // Has to come before the mount, or the new file system would appear in the mount namespace the
    // process was started in.
    if (!privateNamespace(why)) return false;
    const std::string options = std::string("size=") + size + ",mode=0755";
    if (::mount("chirpel-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return false;
    }
    dir_ = dir;
    return true;
  }
  // Needs a successful mount() first, and any file the test wants inside must be written before
  // this call.
  bool remountReadOnly() {
    return ::mount("chirpel-test", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  static bool privateNamespace(std::string& why) {
    // A static, so the process leaves its namespace once, however many tests ask, and later calls
    // get the first call's result, failure included.
    static const std::string failure = [] {
      if (::unshare(CLONE_NEWNS) != 0)
        return std::string("cannot unshare mounts: ") + std::strerror(errno);
      // A new namespace starts with copies of the old mounts, and those that are shared still pass
      // mounts on to the old namespace. Making all of them private, from the root down, stops
      // that.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make mounts private: ") + std::strerror(errno);
      return std::string();
    }();
    why = failure;
    return failure.empty();
  }

  fs::path dir_;
};

// Targets that Save and Save Wav cannot write. Each is prepared in the folder dir; every one fails
// with a message naming the path and the reason, leaves the folder exactly as it was (old file,
// no temporary file) and, for Save Wav, still puts the new rendering in the slot.
struct Unwritable {
  const char* name;
  const char* reason;
  // Returns the path the dialog gives, or empty after setting skip.
  std::string (*prepare)(const fs::path& dir, ScratchMount& mount, std::string& skip);
};

std::string oldFileIn(const fs::path& folder, const char* name) {
  std::ofstream(folder / name, std::ios::binary) << "the previous file";
  return (folder / name).string();
}

const Unwritable kUnwritable[] = {
    {"MissingFolder", "No such file or directory",
     [](const fs::path& dir, ScratchMount&, std::string&) {
       // The folder "gone" is never made, so neither extension can be written there.
       return (dir / "gone" / "x").string();
     }},
    {"FolderNamedLikeTheTarget", "Is a directory",
     [](const fs::path& dir, ScratchMount&, std::string&) {
       // One folder for each extension, since the same typed name is saved first as ".bsf" and
       // then as ".wav". The file inside would be missing from the later snapshot if a save
       // replaced the folder.
       fs::create_directories(dir / "taken.bsf");
       fs::create_directories(dir / "taken.wav");
       std::ofstream(dir / "taken.bsf" / "inside") << "kept";
       return (dir / "taken").string();
     }},
    // Root ignores permissions, so for root the folder is a read-only file system instead.
    {"UnwritableFolder", ::geteuid() == 0 ? "Read-only file system" : "Permission denied",
     [](const fs::path& dir, ScratchMount& mount, std::string& skip) {
       const fs::path locked = dir / "locked";
       fs::create_directories(locked);
       if (::geteuid() != 0) {
         oldFileIn(locked, "sound.bsf");
         oldFileIn(locked, "sound.wav");
         // Set after the old files are written, as the folder then takes no new names. Read and
         // execute stay, so that the snapshot can still list the folder and read its files.
         fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
       } else {
         // An empty path with the reason in skip makes the test skip instead of fail.
         if (!mount.mount(locked, "64k", skip)) return std::string();
         oldFileIn(locked, "sound.bsf");
         oldFileIn(locked, "sound.wav");
         if (!mount.remountReadOnly()) {
           skip = "cannot remount read-only";
           return std::string();
         }
       }
       return (locked / "sound").string();
     }},
    {"FullDisk", "No space left on device",
     [](const fs::path& dir, ScratchMount& mount, std::string& skip) {
       const fs::path disk = dir / "disk";
       fs::create_directories(disk);
       if (!mount.mount(disk, "16k", skip)) return std::string();
       // Written before the filler, while there is still room for them; the test later checks that
       // both survive.
       oldFileIn(disk, "sound.bsf");
       oldFileIn(disk, "sound.wav");
       // Fill what is left, so that not even a 132-byte code fits.
       std::ofstream filler(disk / "filler", std::ios::binary);
       const std::string block(4096, 'f');
       // At most 64 blocks of 4096 bytes, 256 KiB, are tried on a 16 KiB disk, so the loop ends
       // because a write fails. Flushing after each block makes the full disk show at once instead
       // of staying hidden in the stream's buffer.
       for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
       return (disk / "sound").string();
     }},
};

// GoogleTest finds this by its name and argument type and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const Unwritable& c, std::ostream* os) {
  *os << c.name;
}

class FailedSave : public SoundFiles, public testing::WithParamInterface<Unwritable> {
 protected:
  // The order matters. The mount goes first, since a mounted folder cannot be removed and a
  // read-only one cannot be changed; then the owner gets back the rights to each folder, without
  // which the files in the locked one could not be deleted; only then is everything removed.
  void TearDown() override {
    mount_.reset();
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      if (entry.is_directory())
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    SoundFiles::TearDown();
  }

  // Every name under the folder with its content.
  std::set<std::string> snapshot() const {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().string();
      entries.insert(entry.is_regular_file() ? name + "=" + read(name) : name + "/");
    }
    return entries;
  }

  // Held by pointer so that TearDown can unmount before the folder is removed; a plain member
  // would be destroyed only after TearDown.
  std::unique_ptr<ScratchMount> mount_ = std::make_unique<ScratchMount>();
};

TEST_P(FailedSave, SaysWhyAndKeepsThePreviousFile) {
  const Unwritable& c = GetParam();
  std::string skip;
  const std::string typed = c.prepare(dir_, *mount_, skip);
  if (typed.empty()) GTEST_SKIP() << skip;
  // Taken after prepare, so the old files and the filler belong to the state that both saves must
  // leave alone.
  const std::set<std::string> before = snapshot();
  SoundParams sound;
  resetParams(sound);
  const std::string code = encodeSoundCode(sound);

  saveSoundFile(dialogs_, typed, code);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0],
            (ScriptedDialogs::Shown{"error", std::string(kFileErrorTitle),
                                    "Could not save '" + typed + ".bsf': " + c.reason + "."}));

  // Save Wav asks first when the target exists; Yes, and then the write fails.
  dialogs_.shown.clear();
  dialogs_.paths = {typed};
  // Used only where the target exists. In the missing folder no question comes up, which is why
  // the check below looks at the last dialog and not at a fixed place.
  dialogs_.answers = {true};
  PcgRandom random(3);
  RecordingSoundOutput output;
  saveWaveFile(dialogs_, decodeSoundCode(code), 0, random, output);
  ASSERT_FALSE(dialogs_.shown.empty());
  EXPECT_EQ(dialogs_.shown.back(),
            (ScriptedDialogs::Shown{"error", std::string(kFileErrorTitle),
                                    "Could not save '" + typed + ".wav': " + c.reason + "."}));
  EXPECT_EQ(output.calls.size(), 1u) << "the slot still gets the new rendering";

  EXPECT_EQ(snapshot(), before);
}

// The table's names become the last part of the test names, after a '/', so a failure tells which
// target it was.
INSTANTIATE_TEST_SUITE_P(SoundFiles, FailedSave, testing::ValuesIn(kUnwritable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundFiles, LoadReadsTheFirstLineOnly) {
  SoundParams sound;
  resetParams(sound);
  sound.waveType = 2;
  const std::string code = encodeSoundCode(sound);
  // The literal is split because 'E' is a hex digit and would otherwise be read as part of "\x7f".
  // The length is given because the bytes contain zeros, at which a plain C string would end. The
  // first zero is the twelfth byte, so the line expected from this file is its first 11.
  const std::string binary(
      "\x7f"
      "ELF\x02\x01\x01\xff\xfe\x80\x90\x00\x3e\x00",
      15);
  const std::string latin1 = "\xe9t\xe9 \xe0 la mer \xa9\xff";
  const struct {
    const char* name;
    std::string content;
    std::string line;
    std::uintmax_t sparseSize = 0;  // grown to this size with a hole after the content
  } cases[] = {
      {"plain.bsf", code, code},
      {"crlf.bsf", code + "\r\nmore text\n", code},
      {"nul.bsf", code + std::string(1, '\0') + "junk", code},
      {"empty.bsf", "", ""},
      {"long.bsf", std::string(5000, 'A'), std::string(1024, 'A')},
      {"huge.bsf", code, code, std::uintmax_t(1) << 30},
      {"binary.bsf", binary, binary.substr(0, 11)},
      {"latin1.bsf", latin1 + code + "\n", latin1 + code},
  };
  for (const auto& c : cases) {
    write(c.name, c.content);
    // Growing the file adds zeros after the code, so the line is still the code alone, though the
    // file is now 1 GiB long.
    if (c.sparseSize != 0) fs::resize_file(path(c.name), c.sparseSize);
    dialogs_.paths = {path(c.name)};
    SoundParams params;
    std::string current = "before";
    // Loading succeeds even for text that is no sound code; the record is then whatever
    // decodeSoundCode makes of that line.
    ASSERT_TRUE(loadSoundFile(dialogs_, params, current)) << c.name;
    EXPECT_EQ(current, c.line) << c.name;
    EXPECT_EQ(toImage(params), toImage(decodeSoundCode(c.line))) << c.name;
  }
  EXPECT_EQ(dialogs_.shown.front(),
            (ScriptedDialogs::Shown{"open", "Please choose file to load",
                                    "Brindlecove Sound FX (*.bsf)|*.bsf|Audio with a sound code "
                                    "(*.flac *.ogg *.oga)|*.flac;*.ogg;*.oga"}));
  EXPECT_EQ(dialogs_.shown.size(), std::size(cases));
}

TEST_F(SoundFiles, LoadThatReadsNothingKeepsTheSound) {
  fs::create_directories(dir_ / "folder.bsf");
  write("sound.BSF", "not this one");
  SoundParams params;
  resetParams(params);
  params.punch = 0.42f;
  const SoundParams kept = params;
  std::string current = "the current code";

  // An empty path is a cancelled dialog and shows no message. The other three each show the dialog
  // and an error, which gives 1 + 3 * 2 = 7 entries, with the errors at 2, 4 and 6.
  dialogs_.paths = {"", path("folder.bsf"), path("sound.BSF"), path("gone")};
  for (int attempt = 0; attempt < 4; ++attempt) {
    const LoadedFile loaded = loadSoundFile(dialogs_, params, current, dir_.string());
    EXPECT_FALSE(loaded) << attempt;
    EXPECT_EQ(loaded.cancelled, attempt == 0) << attempt;
    EXPECT_EQ(params, kept);
    EXPECT_EQ(current, "the current code");
  }
  EXPECT_EQ(dialogs_.shown[0].name, dir_.string() + "/") << "the dialog opens in the folder";
  ASSERT_EQ(dialogs_.shown.size(), 7u) << "no message for a cancelled dialog";
  EXPECT_EQ(dialogs_.shown[2].text, "Could not load '" + path("folder.bsf") + "': Is a directory.");
  // "sound.BSF" is looked for as "sound.BSF.bsf".
  EXPECT_EQ(dialogs_.shown[4].text,
            "Could not load '" + path("sound.BSF.bsf") + "': No such file or directory.");
  EXPECT_EQ(dialogs_.shown[6].text,
            "Could not load '" + path("gone.bsf") + "': No such file or directory.");
}

TEST_F(SoundFiles, LoadTakesTheCodeAFlacOrOggExportCarries) {
  SoundParams sound;
  resetParams(sound);
  sound.waveType = 2;
  sound.decay = 0.3f;
  const std::string code = encodeSoundCode(sound);
  PcgRandom random(1);
  const std::vector<float> samples = generateSamples(sound, random);
  const auto exported = [&](Container container, const SoundTags& tags) {
    ExportFormat format;
    format.container = container;
    const ExportedSound file = exportSound(samples, format, tags);
    return std::string(file.bytes.begin(), file.bytes.end());
  };
  write("boom.flac", exported(Container::kFlac, {"boom", code}));
  // These extensions are matched in any case, unlike ".bsf", so "boom.OGA" is opened as audio
  // under its own name.
  write("boom.OGA", exported(Container::kOgg, {"", code}));
  write("plain.ogg", exported(Container::kOgg, {}));
  // Holds a valid code as plain text, but the extension decides how a file is read, so it is
  // refused as audio.
  write("text.flac", code + "\n");

  const struct {
    std::string name;
    std::string error;  // empty when it loads
  } cases[] = {
      {"boom.flac", ""},
      {"boom.OGA", ""},
      {"plain.ogg", "it carries no sound code"},
      {"text.flac", "Format not recognised"},
      {"gone.ogg", "No such file or directory"},
  };
  for (const auto& c : cases) {
    dialogs_.shown.clear();
    SoundParams params;
    resetParams(params);
    const SoundParams before = params;
    std::string current = "before";
    const LoadedFile loaded = loadSoundFileAt(dialogs_, path(c.name), params, current);
    EXPECT_EQ(loaded.path, path(c.name)) << "no .bsf is appended";
    if (c.error.empty()) {
      EXPECT_TRUE(loaded && loaded.wellFormed) << c.name;
      EXPECT_EQ(current, code) << c.name;
      EXPECT_EQ(params, sound) << c.name;
      EXPECT_TRUE(dialogs_.shown.empty()) << c.name;
    } else {
      EXPECT_FALSE(loaded) << c.name;
      EXPECT_EQ(current, "before") << c.name;
      EXPECT_EQ(params, before) << c.name;
      ASSERT_EQ(dialogs_.shown.size(), 1u) << c.name;
      EXPECT_EQ(dialogs_.shown[0].text, "Could not load '" + path(c.name) + "': " + c.error + ".");
    }
  }
}

TEST_F(SoundFiles, SaveWavWritesTheRenderAndLeavesTheSlotAtFullVolume) {
  SoundParams sound;
  resetParams(sound);
  sound.waveType = 3;
  const std::string code = encodeSoundCode(sound);
  dialogs_.paths = {path("boom")};
  PcgRandom random(6);
  RecordingSoundOutput output;
  saveWaveFile(dialogs_, decodeSoundCode(code), 0, random, output);

  PcgRandom same(6);
  const WavImage expected = renderWav(decodeSoundCode(code), same);
  EXPECT_EQ(read(path("boom.wav")), std::string(expected.begin(), expected.end()));
  // Exactly one call, the load into slot 0: saving neither plays the sound nor touches the slot's
  // volume.
  EXPECT_EQ(
      output.calls,
      (std::vector<RecordingSoundOutput::Call>{{RecordingSoundOutput::Call::Kind::kLoad, 0, 0}}));
  EXPECT_EQ(dialogs_.shown.front().title, "Save Wave Sound");

  dialogs_.paths = {path("nowhere/boom.wav")};
  saveWaveFile(dialogs_, decodeSoundCode(code), 0, random, output);
  EXPECT_EQ(dialogs_.shown.back().text,
            "Could not save '" + path("nowhere/boom.wav") + "': No such file or directory.");
}

}  // namespace
}  // namespace chirpel
