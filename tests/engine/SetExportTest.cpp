// The set's export the window runs in the background: latest wins, and nothing asked for is lost.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "design/Designs.h"
#include "design/Locks.h"
#include "engine/SetExport.h"
#include "io/Files.h"
#include "io/Loudness.h"
#include "io/SoundCode.h"
#include "synth/RandomSource.h"
#include "synth/WavImage.h"

namespace chirpel {
namespace {

class BackgroundExportTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("chirpel-engine-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The ledger goes into the test's own cache folder.
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // count sounds into the folder name, with the summary starting with intro.
  SetExportRequest request(const std::string& name, std::size_t count) {
    PcgRandom random{uint32_t(count)};
    std::vector<SetEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
      entries.push_back({name + std::to_string(i),
                         encodeSoundCode(presetSound(*findPreset("explosion"), random))});
    const std::string folder = (dir_ / name).string();
    std::filesystem::create_directories(folder);
    FileResult failure;
    std::optional<BeneathFolder> into = BeneathFolder::open(folder, "the export folder", failure);
    EXPECT_TRUE(into) << failure.reason;
    SetExportRequest made =
        SetExportRequest::make(std::move(entries), folder, std::move(*into), ExportFormat{}, {});
    made.intro = name + ": ";
    return made;
  }

  std::size_t filesIn(const std::string& name) const {
    const std::filesystem::path folder = dir_ / name;
    if (!std::filesystem::exists(folder)) return 0;
    return std::size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  std::filesystem::path dir_;
};

// The set's entries with a variation count each, sounds from one preset.
std::vector<SetEntry> entriesOf(const std::vector<std::pair<std::string, int>>& named) {
  PcgRandom random{7};
  std::vector<SetEntry> entries;
  for (const auto& [name, count] : named)
    entries.push_back({name, encodeSoundCode(presetSound(*findPreset("coin"), random)),
                       EntrySettings{0, count, {}}});
  return entries;
}

std::vector<std::string> jobNames(const std::vector<SoundJob>& jobs) {
  std::vector<std::string> names;
  for (const SoundJob& job : jobs) names.push_back(job.name);
  return names;
}

TEST(SetVariations, FollowTheirEntryAndDependOnItsNameAndNumberAlone) {
  std::vector<SetEntry> alone = entriesOf({{"coin", 3}});
  const std::vector<SoundJob> jobs = entryJobs(alone, "out", ".wav", 1, ExportFormat{});
  EXPECT_EQ(jobNames(jobs), (std::vector<std::string>{"coin", "coin~01", "coin~02", "coin~03"}));
  EXPECT_EQ(jobs[2].audioPath, "out/coin~02.wav");
  EXPECT_EQ(jobs[0].params, decodeSoundCode(alone[0].code));
  for (std::size_t i = 1; i < jobs.size(); ++i) {
    EXPECT_NE(jobs[i].params, jobs[0].params) << i;
    EXPECT_NE(jobs[i].params, jobs[i % 3 + 1].params) << i;
  }

  // Other entries added before and after it, and the entry itself renamed in another case:
  // its variations are the same sounds.
  std::vector<SetEntry> among = entriesOf({{"jump", 2}, {"zap", 0}});
  SetEntry renamed = alone[0];
  renamed.name = "COIN";
  among.insert(among.begin() + 1, renamed);
  among.push_back(entriesOf({{"laser", 1}})[0]);
  const std::vector<SoundJob> amongJobs = entryJobs(among, "out", ".wav", 1, ExportFormat{});
  EXPECT_EQ(jobNames(amongJobs),
            (std::vector<std::string>{"jump", "jump~01", "jump~02", "COIN", "COIN~01", "COIN~02",
                                      "COIN~03", "zap", "laser", "laser~01"}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(amongJobs[3 + i].params, jobs[i].params) << i;
  // Each job's place in the batch is its place in the list.
  for (std::size_t i = 0; i < amongJobs.size(); ++i) EXPECT_EQ(amongJobs[i].position, i);
  // Another name draws other variations from the same sound.
  SetEntry other = alone[0];
  other.name = "coin 2";
  EXPECT_NE(variationSound(other, 1), jobs[1].params);
}

TEST(SetVariations, KeepTheFieldsTheirEntryLocks) {
  SetEntry entry = entriesOf({{"coin", 8}})[0];
  entry.settings.locks = {"waveType", "baseFreq", "attack", "decay"};
  const SoundParams sound = decodeSoundCode(entry.code);
  std::vector<bool> varied(FieldLocks::kCount, false);
  for (int n = 1; n <= entry.settings.variations; ++n) {
    const SoundParams variation = variationSound(entry, n);
    for (std::size_t i = 0; i < FieldLocks::kCount; ++i) {
      const SoundField& field = FieldLocks::fieldOf(i);
      const bool same = fieldValue(variation, field) == fieldValue(sound, field);
      varied[i] = varied[i] || !same;
      for (const std::string& locked : entry.settings.locks)
        if (locked == field.name) {
          EXPECT_TRUE(same) << field.name << " of variation " << n;
        }
    }
  }
  // Without the locks those fields vary.
  entry.settings.locks.clear();
  for (const char* name : {"baseFreq", "attack", "decay"}) {
    const SoundField& field = FieldLocks::fieldOf(*FieldLocks::indexOf(name));
    bool any = false;
    for (int n = 1; n <= entry.settings.variations; ++n)
      any = any || fieldValue(variationSound(entry, n), field) != fieldValue(sound, field);
    EXPECT_TRUE(any) << name;
  }
}

TEST_F(BackgroundExportTest, WritesEachEntrysVariationsBesideItAndRefusesNamesThatMeet) {
  SetExportRequest asked = request("vars", 2);
  asked.entries[0].settings.variations = 2;
  SetExportResult result = runSetExport(asked);
  EXPECT_EQ(result.summary(), "vars: 4 sounds: 4 written, 0 unchanged");
  std::vector<std::string> files;
  for (const auto& file : std::filesystem::directory_iterator(dir_ / "vars"))
    files.push_back(file.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"vars0.wav", "vars0~01.wav", "vars0~02.wav", "vars1.wav"}));

  // An entry named as another's variation would have its file overwritten: nothing is written.
  SetExportRequest clash = request("clash", 2);
  clash.entries[0].settings.variations = 1;
  clash.entries[1].name = "CLASH0~01";
  result = runSetExport(clash);
  EXPECT_TRUE(result.files.empty());
  EXPECT_NE(result.summary().find("nothing exported: variation 1 of 'clash0' would be named "
                                  "'clash0~01', which is 'CLASH0~01' already"),
            std::string::npos)
      << result.summary();
  EXPECT_EQ(filesIn("clash"), 0u);
}

TEST_F(BackgroundExportTest, TheLastAskedForFollowsTheRunningOneInPlaceOfThoseWaiting) {
  std::vector<SetExportResult> results;
  {
    SetExportRequest first = request("first", 40), second = request("second", 3),
                     third = request("third", 3);
    BackgroundExport exports;
    exports.start(std::move(first));
    exports.start(std::move(second));
    exports.start(std::move(third));
    while (exports.busy())
      for (SetExportResult& result : exports.take()) results.push_back(std::move(result));
  }
  ASSERT_FALSE(results.empty());
  EXPECT_LE(results.size(), 2u)
      << "the second waited while the first ran, and the third took its place";
  EXPECT_EQ(results.back().summary(), "third: 3 sounds: 3 written, 0 unchanged");
  EXPECT_EQ(filesIn("third"), 3u);
  EXPECT_EQ(filesIn("second"), 0u);
}

TEST_F(BackgroundExportTest, AnExportAskedForIsFinishedBeforeTheRunnerGoes) {
  {
    BackgroundExport exports;
    exports.start(request("last", 5));
  }
  EXPECT_EQ(filesIn("last"), 5u);
}

// A 16-bit WAV's loudness, from its samples after the header.
Loudness fileLoudness(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = readRegularFile(path.string(), 1 << 24).text;
  EXPECT_TRUE(bytes) << path;
  std::vector<int16_t> codes;
  for (std::size_t at = kWavHeaderSize; bytes && at + 1 < bytes->size(); at += 2)
    codes.push_back(int16_t(uint8_t((*bytes)[at]) | uint8_t((*bytes)[at + 1]) << 8));
  return measureLoudness(codes, 44100);
}

using LoudnessExportTest = BackgroundExportTest;

TEST_F(LoudnessExportTest, EveryFileIsAtTheTargetOrHeldByItsPeakAndTheSummarySaysWhich) {
  SetExportRequest made = request("loud", 6);
  made.loudness = LoudnessMatch{-11.0, -1.0, 0.0};
  const SetExportResult result = runSetExport(made);
  std::string held;
  int reached = 0;
  for (const SetExportResult::File& file : result.files) {
    SCOPED_TRACE(file.name);
    ASSERT_EQ(file.state, OutputState::kWritten);
    ASSERT_TRUE(file.match);
    const Loudness measured = fileLoudness(dir_ / "loud" / (file.name + ".wav"));
    if (file.match->heldByPeak) {
      held += "; " + file.name + ": " + heldText(*file.match);
      EXPECT_NEAR(measured.truePeakDbtp, -1.0, 0.1);
      EXPECT_NEAR(measured.lufs, -11.0 - file.match->shortLu, 0.1);
    } else {
      EXPECT_NEAR(measured.lufs, -11.0, 0.1);
      ++reached;
    }
  }
  EXPECT_NE(held, "") << "some explosions at -11 LUFS pass a -1 dBTP ceiling";
  EXPECT_GT(reached, 0) << "and some do not";
  EXPECT_EQ(result.summary(), "loud: 6 sounds: 6 written, 0 unchanged" + held);
  EXPECT_NE(held.find(" LU under the target, held by its peak"), std::string::npos);

  // Again: nothing is rendered, and the ledger still knows which the peak held.
  SetExportRequest again = request("loud", 6);
  again.loudness = made.loudness;
  EXPECT_EQ(runSetExport(again).summary(), "loud: 6 sounds: 0 written, 6 unchanged" + held);
  // Another target is another source.
  SetExportRequest quieter = request("loud", 6);
  quieter.loudness = LoudnessMatch{-30.0, -1.0, 0.0};
  EXPECT_EQ(runSetExport(quieter).summary(), "loud: 6 sounds: 6 written, 0 unchanged");
  // And none at all is the peak-normalized export it always was.
  SetExportRequest plain = request("loud", 6);
  EXPECT_EQ(runSetExport(plain).summary(), "loud: 6 sounds: 6 written, 0 unchanged");
}

TEST_F(LoudnessExportTest, AJobsOffsetMovesItsTarget) {
  SetExportRequest made = request("offsets", 3);
  std::vector<SoundJob> jobs = entryJobs(made.entries, made.folder, ".wav", kDefaultNoiseSeed,
                                         ExportFormat{}, LoudnessMatch{-24.0, -1.0, 0.0});
  const double offsets[] = {-6.0, 0.0, 4.5};
  for (std::size_t i = 0; i < jobs.size(); ++i) jobs[i].loudness->offsetLu = offsets[i];
  ListedJobs source(std::move(jobs));
  Reporter reporter(ProgressSettings{}, 3, nullptr);
  BatchSettings settings;
  settings.format = ExportFormat{};
  runBatch(source, settings, reporter);
  EXPECT_EQ(reporter.failures(), 0u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(fileLoudness(dir_ / "offsets" / ("offsets" + std::to_string(i) + ".wav")).lufs,
                -24.0 + offsets[i], 0.1);
}

TEST_F(LoudnessExportTest, VariationsAreAsLoudAsTheirEntryOnceExported) {
  const LoudnessMatch target{-24.0, -1.0, 0.0};
  SetExportRequest made = request("varied", 2);
  made.entries[0].settings = EntrySettings{-3.0, 3, {}};
  made.entries[1].settings = EntrySettings{2.0, 0, {}};
  // Each entry's job takes the set's match with its own offset, and so do its variations.
  const std::vector<SoundJob> jobs =
      entryJobs(made.entries, made.folder, ".wav", kDefaultNoiseSeed, ExportFormat{}, target);
  ASSERT_EQ(jobs.size(), 5u);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    ASSERT_TRUE(jobs[i].loudness) << i;
    EXPECT_EQ(jobs[i].loudness->wantedLufs(), i < 4 ? -27.0 : -22.0) << jobs[i].name;
    EXPECT_EQ(jobs[i].loudness->ceilingDbtp, -1.0);
  }

  // Without a target the variations take the loudness the entry's own file has.
  SetExportRequest plain = request("plain", 1);
  plain.entries[0].settings.variations = 3;
  const SetExportResult result = runSetExport(plain);
  ASSERT_EQ(result.files.size(), 4u);
  const Loudness entry = fileLoudness(dir_ / "plain" / "plain0.wav");
  const double ceiling = std::max(-1.0, entry.truePeakDbtp);
  for (int n = 1; n <= 3; ++n) {
    const SetExportResult::File& file = result.files[std::size_t(n)];
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(file.match);
    const Loudness variation = fileLoudness(dir_ / "plain" / (file.name + ".wav"));
    // As loud as the entry, or as near as a true peak no higher than the entry's allows.
    if (file.match->heldByPeak) {
      EXPECT_LT(variation.lufs, entry.lufs);
      EXPECT_NEAR(variation.truePeakDbtp, ceiling, 0.2);
    } else {
      EXPECT_NEAR(variation.lufs, entry.lufs, 0.1);
      EXPECT_LE(variation.truePeakDbtp, ceiling + 0.1);
    }
  }
  // The entry's own file is the export it always was: peak-normalized, matched to nothing.
  SetExportRequest alone = request("alone", 1);
  runSetExport(alone);
  EXPECT_EQ(readRegularFile((dir_ / "alone" / "alone0.wav").string(), 1 << 24).text,
            readRegularFile((dir_ / "plain" / "plain0.wav").string(), 1 << 24).text);
}

// A matched output the ledger knows is done without a render, and what the ledger says of its
// match comes back with it, though no measure of the file was asked for.
TEST_F(LoudnessExportTest, AMatchedOutputIsTakenFromTheLedgerUnmeasured) {
  SetExportRequest made = request("ledger", 2);
  const auto batch = [&](std::vector<std::size_t>* frames, std::vector<bool>* held) {
    ListedJobs source(entryJobs(made.entries, made.folder, ".wav", kDefaultNoiseSeed,
                                ExportFormat{}, LoudnessMatch{-10.0, -1.0, 0.0}));
    Reporter reporter(ProgressSettings{}, 2, nullptr);
    OutputLedger ledger(made.folder, engineVersion());
    ledger.load();
    BatchSettings settings;
    settings.update = true;
    settings.ledger = &ledger;
    std::mutex mutex;
    settings.onOutput = [&](const OutputRecord& record) {
      const std::lock_guard lock(mutex);
      if (frames) frames->push_back(record.frames);
      if (held) held->push_back(record.match && record.match->heldByPeak);
    };
    runBatch(source, settings, reporter);
    ledger.save();
  };
  std::vector<bool> heldFirst;
  batch(nullptr, &heldFirst);
  // Written in the ledger's second, they are compared once more before the ledger vouches.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  batch(nullptr, nullptr);
  // A sample count no render gives, put into the ledger: only an output taken from it says so.
  const std::filesystem::path ledgers = dir_ / "cache" / "chirpel" / "outputs";
  const std::filesystem::path ledger = std::filesystem::directory_iterator(ledgers)->path();
  std::istringstream lines(*readRegularFile(ledger.string(), 1 << 20).text);
  std::string edited, line;
  for (int at = 0; std::getline(lines, line); ++at) {
    if (at >= 2) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      ASSERT_GE(fields.size(), 11u) << line;
      fields[6] = "7";
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    }
    edited += line + "\n";
  }
  std::ofstream(ledger, std::ios::binary) << edited;
  std::vector<std::size_t> frames;
  std::vector<bool> held;
  batch(&frames, &held);
  EXPECT_EQ(frames, (std::vector<std::size_t>{7, 7}));
  std::sort(heldFirst.begin(), heldFirst.end());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, heldFirst);
}

}  // namespace
}  // namespace chirpel
