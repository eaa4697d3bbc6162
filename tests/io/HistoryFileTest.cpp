// The history file: its lines both ways, the bad lines a damaged file holds, where it lives, and
// the writer thread against a real folder, including two windows writing the same file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "design/Randomize.h"
#include "io/HistoryFile.h"
#include "io/SoundCode.h"
#include "synth/RandomSource.h"

namespace chirpel {

// A failing comparison shows the fields rather than the bytes of the struct.
void PrintTo(const HistoryStep& step, std::ostream* os) {
  *os << "{" << step.id << " from " << step.parent << " at " << step.time << " "
      << encodeSoundCode(step.params) << " '" << step.label << "'}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The default record's code, from Python's base64 module rather than our encoder.
const std::string kDefaultCode =
    "AAAAAJqZmT4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACamZk+zc"
    "zMPgAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACAA=";
// defaultLine spells the same instant as text, so a line parsed from it can be checked against
// this number.
constexpr int64_t kDecember22 = 1797929608;  // 2026-12-22T08:53:28Z, from Python's calendar.timegm

// kDefaultCode is the encoded form of this record, and the format and parse tests compare the two.
// A change to what resetParams sets has to change the constant too.
SoundParams defaultParams() {
  SoundParams params;
  resetParams(params);
  return params;
}

// Random records have no NaN fields, so steps compare with ==.
std::vector<HistoryStep> randomSteps(int count, uint32_t seed = 1) {
  // The generator starts from the seed on each call, so the tests call randomSteps again with the
  // same count to get the steps they expect back from a file.
  PcgRandom random(seed);
  std::vector<HistoryStep> steps;
  for (int i = 0; i < count; ++i) {
    HistoryStep step;
    // The ids run from 1 and each step's parent is the one before it: three steps have parents 0,
    // 1 and 2. Zero stands for no parent, so no step may have it as its id.
    step.id = uint64_t(i + 1);
    step.parent = uint64_t(i);
    step.time = kDecember22 + i * 7;
    drawRandomSound(step.params, random);
    step.label = "Step " + std::to_string(i + 1);
    steps.push_back(step);
  }
  return steps;
}

// All fields come in as text and go out unchecked, so a test can put a malformed value into one
// field and leave the others valid.
std::string line(const std::string& id, const std::string& parent, const std::string& time,
                 const std::string& code, const std::string& label) {
  return id + "\t" + parent + "\t" + time + "\t" + code + "\t" + label + "\n";
}

// The parent is always 0, so a step made here doesn't depend on whether the lines around it are
// kept.
std::string defaultLine(uint64_t id, const std::string& label = "Blip") {
  return line(std::to_string(id), "0", "2026-12-22T08:53:28Z", kDefaultCode, label);
}

std::vector<uint64_t> idsOf(const HistoryText& history) {
  std::vector<uint64_t> ids;
  for (const HistoryStep& step : history.steps) ids.push_back(step.id);
  return ids;
}

TEST(HistoryFormat, WritesTheLineFieldByField) {
  HistoryStep step{7, 3, kDecember22, defaultParams(), "Jump"};
  // The braces make a view of one step without a vector. The current id has a line of its own
  // ahead of the steps.
  EXPECT_EQ(formatHistory({&step, 1}, 7),
            "#current\t7\n7\t3\t2026-12-22T08:53:28Z\t" + kDefaultCode + "\tJump\n");
  // With no steps and no current step the text is empty: a current id of 0 writes no "#current"
  // line, which other tests here rely on when they compare a single line.
  EXPECT_EQ(formatHistory({}, 0), "");
}

TEST(HistoryFormat, ReadsBackWhatItWrites) {
  std::vector<HistoryStep> steps = randomSteps(4);
  // The literal is split because a hex escape takes every hex digit that follows: "\x01e" would be
  // one character. The s suffix covers the joined pieces and keeps the text after the NUL, which a
  // plain C string would lose.
  steps[0].label =
      "a\tb\nc\rd\x01"
      "e\x7f"
      "f\0g"s;
  // Bytes above 0x7f belong to UTF-8 characters and must come through unchanged, while 0x7f itself
  // is a control character and turns into a blank.
  steps[1].label = "Lärm – 爆発 ♪";
  steps[2].label = "";
  // This makes a branch: steps 2 and 4 now both follow step 1, so a reader that took the line
  // above as the parent would fail.
  steps[3].parent = 1;
  steps[3].time = 1709251199;  // 2024-02-29T23:59:59Z
  // Steps 1 and 3 begin runs and step 2 between them doesn't, so a mark that lands on a neighbour
  // shows.
  steps[0].runStart = true;
  steps[2].runStart = true;

  const std::string text = formatHistory(steps, 3);
  const HistoryText back = parseHistory(text);

  std::vector<HistoryStep> expected = steps;
  // Each of the six control characters (tab, line feed, CR, 0x01, 0x7f, NUL) becomes one blank. A
  // tab or line feed left in a label would otherwise split the field or the line.
  expected[0].label = "a b c d e f g";
  EXPECT_EQ(back.steps, expected);
  EXPECT_EQ(back.current, 3u);
  EXPECT_EQ(back.badLines, 0);
  // The round trip alone would pass if writing and reading made the same mistake about dates, so
  // the leap day is also looked up in the text.
  EXPECT_NE(text.find("\t2024-02-29T23:59:59Z\t"), std::string::npos);
}

// The TIME field has four digits of year; a time beyond them is written as the nearest one it
// holds, so the line still reads back.
TEST(HistoryFormat, ClampsTimesToTheYearsTheFieldHolds) {
  // The -1 case needs rounding down: one second before 1970 is the last second of the previous
  // day, where division towards zero would stay on January 1. The two INT64 limits also catch an
  // overflow in the date arithmetic.
  const struct {
    int64_t time;
    const char* written;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {INT64_MAX, "9999-12-31T23:59:59Z"},
      {INT64_MIN, "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    // The current id passed below is 0, so the text is this one line with nothing ahead of it.
    HistoryStep step{1, 0, c.time, defaultParams(), ""};
    const std::string text = formatHistory({&step, 1}, 0);
    EXPECT_EQ(text, line("1", "0", c.written, kDefaultCode, "")) << c.time;
    EXPECT_EQ(parseHistory(text).badLines, 0) << c.time;
  }
}

TEST(HistoryParse, ReadsAHandWrittenLine) {
  // The label is everything after the fourth tab, so a further tab in it doesn't make the line
  // bad. It is read as a blank, just as the writer would have put it.
  const HistoryText history =
      parseHistory(line("42", "0", "2026-12-22T08:53:28Z", kDefaultCode, "Coin\tnew"));
  ASSERT_EQ(history.steps.size(), 1u);
  EXPECT_EQ(history.steps[0], (HistoryStep{42, 0, kDecember22, defaultParams(), "Coin new"}));
  EXPECT_EQ(history.badLines, 0);
}

TEST(HistoryParse, SkipsEachBadLineAndKeepsTheGoodOnesAroundIt) {
  const std::string time = "2026-12-22T08:53:28Z";
  // The full code has 132 characters, so this one is a single character short and the "A" added in
  // the table makes one too many.
  std::string shortCode = kDefaultCode.substr(0, 131);
  std::string dashCode = kDefaultCode;
  // The '-' belongs to the URL-safe Base64 alphabet, which this format doesn't accept.
  dashCode[20] = '-';
  std::string nonCanonical = kDefaultCode;
  // One '=' means the last group carries 16 bits in three characters of 6 bits, so two bits are
  // spare. 'B' differs from 'A' only in the lowest of them, which decoding drops. Only a check
  // against the encoder's own form finds it.
  nonCanonical[130] = 'B';  // the same bytes as "A" there, but not how the encoder writes them
  std::string noPadding = kDefaultCode;
  // The length stays 132, so a check of the length alone lets this through.
  noPadding[131] = 'A';
  // Each text holds exactly one line feed, so it must count as one bad line. A step needs all four
  // tabs even when its label is empty. 18446744073709551616 is 2^64, one more than an id can hold.
  // The garbage case has its four tabs as well, so it isn't turned away just for its number of
  // fields.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no label field", "5\t0\t" + time + "\t" + kDefaultCode + "\n"},
      {"only an id", "5\n"},
      {"a blank for a tab", "5 0\t" + time + "\t" + kDefaultCode + "\tx\n"},
      {"id not a number", line("five", "0", time, kDefaultCode, "x")},
      {"id with a plus", line("+5", "0", time, kDefaultCode, "x")},
      {"id with a minus", line("-5", "0", time, kDefaultCode, "x")},
      {"id with a blank", line(" 5", "0", time, kDefaultCode, "x")},
      {"id with a tail", line("5x", "0", time, kDefaultCode, "x")},
      {"empty id", line("", "0", time, kDefaultCode, "x")},
      {"id beyond 64 bits", line("18446744073709551616", "0", time, kDefaultCode, "x")},
      {"parent not a number", line("5", "x", time, kDefaultCode, "x")},
      {"negative parent", line("5", "-1", time, kDefaultCode, "x")},
      {"empty parent", line("5", "", time, kDefaultCode, "x")},
      {"month 13", line("5", "0", "2026-13-01T00:00:00Z", kDefaultCode, "x")},
      {"month 0", line("5", "0", "2026-00-01T00:00:00Z", kDefaultCode, "x")},
      {"February 30", line("5", "0", "2026-02-30T00:00:00Z", kDefaultCode, "x")},
      {"February 29 of a common year", line("5", "0", "2026-02-29T00:00:00Z", kDefaultCode, "x")},
      {"day 0", line("5", "0", "2026-12-00T00:00:00Z", kDefaultCode, "x")},
      {"hour 24", line("5", "0", "2026-12-22T24:00:00Z", kDefaultCode, "x")},
      {"minute 60", line("5", "0", "2026-12-22T08:60:00Z", kDefaultCode, "x")},
      {"leap second", line("5", "0", "2026-12-31T23:59:60Z", kDefaultCode, "x")},
      {"no Z", line("5", "0", "2026-12-22T08:53:28", kDefaultCode, "x")},
      {"blank for T", line("5", "0", "2026-12-22 08:53:28Z", kDefaultCode, "x")},
      {"one-digit month", line("5", "0", "2026-1-22T08:53:28Z", kDefaultCode, "x")},
      {"sign in a field", line("5", "0", "2026-12-+2T08:53:28Z", kDefaultCode, "x")},
      {"seconds since 1970", line("5", "0", "1797929608", kDefaultCode, "x")},
      {"code of 131 characters", line("5", "0", time, shortCode, "x")},
      {"code of 133 characters", line("5", "0", time, kDefaultCode + "A", "x")},
      {"code with a character outside Base64", line("5", "0", time, dashCode, "x")},
      {"code without its =", line("5", "0", time, noPadding, "x")},
      {"code not as the encoder writes it", line("5", "0", time, nonCanonical, "x")},
      {"garbage with NUL bytes", "\x01\xff\xfe\0garbage\0\t\t\t\t\n"s},
      {"a lone CR", "\r\n"},
  };
  // Good lines stand on both sides, so the test shows that the parser picks up again at the next
  // line and that what it had read before is still there.
  const std::string before = defaultLine(1, "first") + defaultLine(2, "second");
  const std::string after = defaultLine(3, "third");
  for (const auto& c : cases) {
    const HistoryText history = parseHistory(before + c.text + after);
    EXPECT_EQ(history.badLines, 1) << c.name;
    EXPECT_EQ(idsOf(history), (std::vector<uint64_t>{1, 2, 3})) << c.name;
    ASSERT_EQ(history.steps.size(), 3u) << c.name;
    EXPECT_EQ(history.steps[0].label, "first") << c.name;
  }
}

TEST(HistoryParse, ALastLineWithoutItsLineFeedIsACutWrite) {
  const std::string whole = defaultLine(1) + defaultLine(2);
  const std::string last = defaultLine(3);
  // One character leaves just the id. Forty end 15 characters into the code, since the id, parent
  // and time take 25 with their tabs. The last length leaves out only the line feed, and even that
  // complete-looking line is refused, as its label may have been longer.
  for (std::size_t keep : {std::size_t(1), std::size_t(40), last.size() - 1}) {
    const HistoryText history = parseHistory(whole + last.substr(0, keep));
    EXPECT_EQ(history.badLines, 1) << keep;
    EXPECT_EQ(idsOf(history), (std::vector<uint64_t>{1, 2})) << keep;
  }
}

TEST(HistoryParse, EmptyLinesAndCommentsAreNeitherStepsNorBad) {
  // A "#current" with no tab and id is taken as a comment. It names no step and isn't counted as
  // bad.
  const HistoryText history =
      parseHistory("\n# written by hand\n" + defaultLine(1) + "\n\n#\n#current\n" + defaultLine(2));
  EXPECT_EQ(idsOf(history), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(history.badLines, 0);
  EXPECT_EQ(parseHistory("").badLines, 0);
  // Unlike a step, a comment that lacks its line feed loses nothing, so it isn't reported.
  EXPECT_EQ(parseHistory("# a note cut short").badLines, 0);
}

TEST(HistoryParse, AParentThatIsNotKeptBecomesZero) {
  const std::string time = "2026-12-22T08:53:28Z";
  const HistoryText history = parseHistory(
      line("1", "0", time, kDefaultCode, "") + line("2", "1", time, kDefaultCode, "") +
      line("3", "99", time, kDefaultCode, "missing") + line("4", "5", time, "x", "bad") +
      line("6", "4", time, kDefaultCode, "of a bad line") +
      line("7", "8", time, kDefaultCode, "of a later line") +
      line("8", "2", time, kDefaultCode, ""));
  ASSERT_EQ(idsOf(history), (std::vector<uint64_t>{1, 2, 3, 6, 7, 8}));
  std::vector<uint64_t> parents;
  for (const HistoryStep& step : history.steps) parents.push_back(step.parent);
  EXPECT_EQ(parents, (std::vector<uint64_t>{0, 1, 0, 0, 8, 2}));
}

TEST(HistoryParse, CurrentNamesAKeptStepOrNone) {
  // Step 3 has "x" for its time, so each case starts with one bad line. A count above 1 would mean
  // that a "#current" line was counted too.
  const std::string steps = defaultLine(1) + defaultLine(2) + line("3", "0", "x", kDefaultCode, "");
  // In the last case the id has no line feed after it. "#current\t1" could be the start of a
  // longer number such as 12, so it is ignored rather than believed.
  const struct {
    const char* name;
    std::string text;
    uint64_t current;
  } cases[] = {
      {"before the steps", "#current\t2\n" + steps, 2},
      {"after the steps", steps + "#current\t1\n", 1},
      {"none", steps, 0},
      {"a step the file lacks", "#current\t9\n" + steps, 0},
      {"a bad line's id", "#current\t3\n" + steps, 0},
      {"zero", "#current\t0\n" + steps, 0},
      {"not a number", "#current\ttwo\n" + steps, 0},
      {"a blank for the tab", "#current 2\n" + steps, 0},
      {"cut short at the end", steps + "#current\t1", 0},
  };
  for (const auto& c : cases) {
    const HistoryText history = parseHistory(c.text);
    EXPECT_EQ(history.current, c.current) << c.name;
    EXPECT_EQ(history.badLines, 1) << c.name << ": only the bad step counts";
  }
}

// A "#run" line marks the step that began a run wherever it stands; it names a kept step or
// nothing, and is never a bad line, so readers that know only "#current" skip it quietly.
TEST(HistoryParse, RunLinesMarkTheStepsThatBeganARun) {
  const std::string steps = defaultLine(1) + defaultLine(2) + defaultLine(3);
  // The expected flags follow the order of the steps: run lines for 1 and 3 give true, false,
  // true. Steps 1 to 3 are all good here, so a bad line could only come from a "#run" line.
  const struct {
    const char* name;
    std::string text;
    std::vector<bool> starts;
  } cases[] = {
      {"before the steps", "#run\t1\n#run\t3\n" + steps, {true, false, true}},
      {"after them", steps + "#run\t2\n", {false, true, false}},
      {"none", steps, {false, false, false}},
      {"a step the file lacks, zero, not a number",
       "#run\t9\n#run\t0\n#run\ttwo\n#run 2\n" + steps,
       {false, false, false}},
      {"cut short at the end", steps + "#run\t3", {false, false, false}},
  };
  for (const auto& c : cases) {
    const HistoryText history = parseHistory(c.text);
    std::vector<bool> starts;
    for (const HistoryStep& step : history.steps) starts.push_back(step.runStart);
    EXPECT_EQ(starts, c.starts) << c.name;
    EXPECT_EQ(history.badLines, 0) << c.name;
  }
}

// Ids that repeat, as ids that once wrapped past 2^64 wrote them, or a zero one: every step is
// kept under an id of its own, links go to the latest step of an id above, and the file written
// from what was read reads back the same.
TEST(HistoryParse, RepeatedAndZeroIdsGetIdsOfTheirOwn) {
  // This is 2^64 - 1, the largest id. Adding one to it gives 0, which is how a zero id gets into
  // the first case.
  const std::string last = "18446744073709551615";
  // The label repeats the id as written, so a step can still be recognised after its id has
  // changed.
  const auto step = [](const std::string& id, const std::string& parent) {
    return line(id, parent, "2026-12-22T08:53:28Z", kDefaultCode, "id " + id);
  };
  // In the first case no id is left above the largest, so the steps are numbered 1 to 7 in file
  // order. The step written as 0 becomes 5 and its parent, the largest id, becomes 4. "#current 2"
  // means the later step 2, now 7, and the single "#run 1" marks the later step 1, now 6.
  const struct {
    const char* name;
    std::string text;
    std::vector<uint64_t> ids, parents;
    uint64_t current;
    std::vector<bool> runStarts;
  } cases[] = {
      {"wrapped: numbered again from 1",
       "#current\t2\n#run\t1\n#run\t" + last + "\n" + step("1", "0") + step("2", "1") +
           step("3", "2") + step(last, "3") + step("0", last) + step("1", "0") + step("2", "1"),
       {1, 2, 3, 4, 5, 6, 7},
       {0, 1, 2, 3, 4, 0, 6},
       7,
       {false, false, false, true, false, true, false}},
      {"repeats get ids above the largest",
       "#current\t5\n#run\t5\n#run\t5\n" + step("5", "0") + step("7", "5") + step("5", "7") +
           step("0", "5") + step("9", "9"),
       {5, 7, 10, 11, 9},
       {0, 5, 7, 10, 9},
       10,
       {true, false, true, false, false}},
  };
  // In the second case the largest id is 9, so the second 5 becomes 10 and the zero becomes 11.
  // The zero step's parent 5 is the nearest one above it, now 10. Two "#run 5" lines mark both
  // steps written as 5, where a single line would mark only the later. Step 9 names itself and has
  // no other 9 above, so that link stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryText history = parseHistory(c.text);
    EXPECT_EQ(history.badLines, 0);
    EXPECT_EQ(idsOf(history), c.ids);
    std::vector<uint64_t> parents;
    std::vector<bool> runStarts;
    for (const HistoryStep& s : history.steps) {
      parents.push_back(s.parent);
      runStarts.push_back(s.runStart);
    }
    EXPECT_EQ(parents, c.parents);
    EXPECT_EQ(runStarts, c.runStarts);
    EXPECT_EQ(history.current, c.current);
    // After one reading the ids are unique and not zero, so writing and reading again must change
    // nothing. If it did, ids would shift from one start to the next.
    const HistoryText again = parseHistory(formatHistory(history.steps, history.current));
    EXPECT_EQ(again.steps, history.steps);
    EXPECT_EQ(again.current, history.current);
  }
}

TEST(HistoryFilePath, FollowsTheStateFolderOrElseHome) {
  // A null pointer stands for a variable that isn't set. XDG_STATE_HOME counts only when it is an
  // absolute path; an empty or relative one falls back to HOME, which must be absolute as well.
  // When neither will do, the path is empty and the history stays in memory. A slash at the end
  // isn't doubled.
  const struct {
    const char* xdg;
    const char* home;
    const char* path;
  } cases[] = {
      {"/state", "/home/ann", "/state/chirpel/history"},
      {"/state/", "/home/ann", "/state/chirpel/history"},
      {"state", "/home/ann", "/home/ann/.local/state/chirpel/history"},
      {"", "/home/ann", "/home/ann/.local/state/chirpel/history"},
      {nullptr, "/home/ann", "/home/ann/.local/state/chirpel/history"},
      {"/state", nullptr, "/state/chirpel/history"},
      {nullptr, nullptr, ""},
      {"", "", ""},
      {"state", "ann", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(historyFilePath(c.xdg, c.home), c.path)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

// Each test gets a new object and so a folder of its own. The history files a test opens are
// locals of its body, so they are closed, and their writer threads finished, before TearDown
// removes the folder.
class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X, so this has to be an array that can be
    // changed and not a pointer to a literal.
    char name[] = "/tmp/chirpel-history-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary that closes at the end of the statement, so the content can be read
  // from the next line on. The folder must already exist, as opening the file doesn't create it.
  static void write(const std::string& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  }
  // A file that can't be opened gives an empty string, not an error. Binary mode keeps the bytes
  // as they are.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Collects what the file reports; the writer thread reports too.
  HistoryReport collect() {
    // The callback holds a pointer to the fixture, so no history file may outlive the test that
    // made it.
    return [this](const std::string& line) {
      std::lock_guard lock(reportsMutex_);
      reports_.push_back(line);
    };
  }
  std::vector<std::string> reports() {
    // The caller gets a copy made under the lock, so it can compare the list while a writer thread
    // may still be adding to it.
    std::lock_guard lock(reportsMutex_);
    return reports_;
  }
  void clearReports() {
    std::lock_guard lock(reportsMutex_);
    reports_.clear();
  }

  fs::path dir_;
  // Guards reports_, which the test thread and the writer threads both reach.
  std::mutex reportsMutex_;
  std::vector<std::string> reports_;
};

TEST_F(HistoryFileTest, SavedTextIsWhatTheNextLoadReturns) {
  const std::vector<HistoryStep> steps = randomSteps(5);
  const std::string text = formatHistory(steps, 4);
  HistoryFile file(path("history"), collect());
  file.save(text);
  file.flush();
  EXPECT_EQ(read(path("history")), text);

  // A second object reads the path, so the steps must come from the disk and not from anything the
  // first one remembers.
  const HistoryText loaded = HistoryFile(path("history"), collect()).load();
  EXPECT_EQ(loaded.steps, steps);
  EXPECT_EQ(loaded.current, 4u);
  EXPECT_TRUE(reports().empty());
}

// A history kept elsewhere (with a user's dot files, say) and linked into the state folder: saves
// go into the linked file, and the link stays.
TEST_F(HistoryFileTest, ALinkedHistoryIsWrittenThroughTheLink) {
  fs::create_directories(dir_ / "state" / "chirpel");
  fs::create_directories(dir_ / "dotfiles");
  write(path("dotfiles/history"), "");
  // A relative link starts from the folder that holds it, so two levels up from state/chirpel is
  // the test's own folder.
  fs::create_symlink("../../dotfiles/history", dir_ / "state" / "chirpel" / "history");
  const std::string text = formatHistory(randomSteps(3), 2);
  HistoryFile file(path("state/chirpel/history"), collect());
  file.save(text);
  file.flush();
  // Renaming a new file onto the link's own path would replace the link with a plain file. The
  // text would read back correctly here, but the file in dotfiles would stay empty.
  EXPECT_TRUE(fs::is_symlink(dir_ / "state" / "chirpel" / "history"));
  EXPECT_EQ(read(path("dotfiles/history")), text);
  EXPECT_TRUE(reports().empty());
}

// The writer often takes a text before flush looks; flush must still wait for that write.
TEST_F(HistoryFileTest, FlushReturnsOnlyOnceTheTextIsInTheFile) {
  HistoryFile file(path("history"), collect());
  int stale = 0;
  for (int i = 1; i <= 100; ++i) {
    // The number of steps goes through 1 to 5 and the current id changes each time, so no text
    // equals the one before it and an old file is noticed. The current id may name a step that
    // isn't there, which is fine because only bytes are compared.
    const std::string text = formatHistory(randomSteps(1 + i % 5), uint64_t(i));
    file.save(text);
    file.flush();
    // Counting instead of stopping shows how often flush came back too early out of 100 tries,
    // which tells a rare race from a plain failure.
    if (read(path("history")) != text) ++stale;
  }
  EXPECT_EQ(stale, 0);
}

TEST_F(HistoryFileTest, AfterABurstTheFileHoldsTheNewestTextEvenWithoutAFlush) {
  const std::string target = path("history");
  {
    HistoryFile file(target, collect());
    // Save i has i steps and i as its current id, so an older text left in the file can't pass for
    // the last one. Texts in between may be skipped. The end of this block destroys the file,
    // which must write what is still waiting.
    for (int i = 1; i <= 50; ++i) file.save(formatHistory(randomSteps(i), uint64_t(i)));
  }
  const HistoryText loaded = parseHistory(read(target));
  EXPECT_EQ(loaded.steps, randomSteps(50));
  EXPECT_EQ(loaded.current, 50u);
  EXPECT_TRUE(reports().empty());
}

TEST_F(HistoryFileTest, CreatesTheMissingFoldersPrivate) {
  const std::string target = path("state/deeper/chirpel/history");
  HistoryFile file(target, collect());
  file.save(formatHistory(randomSteps(2), 2));
  file.flush();
  EXPECT_EQ(file.load().steps, randomSteps(2));
  // All three folders are checked because each of them is new: giving only the last one a private
  // mode would leave its parents open to others.
  for (const char* folder : {"state", "state/deeper", "state/deeper/chirpel"}) {
    struct stat info;
    ASSERT_EQ(::stat(path(folder).c_str(), &info), 0) << folder;
    // The mask drops the file type and keeps the permission bits. Folders made with the usual 0777
    // under a umask of 022 would show 0755 here.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(HistoryFileTest, MissingFileIsAnEmptyHistoryWithoutComplaint) {
  // The second path lacks its folders too, which must be as quiet as a missing file: a first start
  // looks like this.
  for (const std::string& target : {path("history"), path("no/such/folder/history")}) {
    const HistoryText loaded = HistoryFile(target, collect()).load();
    EXPECT_TRUE(loaded.steps.empty()) << target;
    EXPECT_EQ(loaded.current, 0u) << target;
  }
  EXPECT_TRUE(reports().empty());
}

// A history that is there but cannot be read is the user's still: it is reported once, and the
// steps of this run stay in memory rather than replace it. As root mode 000 reads, so the read
// error comes from a folder in the file's place or from the read itself.
TEST_F(HistoryFileTest, AnUnreadableFileIsReportedOnceAndNeverWrittenOver) {
  const std::string target = path("history");
  const std::string stored = formatHistory(randomSteps(5000), 4999);
  const struct {
    const char* name;
    bool folder;
    int readError;
    const char* reason;
  } cases[] = {
      {"a folder in its place", true, 0, "Is a directory"},
      {"a read that fails", false, EIO, "Input/output error"},
      {"permission denied", false, EACCES, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    if (c.folder)
      fs::create_directory(target);
    else
      write(target, stored);
    clearReports();
    // A lambda used as a plain function pointer can't capture, but it can read a static. A static
    // is initialised only once, so each case assigns its value on the next line.
    static int readError;
    readError = c.readError;
    // The hook makes a read fail with the given error number. The folder case sets none, so its
    // error comes from the system itself.
    historyReadHook = c.readError ? +[] { return readError; } : nullptr;
    {
      HistoryFile file(target, collect());
      const HistoryText loaded = file.load();
      // The hook goes away before the saves, so the file could be read again by then. The refusal
      // to write has to come from the failed load and last as long as the object does.
      historyReadHook = nullptr;
      EXPECT_TRUE(loaded.steps.empty());
      for (int i = 1; i <= 3; ++i) {
        file.save(randomSteps(i), 1);
        file.flush();
      }
    }
    // The block above has closed the file, so this also covers what closing might report. Three
    // saves after the failed load must add nothing to the one message.
    EXPECT_EQ(reports(),
              std::vector<std::string>{"cannot read history '" + target + "': " + c.reason +
                                       "; it is left as it is, and this run's history "
                                       "stays in memory"});
    if (c.folder)
      EXPECT_TRUE(fs::is_directory(target));
    else
      EXPECT_EQ(read(target), stored);
    // The only entry may be the target itself. A temporary file beside it would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "no temporary file left";

    // A reader that never writes says why, without the words about this run.
    clearReports();
    historyReadHook = c.readError ? +[] { return readError; } : nullptr;
    EXPECT_TRUE(readHistory(target, collect()).steps.empty());
    historyReadHook = nullptr;
    EXPECT_EQ(reports(),
              std::vector<std::string>{"cannot read history '" + target + "': " + c.reason});
  }
}

// A FIFO in the history's place would hold an open until someone writes into it, and a write until
// someone reads; neither the start nor the close of a window may wait on it.
TEST_F(HistoryFileTest, AFifoInItsPlaceIsRefusedWithoutWaiting) {
  const std::string target = path("history");
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  // Before a fix, this is where it hangs; a writer that opens the FIFO lets a stuck read go.
  const auto within = [&target](auto action) {
    // The action runs on a thread of its own. The future's destructor waits for that thread, so a
    // stuck action has to be let go before this function can return false.
    auto done = std::async(std::launch::async, action);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    // This end serves an action stuck in writing, whose open waits for a reader. It is closed only
    // after the action has ended, since writing into a FIFO with no reader raises SIGPIPE.
    const int reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
    done.wait();
    if (reader >= 0) ::close(reader);
    return false;
  };
  const std::string reason = "cannot read history '" + target + "': not a regular file";
  EXPECT_TRUE(within([&] {
    // The object is created and destroyed inside the timed action, so the wait for its writer
    // thread at closing is measured along with the load.
    HistoryFile file(target, collect());
    EXPECT_TRUE(file.load().steps.empty());
    file.save(randomSteps(2), 1);
  })) << "the window's start or close waits on the FIFO";
  EXPECT_EQ(reports(),
            std::vector<std::string>{
                reason + "; it is left as it is, and this run's history stays in memory"});
  clearReports();
  EXPECT_TRUE(within([&] { readHistory(target, collect()); })) << "chirpel-cli history waits";
  EXPECT_EQ(reports(), std::vector<std::string>{reason});
  clearReports();
  // One that appears after the start is not written into either.
  EXPECT_TRUE(within([&] {
    // There is no load here, so nothing has refused the path yet and the write itself must find
    // out what is there.
    HistoryFile file(target, collect());
    file.save(randomSteps(2), 1);
    file.flush();
  })) << "a save waits on the FIFO";
  EXPECT_EQ(reports(), std::vector<std::string>{"cannot write history '" + target +
                                                "': not a regular file; keeping it in memory"});
  struct stat status;
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  // Renaming a finished file over the path would also avoid waiting, but it would remove the FIFO.
  // This check rules that out.
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A folder on the way that is a file stops root as well as anyone.
TEST_F(HistoryFileTest, FailingWritesAreReportedOnceUntilOneSucceeds) {
  write(path("afile"), "not a folder");
  const std::string target = path("afile/chirpel/history");
  const std::string failure =
      "cannot write history '" + target + "': Not a directory; keeping it in memory";
  HistoryFile file(target, collect());
  for (int i = 1; i <= 4; ++i) {
    file.save(formatHistory(randomSteps(i), 1));
    // Flushing after each save makes four separate attempts instead of one for the newest text. It
    // also shows that flush returns when the write has failed.
    file.flush();
  }
  EXPECT_EQ(reports(), std::vector<std::string>{failure});
  EXPECT_NO_THROW(file.load());

  // With the plain file gone the writer can create a folder of the same name. This one success is
  // what allows the next failure to be reported.
  fs::remove(dir_ / "afile");
  file.save(formatHistory(randomSteps(5), 1));
  file.flush();
  EXPECT_EQ(file.load().steps, randomSteps(5));

  // By now this is a folder with the history in it, so it takes remove_all where the plain file
  // above took remove.
  fs::remove_all(dir_ / "afile");
  write(path("afile"), "not a folder");
  clearReports();
  file.save(formatHistory(randomSteps(6), 1));
  // The two saves may end up as one write or two, depending on how soon the writer takes the
  // first. One report is right in both cases.
  file.save(formatHistory(randomSteps(7), 1));
  file.flush();
  EXPECT_EQ(reports(), std::vector<std::string>{failure}) << "reported again after a success";
}

TEST_F(HistoryFileTest, DamagedFilesLoadTheirGoodLinesAndTheNextSaveIsClean) {
  const std::string good = formatHistory(randomSteps(3), 2);
  // Cutting 30 bytes takes the 8 of the last label with its tab and line feed and 22 of the code,
  // so step 3 is lost and two remain. The garbage has four line feeds, hence four bad lines ahead
  // of three good steps. The s suffix keeps its NUL bytes.
  const struct {
    const char* name;
    std::string content;
    std::size_t steps;
    int bad;
    const char* report;
  } cases[] = {
      {"cut in the last line", good.substr(0, good.size() - 30), 2, 1, "skipped 1 bad line in"},
      {"garbage", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n\xff\xfe\xfd\n"s + good, 3, 4,
       "skipped 4 bad lines in"},
  };
  for (const auto& c : cases) {
    const std::string target = path("history");
    write(target, c.content);
    clearReports();
    HistoryFile file(target, collect());
    HistoryText loaded;
    ASSERT_NO_THROW(loaded = file.load()) << c.name;
    EXPECT_EQ(loaded.badLines, c.bad) << c.name;
    EXPECT_EQ(loaded.steps.size(), c.steps) << c.name;
    EXPECT_EQ(reports(), std::vector<std::string>{c.report + (" history '" + target + "'")})
        << c.name;

    // Only the steps that were read go back into the file, so the bad lines are gone after this
    // save and the second load has nothing to report.
    file.save(formatHistory(loaded.steps, loaded.current));
    file.flush();
    clearReports();
    const HistoryText again = file.load();
    EXPECT_EQ(again.badLines, 0) << c.name;
    EXPECT_EQ(again.steps, loaded.steps) << c.name;
    EXPECT_TRUE(reports().empty()) << c.name;
  }
}

// A file far larger than any the writer makes: its newest steps count, wherever they are, and the
// lines on the way (one too long to be a step, one that is garbage, the cut write at the end) are
// bad lines, without cutting one more line in two. Labels of a few kilobytes make the newest steps
// span several of the reader's blocks.
TEST_F(HistoryFileTest, ALargeFileGivesItsNewestStepsFromTheEnd) {
  // This has to be larger than kHistoryFileSteps, or no step would be left out and the test would
  // show nothing.
  constexpr uint64_t kSteps = 9000;
  const std::string code = kDefaultCode;
  std::string text =
      "#current\t" + std::to_string(kSteps - 1) + "\n#run\t" + std::to_string(kSteps - 5) + "\n";
  for (uint64_t id = 1; id <= kSteps; ++id) {
    // The long line of 3 MiB stands before step 8500 and "garbage" before step 8980, both among
    // the newest steps. The "#current" and "#run" lines are at the very start, far from the steps
    // they name, so reading from the end mustn't miss them.
    if (id == kSteps - 500) text += std::string(std::size_t(3) << 20, 'x') + "\n";
    if (id == kSteps - 20) text += "garbage\n";
    // Labels have 1500 to 2496 characters, and both length and letter depend on the id. A line cut
    // or joined wrongly where two blocks meet therefore can't match its expected label.
    text += line(std::to_string(id), std::to_string(id - 1), "2026-12-22T08:53:28Z", code,
                 std::string(1500 + id % 997, 'a' + char(id % 26)));
  }
  text += "9999\t0\t2026";  // the cut write
  // Makes sure the file stays big enough for its purpose if the labels or the number of steps are
  // changed.
  ASSERT_GT(text.size(), std::size_t(20) << 20);
  write(path("history"), text);

  const HistoryText loaded = HistoryFile(path("history"), collect()).load();
  ASSERT_EQ(loaded.steps.size(), kHistoryFileSteps);
  EXPECT_EQ(loaded.steps.front().id, kSteps - kHistoryFileSteps + 1);
  EXPECT_EQ(loaded.steps.back().id, kSteps);
  EXPECT_EQ(loaded.steps.front().parent, 0u) << "its parent is not kept";
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < loaded.steps.size(); ++i) {
    const HistoryStep& step = loaded.steps[i];
    const uint64_t id = kSteps - kHistoryFileSteps + 1 + i;
    // The first kept step is left out of the parent check because its parent wasn't kept and has
    // become 0. From the second on, each parent must be the id before it. Just one step, 8995,
    // began a run.
    if (step.id != id || (i > 0 && step.parent != id - 1) || step.runStart != (id == kSteps - 5) ||
        step.label != std::string(1500 + id % 997, 'a' + char(id % 26)))
      ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(loaded.current, kSteps - 1);
  EXPECT_EQ(loaded.badLines, 3);
  EXPECT_EQ(reports(),
            std::vector<std::string>{"skipped 3 bad lines in history '" + path("history") + "'"});
}

TEST_F(HistoryFileTest, AnEmptyPathKeepsEverythingInMemoryAndSaysSo) {
  HistoryFile file("", collect());
  EXPECT_TRUE(file.load().steps.empty());
  file.save(formatHistory(randomSteps(2), 1));
  file.flush();
  // Loading, saving, and flushing together give this one message, and flush must return although
  // there is no file to write.
  EXPECT_EQ(reports(), std::vector<std::string>{"neither XDG_STATE_HOME nor HOME is an absolute "
                                                "folder, so this run's history stays in memory"});
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Two windows share one file. Each write replaces the whole file, so the last writer wins and
// the other window's steps are gone; what matters is that no reader ever sees a mixture.
TEST_F(HistoryFileTest, TwoWritersLeaveOneWholeTextOfTheirs) {
  const std::string target = path("state/chirpel/history");
  constexpr int kSaves = 150;
  std::vector<std::string> texts[2];
  for (int writer = 0; writer < 2; ++writer)
    for (int i = 0; i < kSaves; ++i) {
      // Lengths differ from text to text, so a torn or mixed file shows.
      std::vector<HistoryStep> steps = randomSteps(1 + (i * 7 + writer * 3) % 40, uint32_t(i));
      // Both writers use the same seeds, so their texts share leading steps. This label makes each
      // text unique and shows whose it is.
      steps.back().label = "writer " + std::to_string(writer) + " save " + std::to_string(i);
      texts[writer].push_back(formatHistory(steps, steps.front().id));
    }
  // The set is complete before any thread starts and is constant from then on, so the reader can
  // search it without a lock.
  const std::set<std::string> written = [&] {
    std::set<std::string> all(texts[0].begin(), texts[0].end());
    all.insert(texts[1].begin(), texts[1].end());
    return all;
  }();

  std::atomic<bool> done = false;
  // Only the reader thread touches this until it has been joined, so it needs no lock.
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (!done) {
      const std::string seen = read(target);
      // Until the first write there is no file and read gives an empty string, which isn't a torn
      // text.
      if (!seen.empty() && !written.contains(seen)) torn.push_back(seen);
    }
  });
  {
    // Two objects on the same path, each with its own writer, stand for the two windows. They live
    // in this inner block so that both have written their last text before the reader is told to
    // stop.
    HistoryFile files[2] = {HistoryFile(target, collect()), HistoryFile(target, collect())};
    std::thread writers[2];
    for (int writer = 0; writer < 2; ++writer)
      writers[writer] = std::thread([&, writer] {
        for (int i = 0; i < kSaves; ++i) {
          files[writer].save(texts[writer][std::size_t(i)]);
          // Flushing after every third save mixes two situations: writes that are waited for, and
          // saves that replace a text still waiting.
          if (i % 3 == 0) files[writer].flush();
        }
      });
    for (std::thread& writer : writers) writer.join();
  }
  done = true;
  reader.join();

  const std::string final = read(target);
  // Each object writes its own last text before it is gone, but which of them comes last is open,
  // so either one is right.
  EXPECT_TRUE(final == texts[0].back() || final == texts[1].back());
  EXPECT_EQ(parseHistory(final).badLines, 0);
  EXPECT_TRUE(torn.empty()) << torn.size() << " reads matched no text written";
  EXPECT_TRUE(reports().empty());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_ / "state/chirpel"))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"history"}) << "no temporary file left behind";
}

}  // namespace
}  // namespace chirpel
