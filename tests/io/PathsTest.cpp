/*
 * Pins how a path is split into its parts, how an extension is matched and how a relative path
 * becomes absolute. The first two tests walk tables of literal paths; the last takes the process's
 * current folder as its expected base.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "io/Paths.h"

namespace chirpel {
namespace {

// One row per path, every helper's answer beside it: a change of one meaning shows in its column.
TEST(Paths, TakeAPathApartAsText) {
  const struct {
    const char* path;
    const char* name;
    const char* folder;
    // Prefix plus name gives back the path in every row: "sfx/" and "coin.wav" make
    // "sfx/coin.wav", and a bare name has an empty prefix, not "./".
    const char* prefix;
    // Not always the name less its extension: "sfx/out/" has no name but the stem "out".
    const char* stem;
    const char* extension;
  } cases[] = {
      {"sound", "sound", ".", "", "sound", ""},
      {"sound.bsf", "sound.bsf", ".", "", "sound", "bsf"},
      {"sound.BSF", "sound.BSF", ".", "", "sound", "BSF"},
      {"a.tar.gz", "a.tar.gz", ".", "", "a.tar", "gz"},
      {"sfx/coin.wav", "coin.wav", "sfx", "sfx/", "coin", "wav"},
      {"/coin.wav", "coin.wav", "/", "/", "coin", "wav"},
      {"/a/b/game.bsfset", "game.bsfset", "/a/b", "/a/b/", "game", "bsfset"},
      {"my.sounds/effect", "effect", "my.sounds", "my.sounds/", "effect", ""},
      {"my.sounds\\effect", "my.sounds\\effect", ".", "", "my", ""},
      {"sfx/out/", "", "sfx/out", "sfx/out/", "out", ""},
      {"sound.", "sound.", ".", "", "sound", ""},
      {".bsf", ".bsf", ".", "", ".bsf", "bsf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileName(c.path), c.name) << c.path;
    EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(folderPrefix(c.path), c.prefix) << c.path;
    EXPECT_EQ(fileStem(c.path), c.stem) << c.path;
    EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
  }
}

TEST(Paths, AnExtensionMatchesInAnyCase) {
  const struct {
    const char* path;
    bool isSet;
  } cases[] = {
      {"game.bsfset", true}, {"GAME.BSFSET", true},   {"a/Game.BsfSet", true},
      {"game.bsf", false},   {"game.bsfsets", false}, {"bsfset", false},
      {"x.bsfset/y", false}, {"game.bsfsét", false},
  };
  // The dot must be in the last component, so "bsfset" and "x.bsfset/y" both fail.
  for (const auto& c : cases) EXPECT_EQ(hasExtension(c.path, "bsfset"), c.isSet) << c.path;
}

TEST(Paths, AbsoluteOnesStartAtTheCurrentFolder) {
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  const std::string cwd = here;
  // Empty stays empty and does not become the current folder.
  EXPECT_EQ(absolutePath(""), "");
  EXPECT_EQ(absolutePath("/a/./b/../c.bsf"), "/a/c.bsf");
  EXPECT_EQ(absolutePath("x/../y.bsf"), cwd + "/y.bsf");
  // A bare name gives the full current folder here, where folderOf gives ".".
  EXPECT_EQ(absoluteFolderOf("y.bsf"), cwd);
  EXPECT_EQ(absoluteFolderOf("/a/b/c.bsf"), "/a/b");
}

}  // namespace
}  // namespace chirpel
