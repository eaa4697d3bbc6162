/*
 * Runs the open and save paths for sound files against a real temporary directory, with dialogs
 * that take their replies from a script and record what they showed. A test queues replies in
 * dialogs_.paths and dialogs_.answers, calls the function, then compares its result, the bytes on
 * disk and the recorded dialogs. The record grows until a test clears it, so an index into it
 * counts from the start of the test or from the last clear. Expected error messages contain the
 * system's own wording for the failure.
 */
#include "io/SoundFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "io/SoundCode.h"
#include "platform/headless/MemoryPlatform.h"
#include "platform/headless/ScriptedDialogs.h"
#include "synth/Render.h"

namespace chirpel {
namespace {

namespace fs = std::filesystem;

// A dot counts only in the last path component, and both slash and backslash end a component, so
// "my.sounds/effect" has no extension. The case is kept, a trailing dot gives an empty result, and
// a name that is nothing but a leading dot and text, such as ".bsf", still has an extension.
TEST(FileExtension, IsTheTextAfterTheLastDotOfTheName) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"sound", ""},           {"sound.bsf", "bsf"},          {"sound.BSF", "BSF"},
      {"a.tar.gz", "gz"},      {"my.sounds/effect", ""},      {"my.sounds\\effect", ""},
      {"my.sounds/e.bsf", "bsf"}, {"sound.", ""},             {".bsf", "bsf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
}

class SoundFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in separate
    // processes out of each other's directories.
    dir_ = fs::temp_directory_path() /
           ("chirpel-files-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary, so it is flushed and closed at the end of its statement and the
  // returned path names a complete file.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  // Binary mode keeps line breaks as stored. A file that can't be opened reads as an empty string.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  // An exhausted list of paths acts as a cancelled dialog, which the overwrite test relies on.
  ScriptedDialogs dialogs_;
};

// The extension is compared with its case: "sound.BSF" does not count as having "bsf" and becomes
// "sound.BSF.bsf". A different extension is likewise kept and added to, not replaced.
TEST_F(SoundFiles, SaveNameGetsTheExpectedExtensionExactly) {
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
  // Index 4 is the fifth case, the first one with the wave type.
  EXPECT_EQ(dialogs_.shown[4].text, "Wave Sound (*.wav)|*.wav");
  // One dialog per case also shows that asking for a name creates nothing: the second case arrives
  // at the same "sound.bsf" as the first and still gets no overwrite question.
  EXPECT_EQ(dialogs_.shown.size(), std::size(cases)) << "no question for new files";
}

TEST_F(SoundFiles, ExistingTargetIsReplacedOnlyAfterYes) {
  const std::string existing = write("old.bsf", "x");
  fs::create_directories(dir_ / "folder.bsf");
  const std::string question =
      "The file '" + existing + "' already exists. Would you like to overwrite it?";

  // The first choice is declined and the second accepted, which makes four dialogs: save,
  // question, save, question.
  dialogs_.paths = {existing, existing};
  dialogs_.answers = {false, true};
  EXPECT_EQ(askSaveFileName(dialogs_, "Save sound", kSoundTypeName, "bsf"), existing);
  ASSERT_EQ(dialogs_.shown.size(), 4u);
  EXPECT_EQ(dialogs_.shown[1], (ScriptedDialogs::Shown{"yesno", "File exists", question}));
  EXPECT_EQ(dialogs_.shown[2].kind, "save") << "No reopens the dialog";

  dialogs_.shown.clear();
  // The typed "folder" becomes "folder.bsf" before the existence check, so it meets the directory
  // made above. After the No the reopened dialog has no path left, and the cancel comes back as an
  // empty name.
  dialogs_.paths = {path("folder")};  // a folder counts as existing
  dialogs_.answers = {false};
  EXPECT_EQ(askSaveFileName(dialogs_, "Save sound", kSoundTypeName, "bsf"), "");
  EXPECT_EQ(dialogs_.shown.size(), 3u) << "save, question, save cancelled";
}

TEST_F(SoundFiles, SaveReplacesTheWholeFileWithTheCode) {
  SoundParams params;
  resetParams(params);
  const std::string code = encodeSoundCode(params);
  // The old content is 500 characters and a code is 132, so a save that overwrote without
  // truncating would leave a tail of z's.
  const std::string target = write("sound.bsf", std::string(500, 'z'));
  // The path has no extension here, yet the file written is "sound.bsf". No question appears,
  // because confirming an overwrite belongs to askSaveFileName.
  saveSoundFile(dialogs_, path("sound"), code);
  EXPECT_EQ(read(target), code);
  EXPECT_TRUE(dialogs_.shown.empty());
  saveSoundFile(dialogs_, "", code);  // cancelled: nothing
  EXPECT_TRUE(dialogs_.shown.empty());
}

// Two failures with different causes: the parent folder does not exist, and the target name is
// taken by a directory.
TEST_F(SoundFiles, FailedSaveSaysSoAndKeepsThePreviousFile) {
  fs::create_directories(dir_ / "taken.bsf");
  const std::string missing = path("nowhere/sound.bsf");
  saveSoundFile(dialogs_, missing, "code");
  saveSoundFile(dialogs_, path("taken.bsf"), "code");
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(dialogs_.shown[0], (ScriptedDialogs::Shown{
                                   "error", std::string(kFileErrorTitle),
                                   "Could not save '" + missing + "': No such file or directory."}));
  EXPECT_EQ(dialogs_.shown[1].text,
            "Could not save '" + path("taken.bsf") + "': Is a directory.");
  // A failed save must not create the missing folder, nor put any leftover file inside the
  // directory that was in the way.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.bsf"));
  EXPECT_TRUE(fs::is_empty(dir_ / "taken.bsf"));
}

// The line ends at CR, LF or a NUL byte, and at 1024 characters at the latest, so 5000 characters
// without a break yield the first 1024. An empty file is a successful load of an empty code.
TEST_F(SoundFiles, LoadReadsTheFirstLineOnly) {
  SoundParams sound;
  resetParams(sound);
  sound.waveType = 2;
  const std::string code = encodeSoundCode(sound);
  const struct {
    const char* name;
    std::string content;
    std::string line;
  } cases[] = {
      {"plain.bsf", code, code},
      {"crlf.bsf", code + "\r\nmore text\n", code},
      {"nul.bsf", code + std::string(1, '\0') + "junk", code},
      {"empty.bsf", "", ""},
      {"long.bsf", std::string(5000, 'A'), std::string(1024, 'A')},
  };
  for (const auto& c : cases) {
    write(c.name, c.content);
    dialogs_.paths = {path(c.name)};
    SoundParams params;
    // A nonempty start value shows that loading the empty file really replaces the text.
    std::string current = "before";
    ASSERT_TRUE(loadSoundFile(dialogs_, params, current)) << c.name;
    EXPECT_EQ(current, c.line) << c.name;
    EXPECT_EQ(params, decodeSoundCode(c.line)) << c.name;
  }
  EXPECT_EQ(dialogs_.shown.front(), (ScriptedDialogs::Shown{"open", "Please choose file to load",
                                                            "Brindlecove Sound FX (*.bsf)|*.bsf"}));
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

  // In order: a cancelled dialog, a directory, an existing file whose extension differs in case,
  // and a file that does not exist.
  dialogs_.paths = {"", path("folder.bsf"), path("sound.BSF"), path("gone")};
  for (int attempt = 0; attempt < 4; ++attempt) {
    EXPECT_FALSE(loadSoundFile(dialogs_, params, current)) << attempt;
    EXPECT_EQ(params, kept);
    EXPECT_EQ(current, "the current code");
  }
  // The cancelled attempt shows one dialog and the other three show two each, 1 + 3 * 2 = 7, which
  // puts the errors at indexes 2, 4 and 6.
  ASSERT_EQ(dialogs_.shown.size(), 7u) << "no message for a cancelled dialog";
  EXPECT_EQ(dialogs_.shown[2].text, "Could not load '" + path("folder.bsf") + "': Is a directory.");
  // "sound.BSF" is looked for as "sound.BSF.bsf".
  EXPECT_EQ(dialogs_.shown[4].text,
            "Could not load '" + path("sound.BSF.bsf") + "': No such file or directory.");
  EXPECT_EQ(dialogs_.shown[6].text,
            "Could not load '" + path("gone.bsf") + "': No such file or directory.");
}

TEST_F(SoundFiles, SaveWavWritesTheRenderAndLeavesTheSlotAtFullVolume) {
  SoundParams sound;
  resetParams(sound);
  sound.waveType = 3;
  const std::string code = encodeSoundCode(sound);
  dialogs_.paths = {path("boom")};
  SoundParams params;
  PcgRandom random(6);
  RecordingSoundOutput output;
  saveWaveFile(dialogs_, code, 0, params, random, output);

  // The expected render needs a generator with the same seed, since rendering takes one; the first
  // has already been handed to the save.
  PcgRandom same(6);
  const WavImage expected = renderWav(decodeSoundCode(code), same);
  EXPECT_EQ(read(path("boom.wav")), std::string(expected.begin(), expected.end()));
  // Comparing the whole list shows that saving makes a single call on the output.
  EXPECT_EQ(output.calls, (std::vector<RecordingSoundOutput::Call>{
                              {RecordingSoundOutput::Call::Kind::kLoad, 0, 0}}));
  EXPECT_EQ(dialogs_.shown.front().title, "Save Wave Sound");

  dialogs_.paths = {path("nowhere/boom.wav")};
  saveWaveFile(dialogs_, code, 0, params, random, output);
  EXPECT_EQ(dialogs_.shown.back().text,
            "Could not save '" + path("nowhere/boom.wav") + "': No such file or directory.");
}

}  // namespace
}  // namespace chirpel
