// Sound sets of 1000 preset sounds (fixed seed, the seven presets in turn):
// - setOpenAndList: reading the set file's text and listing every entry's name and code, as the
//   window and `set list` do before any sound is rendered (goal: well under 100 ms);
// - setRenderAll and setUpdateOneChanged: chirpel-cli rendering the whole set into a folder, and
//   `--update` after one sound of it changed, from spawn to exit on four workers; the second
//   reports its share of the first as update_share (goal: under 0.05);
// - setWatchLatency: the time from a change of the set file (written to a new file and renamed
//   into place, as editors save) to the line chirpel-cli --watch prints once the changed sound's
//   file is written (goal: under 200 ms).
// Wall time, on a shared machine: run it alone for steady figures.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "design/Designs.h"
#include "io/SoundCode.h"
#include "io/SoundSet.h"
#include "synth/RandomSource.h"

extern char** environ;

namespace {

using namespace chirpel;

constexpr std::size_t kSounds = 1000;
constexpr uint32_t kSeed = 7;

std::vector<std::string> presetCodes() {
  PcgRandom random(kSeed);
  std::vector<std::string> codes(kSounds + 1);
  for (std::size_t i = 0; i <= kSounds; ++i)
    codes[i] = encodeSoundCode(presetSound(kPresets[i % kPresets.size()], random));
  return codes;
}

// The set, with sound `changed` given the spare code instead of its own.
std::string setText(const std::vector<std::string>& codes, std::size_t changed = SIZE_MAX) {
  std::string text = "# 1000 sounds\n\n";
  for (std::size_t i = 0; i < kSounds; ++i) {
    text += i == changed ? codes[kSounds] : codes[i];
    text += "\tsound ";
    text += std::to_string(i);
    text += '\n';
  }
  return text;
}

void writeFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  std::ofstream(temp, std::ios::binary) << text;
  std::filesystem::rename(temp, path);
}

struct Folder {
  Folder() {
    char name[] = "/tmp/chirpel-set-bench-XXXXXX";
    if (::mkdtemp(name) != nullptr) path = name;
  }
  ~Folder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

pid_t spawnTool(const std::vector<std::string>& arguments, int stdoutFd) {
  std::string program = CHIRPEL_CLI_PATH;
  std::vector<char*> argv{program.data()};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.data()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

bool runTool(const std::vector<std::string>& arguments) {
  const pid_t pid = spawnTool(arguments, -1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void setOpenAndList(benchmark::State& state) {
  const std::string text = setText(presetCodes());
  for (auto _ : state) {
    const SoundSet set = SoundSet::parse(text);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < set.size(); ++i) bytes += set[i].name.size() + set[i].code.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kSounds));
}

double fullRenderSeconds = 0;

std::vector<std::string> renderArguments(const std::string& set, const std::string& out) {
  return {"render", "--codes", set, "-o", out + "/", "--jobs", "4", "-q"};
}

void setRenderAll(benchmark::State& state) {
  Folder folder;
  const std::string set = folder.path + "/game.bsfset";
  writeFile(set, setText(presetCodes()));
  const std::string out = folder.path + "/out";
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(out);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!runTool(renderArguments(set, out))) {
      state.SkipWithError("chirpel-cli render failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  fullRenderSeconds = total / double(state.iterations());
}

void setUpdateOneChanged(benchmark::State& state) {
  Folder folder;
  const std::vector<std::string> codes = presetCodes();
  const std::string set = folder.path + "/game.bsfset";
  const std::string out = folder.path + "/out";
  writeFile(set, setText(codes));
  std::vector<std::string> arguments = renderArguments(set, out);
  arguments.push_back("--update");
  if (!runTool(arguments)) {
    state.SkipWithError("chirpel-cli render failed");
    return;
  }
  // Outputs written in the second the ledger was written are compared, not trusted, until a run
  // a second later has seen them hold; that run is the steady state's start, not part of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  if (!runTool(arguments)) {
    state.SkipWithError("chirpel-cli render --update failed");
    return;
  }
  double total = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Another sound changes each time, and the one before changes back.
    writeFile(set, setText(codes, round++ % kSounds));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!runTool(arguments)) {
      state.SkipWithError("chirpel-cli render --update failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (fullRenderSeconds > 0)
    state.counters["update_share"] = total / double(state.iterations()) / fullRenderSeconds;
}

// Reads what the watch prints until a line ends; false on its end or after 5 s.
bool awaitLine(int fd, std::string& pending) {
  for (;;) {
    const std::size_t end = pending.find('\n');
    if (end != std::string::npos) {
      pending.erase(0, end + 1);
      return true;
    }
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) return false;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, std::size_t(got));
  }
}

void setWatchLatency(benchmark::State& state) {
  Folder folder;
  const std::vector<std::string> codes = presetCodes();
  const std::string set = folder.path + "/game.bsfset";
  writeFile(set, setText(codes));
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  std::vector<std::string> arguments = renderArguments(set, folder.path + "/out");
  arguments.push_back("--watch");
  const pid_t pid = spawnTool(arguments, pipeEnds[1]);
  ::close(pipeEnds[1]);
  std::string pending;
  bool ready = pid > 0;
  for (std::size_t i = 0; ready && i < kSounds; ++i) ready = awaitLine(pipeEnds[0], pending);
  std::size_t round = 0;
  for (auto _ : state) {
    if (!ready) break;
    const std::string text = setText(codes, round++ % kSounds);
    const auto start = std::chrono::steady_clock::now();
    writeFile(set, text);
    // The changed sound, and the one before it changing back.
    ready = awaitLine(pipeEnds[0], pending) && (round == 1 || awaitLine(pipeEnds[0], pending));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(pipeEnds[0]);
  if (!ready) state.SkipWithError("chirpel-cli --watch did not print the written file");
}

BENCHMARK(setOpenAndList)->Unit(benchmark::kMillisecond);
BENCHMARK(setRenderAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(setUpdateOneChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(setWatchLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
