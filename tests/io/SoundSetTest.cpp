/*
 * Tests the text format of a sound set, where a line holds a sound code, a tab and a name, and
 * where notes, bad lines, an export header and per-entry settings lines may stand between the
 * entries. Most tests follow one path: the helpers below build a text, SoundSet::parse reads it,
 * an edit may change it, and text() is compared byte for byte with what is expected. Edited sets
 * are often parsed a second time, because an edit is correct only if the written text reads back
 * as the same entries. The later tests leave the text itself and cover variation names, the folder
 * lock with its checked write, the resolving of export folders, reading from disk and the file
 * extension.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/SetLock.h"
#include "io/SoundCode.h"
#include "io/SoundSet.h"
#include "synth/SoundParams.h"

namespace chirpel {
namespace {

using namespace std::string_literals;

// A well-formed code, different for each n.
std::string code(int n) {
  // Starting from the reset record and changing one field keeps the code deterministic, so a test
  // can call code(n) again later to get the expected text. For example, code(1) carries a baseFreq
  // of about 0.11 and code(2) one of about 0.12, which gives different bytes and therefore
  // different codes.
  SoundParams params;
  resetParams(params);
  params.baseFreq = 0.1f + 0.01f * float(n);
  return encodeSoundCode(params);
}

// Leaves out the line break on purpose: callers append "\n", "\r\n" or nothing, since line endings
// are part of what these tests check.
std::string entry(int n, const std::string& name) {
  return code(n) + "\t" + name;
}

// Gives the names in index order. Notes and bad lines have no index, so they do not appear here,
// and comparing two such lists checks both which entries a set has and their order.
std::vector<std::string> names(const SoundSet& set) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < set.size(); ++i) out.push_back(set[i].name);
  return out;
}

// The set has to keep more than its entries: blank lines, a byte order mark, CRs, indented notes,
// bad lines and the absence of a final line break must come back from text() unchanged. A set that
// rebuilt its text from the entries alone would lose them.
TEST(SoundSetFile, ReadsBackExactlyTheTextItWasGiven) {
  const std::string cases[] = {
      "",
      "\n",
      entry(1, "coin") + "\n",
      entry(1, "coin"),  // no final line break, and none is added
      "# sfx for level 1\n\n" + entry(1, "coin") + "\n  # indented note\n" + entry(2, "jump") +
          "\n\n",
      "\xEF\xBB\xBF" + entry(1, "coin") + "\n",
      entry(1, "coin") + "\r\n# note\r\n" + entry(2, "jump") + "\r\n",
      // Bad lines are kept as they were.
      "not a code\tcoin\n" + entry(1, "coin") + "\n" + entry(2, "COIN") + "\n" + code(3) + "\n",
      "#chirpel-export folder=sfx format=flac rate=22050\n" + entry(1, "coin") + "\n",
      "#chirpel-export rate=banana\n",
  };
  for (const std::string& text : cases) {
    const SoundSet set = SoundSet::parse(text);
    EXPECT_EQ(set.text(), text) << text;
    // A second reading must find as many entries as the first, so what text() writes is stable
    // under another round of parsing.
    EXPECT_EQ(SoundSet::parse(set.text()).size(), set.size()) << text;
  }
}

TEST(SoundSetFile, TakesEntriesInTheUsersOrderAndKeepsTheRestAsNotes) {
  const SoundSet set = SoundSet::parse("# title\n" + entry(1, "zap") + "\n\n" + entry(2, "coin") +
                                       "\r\n" + entry(3, "Über laser") + "\n");
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(names(set), (std::vector<std::string>{"zap", "coin", "Über laser"}));
  EXPECT_EQ(set[1].code, code(2));  // without the "\r"
  EXPECT_TRUE(set.problems().empty());
}

TEST(SoundSetFile, ReportsEachLineThatIsNotAnEntryByItsNumber) {
  // Each line breaks one rule. The code ending in "!" is still 132 characters long, so it gets
  // past a check of the length and has to be refused for its content, while "zzz" fails on the
  // length alone.
  const struct {
    std::string line;
    std::string why;  // a piece of the reason
  } cases[] = {
      {"zzz\tcoin", "characters"},
      {code(9).substr(0, 131) + "!\tcoin", "not a sound code"},
      {code(9), "no name"},
      {code(9) + "\t", "empty"},
      {code(9) + "\t.hidden", "'.'"},
      {code(9) + "\t lead", "space"},
      {code(9) + "\ta/b", "'/'"},
      {code(9) + "\ta\tb", "control"},
      {code(9) + "\t" + std::string(65, 'x'), "64"},
      {code(9) + "\t\xC3(", "UTF-8"},
      // Names a set file may hold from before, which travel badly: kept and reported.
      {code(9) + "\tCON", "device"},
      {code(9) + "\ta:b", "':'"},
      {code(9) + "\tcoin.", "end in"},
      {code(9) + "\ta\xE2\x80\xAE"
                 "b",
       "direction"},

      {code(9) + "\tCOIN", "already used on line 1"},
      {"#chirpel-export folder=sfx rate=100", "rate"},
      {"#chirpel-export folder=sfx colour=red", "colour"},
      {"#chirpel-export format=wav", "no folder"},
      {"#chirpel-export folder=a%2", "folder"},
      {"#chirpel-export folder=sfx loudness=-80", "loudness -80 is outside -70 to 0"},
      {"#chirpel-export folder=sfx loudness=-18 true-peak=3", "true peak 3 is outside -60 to 0"},
      {"#chirpel-export folder=sfx loudness=loud", "loudness"},
  };
  for (const auto& c : cases) {
    const std::string text = entry(1, "coin") + "\n# note\n" + c.line + "\n";
    const SoundSet set = SoundSet::parse(text);
    EXPECT_EQ(set.size(), 1u) << c.line;
    ASSERT_EQ(set.problems().size(), 1u) << c.line;
    EXPECT_EQ(set.problems()[0].line, 3u) << c.line;
    // Looks for a fragment of the reason, so the wording around it may change without breaking the
    // test. The bad line also has to survive in text(), which the next check covers.
    EXPECT_NE(set.problems()[0].why.find(c.why), std::string::npos) << set.problems()[0].why;
    EXPECT_EQ(set.text(), text);
  }
}

TEST(SoundSetNames, FollowTheRulesOfFileNames) {
  const struct {
    std::string name;
    bool good;
  } cases[] = {
      {"coin", true},
      {"coin 2", true},
      {"a", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      // Counted in characters: 64 two-byte characters are a good name.
      {[] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "é";
         return s;
       }(),
       true},
      // 64 four-byte characters are 256 bytes: no file name holds them with ".flac".
      {[] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "\xF0\x9F\x8E\xB5";
         return s;
       }(),
       false},
      {std::string(250, 'x'), false},  // too many characters anyway
      {[] {
         std::string s;
         for (int i = 0; i < 62; ++i) s += "\xF0\x9F\x8E\xB5";
         return s;
       }(),
       true},  // 248 bytes: 253 with ".flac"
      {"", false},
      {".coin", false},
      {" coin", false},
      {"coin.", false},
      {"coin ", false},
      {"co.in", true},
      {"a/b", false},
      // What Windows or macOS cannot hold in a file name.
      {"a\\b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\"b", false},
      // Windows devices, in any case, with or without an extension.
      {"CON", false},
      {"nul", false},
      {"Aux.wav", false},
      {"prn.tar.gz", false},
      {"COM1", false},
      {"lpt9.txt", false},
      {"COM\xC2\xB9", false},
      {"COM0", true},
      {"CONSOLE", true},
      {"con 2", true},
      {"LPT", true},
      // Marks that turn the text's direction make a name show as another.
      {"evil\xE2\x80\xAE"
       "gnp.exe",
       false},  // U+202E
      {"a\xE2\x80\x8F"
       "b",
       false},  // U+200F
      {"a\xD8\x9C"
       "b",
       false},  // U+061C
      {"a\xE2\x81\xA6"
       "b",
       false},                                     // U+2066
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", true},  // Hebrew letters are fine
      {"a\x7F", false},
      {"a\xC2\x85", false},  // U+0085, a control character of Latin-1
      {"a\nb", false},
      {"\xFF", false},
      {"\xED\xA0\x80", false},  // a surrogate
  };
  // whyNotASetName returns the reason for a refusal, so an empty result means that the name is
  // good. Length has two limits here, one in characters and one in bytes once the extension is
  // added, and a name must meet both.
  for (const auto& c : cases) EXPECT_EQ(whyNotASetName(c.name).empty(), c.good) << c.name;
}

TEST(SoundSetNames, AreUniqueIgnoringCaseAndNormalization) {
  SoundSet set = SoundSet::parse(entry(1, "Coin") + "\n" + entry(2, "Straße") + "\n" +
                                 entry(3, "caf\xC3\xA9") + "\n" + entry(4, "\xEF\xAC\x81re") +
                                 "\n" + entry(5, "\xCF\x83") + "\n");
  ASSERT_EQ(set.size(), 5u);
  // find gives an optional index, and an empty optional equals no number. A match at index 0 is
  // therefore told apart from no match, which the EXPECT_FALSE lines further down test.
  EXPECT_EQ(set.find("COIN"), 0u);
  EXPECT_EQ(set.find("coin"), 0u);
  // Capital sharp s and the "ß" of the entry both fold to "ss", so this spelling and "STRASSE"
  // reach the same entry. Lowering letters one by one would not make these meet, because the
  // folded text is longer than the original.
  EXPECT_EQ(set.find("STRAẞE"), 1u);
  EXPECT_EQ(set.find("STRASSE"), 1u);
  EXPECT_EQ(set.find("cafe\xCC\x81"), 2u);  // e and a combining acute
  EXPECT_EQ(set.find("CAFE\xCC\x81"), 2u);
  EXPECT_EQ(set.find("FIRE"), 3u);      // the ligature folds to "fi"
  EXPECT_EQ(set.find("\xCF\x82"), 4u);  // final sigma
  EXPECT_EQ(set.find("\xCE\xA3"), 4u);  // capital sigma
  EXPECT_FALSE(set.find("coins"));
  EXPECT_FALSE(set.find("cafe"));
  // Position 5 is just past the last entry and would be a valid place to insert, so the refusal
  // comes from the name: after normalization and folding it equals the entry at index 2. The next
  // line does the same with the ligature entry at index 3.
  EXPECT_FALSE(set.insert(5, {"Cafe\xCC\x81", code(6)}));
  EXPECT_FALSE(set.insert(5, {"FIRE", code(6)}));
  // A file that has both keeps the second as a repeat.
  const SoundSet both =
      SoundSet::parse(entry(1, "\xEF\xAC\x81re") + "\n" + entry(2, "FIRE") + "\n");
  EXPECT_EQ(both.size(), 1u);
  ASSERT_EQ(both.problems().size(), 1u);
  EXPECT_NE(both.problems()[0].why.find("already used on line 1"), std::string::npos);
  EXPECT_FALSE(set.whyNotAName("cOIN").empty());
  // The second argument is the index of the entry being renamed, which is left out of the search
  // for repeats. Without it an entry could not change the case of its own name, as the rename to
  // "COIN" below does.
  EXPECT_TRUE(set.whyNotAName("cOIN", 0).empty());  // renaming an entry to its own name
  EXPECT_FALSE(set.insert(2, {"COIN", code(3)}));
  EXPECT_FALSE(set.rename(1, "coin"));
  EXPECT_TRUE(set.rename(0, "COIN"));
  EXPECT_EQ(set[0].name, "COIN");
}

TEST(SoundSetNames, FreeNamesCountUpFromTheBase) {
  SoundSet set = SoundSet::parse(entry(1, "coin") + "\n" + entry(2, "Coin 2") + "\n");
  EXPECT_EQ(set.freeName("laser"), "laser");
  // "coin" is taken, and "coin 2" is taken as well because "Coin 2" differs only in case, so the
  // count goes on to 3.
  EXPECT_EQ(set.freeName("coin"), "coin 3");
  EXPECT_EQ(set.freeName(".a/b"), "a b");
  // Each forbidden character becomes one blank and runs are not joined: the six characters from
  // "*" to the quotation mark give the six blanks between "b" and "c". Dots at either end are
  // dropped instead, as the cases before and after this one show.
  EXPECT_EQ(set.freeName("a:b*?<>|\"c\\d"), "a b      c d");
  EXPECT_EQ(set.freeName("level 1..."), "level 1");
  EXPECT_EQ(set.freeName("CON"), "CON_");
  // The underscore goes in front of the extension, since a device name is recognized by the part
  // before the first dot; "nul.txt_" would still be refused.
  EXPECT_EQ(set.freeName("nul.txt"), "nul_.txt");
  // The direction mark takes three bytes but is one character, so it turns into a single blank.
  // The literal is split before "b" because a hex escape takes in as many hex digits as follow it,
  // and "b" is one.
  EXPECT_EQ(set.freeName("a\xE2\x80\xAE"
                         "b"),
            "a b");
  EXPECT_EQ(set.freeName(""), "sound");
  EXPECT_EQ(set.freeName("..."), "sound");
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\xF0\x9F\x8E\xB5";
  // Four-byte characters reach the byte limit before the limit of 64 characters. With ".flac"
  // added, 62 of them make 248 + 5 = 253 bytes, while 63 would make 257, more than the 255 a file
  // name usually may have. The cut falls between characters, so the name stays valid UTF-8.
  EXPECT_EQ(set.freeName(wide), wide.substr(0, 4 * 62));
  const std::string longName(64, 'x');
  ASSERT_TRUE(set.insert(2, {longName, code(3)}));
  const std::string next = set.freeName(longName);
  // The base is shortened to make room for the number: 62 characters and " 2" make 64 again, where
  // appending to the full name would give 66.
  EXPECT_EQ(next, std::string(62, 'x') + " 2");
}

// Every edit changes its own line alone; the others keep their bytes, notes and bad lines their
// places.
TEST(SoundSetEdits, ChangeOnlyTheirOwnLines) {
  // The "\r" belongs to the line and the "\n" is added when the text is put together. The set
  // keeps that CR with its line, so it has to travel along when "a" is moved and stay in place
  // when "a" is renamed.
  const std::string a = entry(1, "a") + "\r";  // a hand-edited line with CRLF
  const std::string b = entry(2, "b");
  const std::string c = entry(3, "c");
  const std::string bad = "junk line";
  const std::string before = "# top\n" + a + "\n" + b + "\n\n" + bad + "\n" + c + "\n# end\n";
  // Indexes count entries alone, so a move shifts entries through the lines that entries occupy
  // while notes and bad lines stay put. Moving 0 to 2 puts "b" where "a" was, "c" where "b" was
  // and "a" where "c" was, with the blank and the junk line still between the first two and the
  // last. An insertion goes directly in front of the entry at that index or, at the end, directly
  // after the last entry and before "# end".
  const struct {
    const char* what;
    std::function<bool(SoundSet&)> edit;
    std::string after;
  } cases[] = {
      {"insert in front",
       [](SoundSet& s) {
         return s.insert(0, {"new", code(4)});
       },
       "# top\n" + entry(4, "new") + "\n" + a + "\n" + b + "\n\n" + bad + "\n" + c + "\n# end\n"},
      {"insert at the end",
       [](SoundSet& s) {
         return s.insert(3, {"new", code(4)});
       },
       "# top\n" + a + "\n" + b + "\n\n" + bad + "\n" + c + "\n" + entry(4, "new") + "\n# end\n"},
      {"rename keeps the line's CR", [](SoundSet& s) { return s.rename(0, "A2"); },
       "# top\n" + entry(1, "A2") + "\r\n" + b + "\n\n" + bad + "\n" + c + "\n# end\n"},
      {"set a code", [](SoundSet& s) { return s.setCode(1, code(5)); },
       "# top\n" + a + "\n" + entry(5, "b") + "\n\n" + bad + "\n" + c + "\n# end\n"},
      {"remove", [](SoundSet& s) { return s.remove(1), true; },
       "# top\n" + a + "\n\n" + bad + "\n" + c + "\n# end\n"},
      {"move down", [](SoundSet& s) { return s.move(0, 2), true; },
       "# top\n" + b + "\n" + c + "\n\n" + bad + "\n" + a + "\n# end\n"},
      {"move up", [](SoundSet& s) { return s.move(2, 0), true; },
       "# top\n" + c + "\n" + a + "\n\n" + bad + "\n" + b + "\n# end\n"},
  };
  for (const auto& test : cases) {
    SoundSet set = SoundSet::parse(before);
    // The remove and move cases use the comma operator to return true whatever the call gave, so
    // for them the comparison of the text is what proves that the edit took place.
    ASSERT_TRUE(test.edit(set)) << test.what;
    EXPECT_EQ(set.text(), test.after) << test.what;
    // What was written reads back as the same entries.
    const SoundSet again = SoundSet::parse(set.text());
    EXPECT_EQ(names(again), names(set)) << test.what;
  }
}

TEST(SoundSetEdits, ThatBreakTheRulesChangeNothing) {
  const std::string text = entry(1, "a") + "\n" + entry(2, "b") + "\n";
  // With two entries the valid indexes are 0 and 1, and an insertion may also use 2. The edits
  // below fail one by one on the code, the position or the name, and the single comparison at the
  // end shows that none of them left a trace.
  SoundSet set = SoundSet::parse(text);
  EXPECT_FALSE(set.insert(0, {"c", "not a code"}));
  // isWellFormedSoundCode accepts one line break after a code, but an entry must not: the break
  // would end the line before the tab and the name, and the text would read back as two bad lines.
  EXPECT_FALSE(set.insert(0, {"c", code(3) + "\n"}));
  EXPECT_FALSE(set.insert(3, {"c", code(3)}));
  EXPECT_FALSE(set.insert(0, {".c", code(3)}));
  EXPECT_FALSE(set.rename(0, "B"));
  EXPECT_FALSE(set.rename(5, "z"));
  // Dropping the first character leaves 131, one short of a whole code.
  EXPECT_FALSE(set.setCode(0, code(3).substr(1)));
  set.move(0, 7);
  set.remove(9);
  EXPECT_EQ(set.text(), text);
}

// A line kept because it repeats a name must stay a kept line: no edit of another line may make
// it the entry of that name when the file is read again. Edits that would are refused.
TEST(SoundSetEdits, NeverTurnALineThatRepeatsANameIntoAnEntry) {
  const std::string before = entry(1, "coin") + "\n" + entry(2, "COIN") + "\n" + entry(3, "jump") +
                             "\n" + entry(4, "zap") + "\n";
  const struct {
    const char* what;
    std::function<bool(SoundSet&)> edit;
    bool done;
  } cases[] = {
      {"move coin down past its repeat", [](SoundSet& s) { return s.move(0, 1); }, false},
      {"move coin to the end", [](SoundSet& s) { return s.move(0, 2); }, false},
      {"move zap up in front of coin", [](SoundSet& s) { return s.move(2, 0); }, false},
      {"move zap up, coin stays first", [](SoundSet& s) { return s.move(2, 1); }, true},
      {"move jump down, after the repeat", [](SoundSet& s) { return s.move(1, 2); }, true},
      {"remove coin", [](SoundSet& s) { return s.remove(0); }, false},
      {"rename coin away", [](SoundSet& s) { return s.rename(0, "pickup"); }, false},
      {"rename coin's case alone", [](SoundSet& s) { return s.rename(0, "Coin"); }, true},
      {"remove jump", [](SoundSet& s) { return s.remove(1); }, true},
      {"insert in front of coin",
       [](SoundSet& s) {
         return s.insert(0, {"new", code(5)});
       },
       true},
  };
  for (const auto& test : cases) {
    SoundSet set = SoundSet::parse(before);
    // The refusals cover edits that put coin behind its repeat or free its name. Changing only the
    // case is allowed since both spellings fold to the same name, and an insertion in front keeps
    // coin ahead of the repeat.
    EXPECT_EQ(test.edit(set), test.done) << test.what;
    if (!test.done) {
      EXPECT_EQ(set.text(), before) << test.what;
    }
    const SoundSet again = SoundSet::parse(set.text());
    EXPECT_EQ(names(again), names(set)) << test.what;
    ASSERT_TRUE(again.find("coin")) << test.what;
    // Checking the code and not just the name tells the two lines apart: code(1) is the original
    // coin, while code(2) would mean that the repeated line had taken over. The one remaining
    // problem is that same repeat, still reported.
    EXPECT_EQ(again[*again.find("coin")].code, code(1)) << test.what;
    EXPECT_EQ(again.problems().size(), 1u) << test.what;
  }
  // The refusals say which line is in the way.
  const SoundSet set = SoundSet::parse(before);
  // The whyNot methods answer for the matching edit without making it, so they can be called on a
  // const set. An empty string means the edit would be allowed, as in the last check.
  EXPECT_NE(set.whyNotMove(0, 1).find("line 2"), std::string::npos) << set.whyNotMove(0, 1);
  EXPECT_NE(set.whyNotRemove(0).find("line 2"), std::string::npos) << set.whyNotRemove(0);
  EXPECT_NE(set.whyNotAName("pickup", 0).find("line 2"), std::string::npos);
  EXPECT_TRUE(set.whyNotMove(1, 2).empty());
}

TEST(SoundSetEdits, AFileWithoutAFinalLineBreakGainsLinesAndStillEndsWithout) {
  // The new entry needs a break in front of it, which is added between the lines, so the file
  // still ends without one. An empty file has no such habit to keep, and its first entry gets a
  // final line break.
  SoundSet set = SoundSet::parse(entry(1, "a"));
  ASSERT_TRUE(set.insert(1, {"b", code(2)}));
  EXPECT_EQ(set.text(), entry(1, "a") + "\n" + entry(2, "b"));
  SoundSet empty = SoundSet::parse("");
  ASSERT_TRUE(empty.insert(0, {"a", code(1)}));
  EXPECT_EQ(empty.text(), entry(1, "a") + "\n");
}

TEST(SoundSetExport, SettingsRoundTripThroughTheHeaderLine) {
  SetExport settings;
  // The folder holds the characters that would break the header if written raw: a blank separates
  // keys, a tab is also white space, and "%" starts an escape. They are written as %20, %09 and
  // %25, while dots and slashes stay readable.
  settings.folder = "../my assets/100% sfx\t";
  settings.format.container = Container::kFlac;
  settings.format.rate = 22050;
  settings.format.sampleFormat = SampleFormat::kS24;
  settings.format.peakDbfs = -1.5;
  settings.format.fadeMs = 12.25;
  settings.onSave = true;

  SoundSet set = SoundSet::parse("# my game\n" + entry(1, "coin") + "\n");
  // The header is put on the first line, above the existing note, whatever the set held before.
  // The fractions used here, -1.5 and 12.25, are exact in binary, so the values read back can be
  // compared with plain equality.
  set.setExportSettings(settings);
  const std::string text = set.text();
  EXPECT_EQ(text,
            "#chirpel-export folder=../my%20assets/100%25%20sfx%09 format=flac rate=22050 "
            "bits=24 peak=-1.5 fade=12.25 on-save=yes\n# my game\n" +
                entry(1, "coin") + "\n");
  const SoundSet read = SoundSet::parse(text);
  ASSERT_TRUE(read.exportSettings());
  EXPECT_TRUE(read.problems().empty());
  const SetExport& back = *read.exportSettings();
  EXPECT_EQ(back.folder, settings.folder);
  EXPECT_EQ(back.format.container, Container::kFlac);
  EXPECT_EQ(back.format.rate, 22050);
  EXPECT_EQ(back.format.sampleFormat, SampleFormat::kS24);
  EXPECT_EQ(back.format.peakDbfs, -1.5);
  EXPECT_EQ(back.format.fadeMs, 12.25);
  EXPECT_TRUE(back.onSave);
  EXPECT_EQ(read.size(), 1u);

  // Changed in place, then removed; the other lines stay.
  SoundSet edited = read;
  // A default format writes neither "bits" nor "peak", so resetting it has to make keys vanish
  // from the existing line and not just change their values. Reading the result confirms that a
  // missing "peak" gives no peak.
  settings.format = ExportFormat{};
  settings.folder = "sfx";
  settings.onSave = false;
  edited.setExportSettings(settings);
  EXPECT_EQ(edited.text(),
            "#chirpel-export folder=sfx format=wav rate=44100 fade=0 on-save=no\n"
            "# my game\n" +
                entry(1, "coin") + "\n");
  EXPECT_FALSE(SoundSet::parse(edited.text()).exportSettings()->format.peakDbfs);
  edited.setExportSettings(std::nullopt);
  EXPECT_EQ(edited.text(), "# my game\n" + entry(1, "coin") + "\n");
  // Index 0 means in front of the first entry, not at the top of the file, so the user's opening
  // note stays above the new line.
  ASSERT_TRUE(edited.insert(0, {"jump", code(2)}));
  EXPECT_EQ(edited.text(), "# my game\n" + entry(2, "jump") + "\n" + entry(1, "coin") + "\n");
}

TEST(SoundSetExport, ALoudnessTargetAndCeilingRoundTripAndAreAMatch) {
  const std::string line =
      "#chirpel-export folder=sfx format=wav rate=44100 loudness=-18.5 "
      "true-peak=-2 fade=0 on-save=no";
  SoundSet set = SoundSet::parse(line + "\n" + entry(1, "coin") + "\n");
  ASSERT_TRUE(set.exportSettings());
  EXPECT_EQ(set.exportSettings()->loudnessLufs, -18.5);
  EXPECT_EQ(set.exportSettings()->truePeakDbtp, -2);
  const std::optional<LoudnessMatch> match = set.exportSettings()->loudnessMatch();
  ASSERT_TRUE(match);
  EXPECT_EQ(match->targetLufs, -18.5);
  EXPECT_EQ(match->ceilingDbtp, -2);
  EXPECT_EQ(match->offsetLu, 0);
  // Writing back the settings that were just read must give the same line, so the order of the
  // keys and the form of the numbers do not drift when a file is saved again and again.
  set.setExportSettings(*set.exportSettings());
  EXPECT_EQ(set.text(), line + "\n" + entry(1, "coin") + "\n");
  // The ceiling has its default; without a target there is no match at all.
  SetExport settings = *set.exportSettings();
  settings.truePeakDbtp.reset();
  // Without a "true-peak" value the match falls back to the default ceiling. The target has no
  // such fallback: once it is reset, loudnessMatch() gives nothing and both keys leave the header.
  EXPECT_EQ(settings.loudnessMatch()->ceilingDbtp, kDefaultTruePeakCeilingDbtp);
  settings.loudnessLufs.reset();
  EXPECT_FALSE(settings.loudnessMatch());
  set.setExportSettings(settings);
  EXPECT_EQ(set.text(), "#chirpel-export folder=sfx format=wav rate=44100 fade=0 on-save=no\n" +
                            entry(1, "coin") + "\n");
}

TEST(SoundSetExport, ABadHeaderIsANoteAndANewOneGoesOnTop) {
  const std::string bad = "#chirpel-export folder=sfx format=mp3";
  SoundSet set = SoundSet::parse(bad + "\n" + entry(1, "coin") + "\n");
  // An unknown format makes the whole header a note with one problem, and the valid folder in it
  // is not used. Setting new settings does not overwrite that line: it stays in the text below the
  // new header, and the next reading takes the good one.
  EXPECT_FALSE(set.exportSettings());
  ASSERT_EQ(set.problems().size(), 1u);
  SetExport settings;
  settings.folder = "out";
  set.setExportSettings(settings);
  const SoundSet read = SoundSet::parse(set.text());
  ASSERT_TRUE(read.exportSettings());
  EXPECT_EQ(read.exportSettings()->folder, "out");
  EXPECT_NE(read.text().find(bad + "\n"), std::string::npos);
}

// The lock of a set is its folder's, whichever link names the set, and the write that ends an
// edit does not replace a file changed since it was read.
TEST(SoundSetEntrySettings, RoundTripByteForByteAndGoToTheEntryBelow) {
  const std::string good = "#chirpel-entry loudness=+3 variations=4 locks=waveType,attack";
  // These are the settings that the good line stands for. The cases that expect them differ in
  // spacing, key order, line endings or the sign of the number, and they must still read as equal.
  EntrySettings asked;
  asked.loudnessOffsetLu = 3;
  asked.variations = 4;
  asked.locks = {"waveType", "attack"};
  const struct {
    std::string text;
    std::optional<EntrySettings> coin;  // the settings "coin" takes, when it is an entry
    std::size_t problems;
  } cases[] = {
      {good + "\n" + entry(1, "coin") + "\n", asked, 0},
      {good + "\r\n" + entry(1, "coin") + "\r\n", asked, 0},
      {"\xEF\xBB\xBF" + good + "\n" + entry(1, "coin"), asked, 0},  // no final line break
      // Keys in any order, spaced as the user likes; locks in any order, read in record order.
      {"#chirpel-entry  locks=attack,waveType   variations=4 loudness=3\n" + entry(1, "coin"),
       asked, 0},
      {"#chirpel-entry\n" + entry(1, "coin") + "\n", EntrySettings{}, 0},
      {"#chirpel-entry loudness=-0.5\n" + entry(1, "coin") + "\n", EntrySettings{-0.5, 0, {}}, 0},
      // Not understood: a note, reported, and the entry has no settings.
      {"#chirpel-entry colour=red\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {"#chirpel-entry variations=100\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {"#chirpel-entry variations=-1\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {"#chirpel-entry loudness=+-3\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {"#chirpel-entry loudness=nan\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {"#chirpel-entry loudness=49\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {"#chirpel-entry locks=waveType,,attack\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {"#chirpel-entry locks=padByte\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {"#chirpel-entry variations=2 variations=3\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {"#chirpel-entry 3\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      // Not directly above an entry: a plain note.
      {good + "\n# note\n" + entry(1, "coin") + "\n", EntrySettings{}, 0},
      {good + "\n\n" + entry(1, "coin") + "\n", EntrySettings{}, 0},
      {good + "\n" + good + "\n" + entry(1, "coin") + "\n", asked, 0},
      {entry(1, "coin") + "\n" + good + "\n", EntrySettings{}, 0},
      {entry(1, "coin") + "\n" + good, EntrySettings{}, 0},
      {good + "\nnot a code\tjump\n" + entry(1, "coin") + "\n", EntrySettings{}, 1},
      {entry(1, "coin") + "\n" + good + "\n" + entry(2, "COIN") + "\n", EntrySettings{}, 1},
      // Another tag that begins the same is a note.
      {"#chirpel-entryx variations=3\n" + entry(1, "coin") + "\n", EntrySettings{}, 0},
  };
  // A settings line counts only for the entry on the very next line. A note, a blank line, a bad
  // line or the end of the file in between leaves it a plain note without a problem, and of two
  // settings lines in a row the lower one applies. In the "COIN" case the line stands above a
  // repeat, so nothing takes it and the one problem is the repeat itself.
  for (const auto& c : cases) {
    const SoundSet set = SoundSet::parse(c.text);
    EXPECT_EQ(set.text(), c.text) << c.text;
    EXPECT_EQ(set.problems().size(), c.problems) << c.text;
    const std::optional<std::size_t> coin = set.find("coin");
    ASSERT_TRUE(coin) << c.text;
    EXPECT_EQ(set[*coin].settings, c.coin) << c.text;
  }
  // Reported by the settings line's own number, and the entry lines after it are counted on.
  const SoundSet bad = SoundSet::parse(entry(1, "coin") + "\n" + good + "\n" + entry(2, "jump") +
                                       "\n#chirpel-entry colour=red\n" + entry(3, "zap") + "\n" +
                                       entry(4, "ZAP") + "\n");
  // The lines are coin, its neighbour's settings, jump, the bad settings, zap and ZAP, numbered 1
  // to 6. Settings lines have to be counted like the others, or the second problem would point at
  // the wrong line and name the wrong first use.
  ASSERT_EQ(bad.problems().size(), 2u);
  EXPECT_EQ(bad.problems()[0].line, 4u);
  EXPECT_NE(bad.problems()[0].why.find("'colour' is not a key"), std::string::npos);
  EXPECT_EQ(bad.problems()[1].line, 6u);
  EXPECT_NE(bad.problems()[1].why.find("already used on line 5"), std::string::npos);
}

TEST(SoundSetEntrySettings, MoveRenameAndRemoveWithTheirEntryAndComeBackWithIt) {
  // Ends in "\r" because the file uses CRLF and the "\n" is added separately. That keeps the
  // settings line's own bytes under test when it moves.
  const std::string zapLine = "#chirpel-entry variations=2\r";
  const std::string text = "# sfx\r\n" + entry(1, "coin") + "\r\n" + zapLine + "\n" +
                           entry(2, "zap") + "\r\n" + entry(3, "jump") + "\r\n";
  SoundSet set = SoundSet::parse(text);
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set[1].settings.variations, 2);

  // An entry and its settings line move as one pair. If the entry moved alone, the line left
  // behind would stand directly above jump and give it the two variations.
  ASSERT_TRUE(set.move(1, 2));
  EXPECT_EQ(set.text(), "# sfx\r\n" + entry(1, "coin") + "\r\n" + entry(3, "jump") + "\r\n" +
                            zapLine + "\n" + entry(2, "zap") + "\r\n");
  ASSERT_TRUE(set.move(2, 0));
  ASSERT_TRUE(set.rename(0, "laser"));
  EXPECT_EQ(set[0].settings.variations, 2);
  EXPECT_EQ(set.text(), "# sfx\r\n" + zapLine + "\n" + entry(2, "laser") + "\r\n" +
                            entry(1, "coin") + "\r\n" + entry(3, "jump") + "\r\n");

  const std::string before = set.text();
  // take removes the entry together with its settings line and hands back what putBack needs to
  // restore both at the old place. The text is compared as a whole, so the CRs and the position
  // have to return too, which inserting the entry anew would not ensure.
  std::optional<SoundSet::RemovedEntry> taken = set.take(0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(set.text(), "# sfx\r\n" + entry(1, "coin") + "\r\n" + entry(3, "jump") + "\r\n");
  set.putBack(std::move(*taken));
  EXPECT_EQ(set.text(), before);
  EXPECT_EQ(set[0].settings.variations, 2);

  // Edited settings are written in one form, in the entry's line ending; the defaults remove
  // the line, and settings that cannot be refused change nothing.
  EntrySettings settings;
  settings.loudnessOffsetLu = -6;
  // Given out of order on purpose: the set stores and writes locks in record order, so "waveType"
  // comes first whatever order the caller used.
  settings.locks = {"sustain", "waveType"};
  ASSERT_TRUE(set.setSettings(2, settings));
  EXPECT_EQ(set[2].settings.locks, (std::vector<std::string>{"waveType", "sustain"}));
  EXPECT_NE(set.text().find("#chirpel-entry loudness=-6 locks=waveType,sustain\r\n" +
                            entry(3, "jump") + "\r\n"),
            std::string::npos);
  // Each of these breaks one limit: a variation more than the maximum, an offset below the lowest
  // allowed, and a lock that names no field. The comparison of the text further down would also
  // show a line left behind by a refused call.
  for (const EntrySettings& refused : {EntrySettings{0, kMaxVariations + 1, {}},
                                       EntrySettings{-49, 0, {}}, EntrySettings{0, 0, {"pitch"}}})
    EXPECT_FALSE(set.setSettings(2, refused));
  ASSERT_TRUE(set.setSettings(0, EntrySettings{}));
  ASSERT_TRUE(set.setSettings(2, EntrySettings{}));
  EXPECT_EQ(set.text(), "# sfx\r\n" + entry(2, "laser") + "\r\n" + entry(1, "coin") + "\r\n" +
                            entry(3, "jump") + "\r\n");

  // A new entry with settings brings its line; one inserted before it goes above that line.
  SoundSet fresh = SoundSet::parse("");
  ASSERT_TRUE(fresh.insert(0, {"coin", code(1), EntrySettings{0.5, 3, {}}}));
  // If jump were put between the settings line and coin, it would take over coin's offset and
  // variations, because such a line belongs to the entry directly below it.
  ASSERT_TRUE(fresh.insert(0, {"jump", code(2)}));
  EXPECT_EQ(fresh.text(), entry(2, "jump") + "\n#chirpel-entry loudness=+0.5 variations=3\n" +
                              entry(1, "coin") + "\n");
  EXPECT_EQ(SoundSet::parse(fresh.text())[1].settings, (EntrySettings{0.5, 3, {}}));
}

TEST(SoundSetVariations, AreNamedToSortWithTheirEntryAndNeverMeetAnotherName) {
  // The number is padded to two digits so that sorting by text matches sorting by number:
  // "coin~02" comes before "coin~12", where "coin~2" would come after it.
  EXPECT_EQ(variationName("coin", 1), "coin~01");
  EXPECT_EQ(variationName("coin", 12), "coin~12");
  // Builds entries that differ in name and variation count alone. They share code(1), since the
  // check looks at names and not at sounds.
  const auto entries = [](std::vector<std::pair<std::string, int>> named) {
    std::vector<SetEntry> out;
    for (auto& [name, count] : named) out.push_back({name, code(1), EntrySettings{0, count, {}}});
    return out;
  };
  // Three variations of coin take "coin~01" to "coin~03", so "coin~4" is free: it lacks the
  // padding and is a different name.
  EXPECT_EQ(whyNotVariationNames(entries({{"coin", 3}, {"coin~4", 0}, {"jump", 99}})), "");
  const struct {
    std::vector<std::pair<std::string, int>> entries;
    std::string why;  // a piece of the reason
  } refused[] = {
      {{{"coin", 3}, {"COIN~02", 0}}, "'COIN~02' already"},
      {{{"coin~01", 1}, {"coin", 1}}, "'coin~01' already"},
      {{{std::string(62, 'x'), 1}}, "64"},
  };
  // The first two cases collide with an entry that already has the name, in another case and in
  // either order of the entries. The third is too long, as 62 characters and "~01" make 65, one
  // more than a name may have.
  for (const auto& c : refused) {
    const std::string why = whyNotVariationNames(entries(c.entries));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(SoundSetLock, IsTheFoldersAndTheWriteChecksWhatWasRead) {
  // The process number in the folder's name keeps test runs at the same time apart, and removing
  // the folder first clears what an aborted run with the same number may have left.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("chirpel-set-lock-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_symlink("real/game.bsfset", dir / "game.bsfset");
  const std::string path = (dir / "game.bsfset").string();
  const std::string first = entry(1, "coin") + "\n";
  // The link points at a file that does not exist yet, so this first write has to follow it and
  // create the file in "real". Replacing the link itself would make the later is_symlink check
  // fail.
  ASSERT_TRUE(replaceFile(path, first));
  {
    const SetFileLock lock(path);
    ASSERT_TRUE(lock.held());
    const int fd = ::open((dir / "real").c_str(), O_RDONLY | O_DIRECTORY);
    // A flock lock belongs to one opening of a file, so this second opening conflicts with the
    // first even within one process, and LOCK_NB makes it fail at once where it would otherwise
    // wait. The failure shows that the lock lies on "real", the folder of the linked file,
    // although the path given names the link's folder.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
  // The third argument is the text the caller last read. It differs from what is on disk, so the
  // write is refused with "changed" set, and the file keeps its content.
  const SetWrite stale = replaceSetFile(path, entry(2, "jump") + "\n", "an older text", 1 << 20);
  EXPECT_FALSE(stale.result);
  EXPECT_TRUE(stale.changed);
  EXPECT_EQ(readRegularFile(path, 1 << 20).text, first);
  // Passing no earlier text says that there was no file when the caller looked. One exists now, so
  // this counts as a change as well.
  const SetWrite missing = replaceSetFile(path, "", std::nullopt, 1 << 20);
  EXPECT_TRUE(missing.changed);
  const std::string second = first + entry(2, "jump") + "\n";
  EXPECT_TRUE(replaceSetFile(path, second, first, 1 << 20).result);
  EXPECT_EQ(readRegularFile(path, 1 << 20).text, second);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "game.bsfset"));
  std::filesystem::remove_all(dir);
}

// The export line's folder is the set file's folder's, whoever reads it from wherever; only one
// beneath that folder is taken without -o or a question.
TEST(SetExportFolder, IsResolvedAgainstTheSetFilesFolder) {
  // "seen" is the folder joined to the set file's own, even where it leads outside. "within" is
  // given only for a folder beneath that one: an absolute path or one that starts with ".." gives
  // a reason and an empty "within". An empty folder stands for the set file's folder itself,
  // written as ".".
  const struct {
    const char* setPath;
    const char* folder;
    const char* seen;    // exportFolderOf
    const char* base;    // exportFolderWithin
    const char* within;  // "" with a refusal
  } cases[] = {
      {"game.bsfset", "sfx", "sfx", ".", "sfx"},
      {"game/game.bsfset", "my sfx", "game/my sfx", "game/", "my sfx"},
      {"/a/game.bsfset", "out/wav", "/a/out/wav", "/a/", "out/wav"},
      {"a/game.bsfset", "", "a/.", "a/", "."},
      {"a/game.bsfset", "/abs/sfx", "/abs/sfx", "a/", ""},
      {"a/game.bsfset", "../sfx", "a/../sfx", "a/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setPath) + " " + c.folder);
    SetExport settings;
    settings.folder = c.folder;
    EXPECT_EQ(exportFolderOf(c.setPath, settings), c.seen);
    const ExportFolderWithin within = exportFolderWithin(c.setPath, settings);
    EXPECT_EQ(within.base, c.base);
    EXPECT_EQ(within.within, c.within);
    // Ties the two results together: there is a reason exactly when no folder is given, so a
    // caller may test either one.
    EXPECT_EQ(within.why.empty(), *c.within != '\0') << within.why;
  }
}

TEST(SetFileRead, ReadsARegularFileWholeAndSaysWhyOtherwise) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("chirpel-set-read-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "GAME.BSFSET").string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // readSetFile opens the file.
  std::ofstream(good) << entry(1, "coin");
  const std::string fifo = (dir / "fifo.bsfset").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir / "none.bsfset").string();

  const SetRead read = readSetFile(good);
  ASSERT_TRUE(read.set) << read.error;
  EXPECT_EQ(names(*read.set), std::vector<std::string>{"coin"});
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would wait here without
  // end. The test can finish only if the reader finds out what kind of file it has without waiting
  // for a writer.
  const SetRead fromFifo = readSetFile(fifo);
  EXPECT_FALSE(fromFifo.set);
  EXPECT_EQ(fromFifo.error, "'" + fifo + "' is not a regular file; a set is read whole");
  const SetRead none = readSetFile(missing);
  // A file that does not exist is flagged apart from the error text, so a caller can treat it as a
  // new set without comparing messages.
  EXPECT_TRUE(none.missing);
  EXPECT_EQ(none.error, "cannot read '" + missing + "': No such file or directory");
  std::filesystem::remove_all(dir);
}

TEST(SetFileName, TheExtensionIsTheSetsInAnyCaseAndAddedOnlyWhenMissing) {
  const struct {
    const char* path;
    const char* withExtension;
    const char* name;
  } cases[] = {
      {"game", "game.bsfset", "game"},
      {"a/game.bsfset", "a/game.bsfset", "game"},
      {"GAME.BSFSET", "GAME.BSFSET", "GAME"},
      {"x.BsfSet", "x.BsfSet", "x"},
      {"game.bsf", "game.bsf.bsfset", "game.bsf"},
      {".bsfset", ".bsfset", ".bsfset"},
  };
  for (const auto& c : cases) {
    // An extension already there is kept in the user's spelling, so "GAME.BSFSET" does not gain a
    // second one. "game.bsf" ends differently and gets the full extension, and its name keeps the
    // ".bsf". A bare ".bsfset" has nothing in front of the extension, so it stays whole both as
    // path and as name.
    EXPECT_EQ(withSetExtension(c.path), c.withExtension) << c.path;
    EXPECT_EQ(setNameOf(c.path), c.name) << c.path;
  }
}

}  // namespace
}  // namespace chirpel
