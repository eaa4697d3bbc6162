// Whole runs of chirpel-cli, from spawn to exit, as a build pipeline makes them one sound at a
// time: one that only prints the version (loading, start-up and exit) and one that renders the
// longest sound the controls allow (300002 samples) into a WAV file, its fsync and rename
// included. Wall time; pin the benchmark to one core (taskset) for steady figures.
//
// Beside them, each preset's sound rendered by the tool and by plain_render, the same synthesis as
// a plain C program (-O2, libc and libm only), taken in turns in the same iterations; the ratio of
// their medians is what the tool's start-up costs over the work itself. Target: a ratio of at
// most 1.0 for every preset. --version is set against an empty C++ program linked as a plain C++
// program is (libstdc++, libm, libgcc_s, libc): the floor of any dynamic C++ program's start.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "design/Designs.h"
#include "io/SoundCode.h"

extern char** environ;

namespace {

using namespace chirpel;

// Runs the tool with its standard output thrown away; what went wrong, or empty when it exited 0.
std::string runProgram(std::string program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{program.data()};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.data()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return program + " could not be started: " + std::strerror(spawned);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return program + " ended with status " + std::to_string(status);
}

std::string runTool(const std::vector<std::string>& arguments) {
  return runProgram(CHIRPEL_CLI_PATH, arguments);
}

void runs(benchmark::State& state, const std::vector<std::string>& arguments) {
  for (auto _ : state) {
    if (const std::string failed = runTool(arguments); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
  }
}

void processVersion(benchmark::State& state) {
  runs(state, {"--version"});
}

void processRenderLongest(benchmark::State& state) {
  SoundParams params;
  resetParams(params);
  params.attack = 1.0f;
  params.sustain = 1.0f;
  params.decay = 1.0f;
  params.superSample = 16;
  char folder[] = "/tmp/chirpel-process-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  // The same file every run, so that each replaces the last one's as a rebuild would.
  runs(state,
       {"render", "--code", encodeSoundCode(params), "-o", std::string(folder) + "/out.wav"});
  std::filesystem::remove_all(folder);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Microseconds of one run of program, or a negative number when it failed (the reason in failed).
double timedRun(const std::string& program, const std::vector<std::string>& arguments,
                std::string& failed) {
  const auto start = std::chrono::steady_clock::now();
  failed = runProgram(program, arguments);
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return failed.empty() ? took.count() : -1.0;
}

// Runs both programs in turns, each iteration once; reports their medians and the ratio.
void versus(benchmark::State& state, const std::string& first,
            const std::vector<std::string>& firstArguments, const std::string& second,
            const std::vector<std::string>& secondArguments) {
  std::vector<double> firstTimes;
  std::vector<double> secondTimes;
  std::string failed;
  for (auto _ : state) {
    firstTimes.push_back(timedRun(first, firstArguments, failed));
    if (failed.empty()) secondTimes.push_back(timedRun(second, secondArguments, failed));
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }
  state.counters["tool_us"] = median(firstTimes);
  state.counters["plain_us"] = median(secondTimes);
  state.counters["ratio"] = median(firstTimes) / median(secondTimes);
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One preset's first sound of seed 1, as `chirpel-cli preset NAME --seed 1` prints it, rendered
// to a WAV by the tool and by the plain program; their bytes must be the same, or the comparison
// would be of two different pieces of work.
void processPresetVersusPlain(benchmark::State& state) {
  const Preset& preset = kPresets[std::size_t(state.range(0))];
  state.SetLabel(std::string(preset.name));
  PcgRandom random(1);
  const std::string code = encodeSoundCode(presetSounds(preset, random, 1).front());
  char folder[] = "/tmp/chirpel-process-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  const std::string toolOutput = std::string(folder) + "/tool.wav";
  const std::string plainOutput = std::string(folder) + "/plain.wav";
  const std::vector<std::string> toolArguments{"render", "--code", code, "-o", toolOutput};
  std::string failed = runTool(toolArguments);
  if (failed.empty()) failed = runProgram(CHIRPEL_PLAIN_RENDER_PATH, {code, plainOutput});
  if (failed.empty() && readWhole(toolOutput) != readWhole(plainOutput))
    failed = "plain_render wrote other bytes than chirpel-cli for " + std::string(preset.name);
  if (failed.empty())
    versus(state, CHIRPEL_CLI_PATH, toolArguments, CHIRPEL_PLAIN_RENDER_PATH, {code, plainOutput});
  else
    state.SkipWithError(failed.c_str());
  std::filesystem::remove_all(folder);
}

void processVersionVersusEmpty(benchmark::State& state) {
  versus(state, CHIRPEL_CLI_PATH, {"--version"}, CHIRPEL_EMPTY_PROGRAM_PATH, {});
}

BENCHMARK(processPresetVersusPlain)
    ->DenseRange(0, int(kPresets.size()) - 1)
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(processVersionVersusEmpty)
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(processVersion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(processRenderLongest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
