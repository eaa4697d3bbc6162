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
                                         LoudnessMatch{-24.0, -1.0, 0.0});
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

// A matched output the ledger knows is done without a render, and what the ledger says of its
// match comes back with it, though no measure of the file was asked for.
TEST_F(LoudnessExportTest, AMatchedOutputIsTakenFromTheLedgerUnmeasured) {
  SetExportRequest made = request("ledger", 2);
  const auto batch = [&](std::vector<std::size_t>* frames, std::vector<bool>* held) {
    ListedJobs source(entryJobs(made.entries, made.folder, ".wav", kDefaultNoiseSeed,
                                LoudnessMatch{-10.0, -1.0, 0.0}));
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
