// Whole runs of chirpel-cli, from spawn to exit, as a build pipeline makes them one sound at a
// time: one that only prints the version (loading, start-up and exit) and one that renders the
// longest sound the controls allow (300002 samples) into a WAV file, its fsync and rename
// included. Wall time; pin the benchmark to one core (taskset) for steady figures.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io/SoundCode.h"

extern char** environ;

namespace {

using namespace chirpel;

// Runs the tool with its standard output thrown away; what went wrong, or empty when it exited 0.
std::string runTool(const std::vector<std::string>& arguments) {
  std::string program = CHIRPEL_CLI_PATH;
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

BENCHMARK(processVersion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(processRenderLongest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
