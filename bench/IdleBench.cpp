// What an idle window costs: the real chirpel under an Xvfb of its own, started on a short sound,
// left alone until that sound has ended and the sound device has been put aside, then watched for
// 10 s. Reported are the wakeups (voluntary context switches, summed over every thread of the
// process, Qt's and SDL's included) per second and the CPU time (user and system) the process
// took, once without a sound server and once with a PulseAudio server on a null sink, as a
// desktop has one.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/SoundCode.h"

namespace {

using namespace chirpel;
using namespace std::chrono_literals;

// Start-up and the first sound (0.1 s) are over well within it, and so is the sound device's close
// 2 s after that sound (which may drain for up to 1.7 s on an idle null sink).
constexpr auto kSettle = 5s;
constexpr auto kWatch = 10s;

// A process started for the run, stopped by its id when the run ends.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // arguments[0] is the program's path; env as "NAME=value". Standard output and error go to
  // /dev/null; descriptors made without O_CLOEXEC stay open in the child.
  bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) pid_ = -1;
    return failed == 0;
  }

  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Usage {
  long long wakeups = 0;  // voluntary context switches, all threads
  double cpuMs = 0;       // user + system
};

std::optional<Usage> usageOf(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  Usage usage;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:"))
        usage.wakeups += std::stoll(line.substr(line.find(':') + 1));
  }
  if (error) return std::nullopt;
  std::ifstream statFile(proc / "stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  usage.cpuMs = double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
  return usage;
}

// Xvfb on a display number it picks and reports; the number, or empty.
std::string startXServer(Child& server) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  const bool started = server.start({"/usr/bin/Xvfb", "-displayfd", std::to_string(ends[1]),
                                     "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                                    {});
  ::close(ends[1]);
  std::string number;
  char c = 0;
  while (started && ::read(ends[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ends[0]);
  return number;
}

bool waitForFile(const std::filesystem::path& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

void idleWindow(benchmark::State& state, bool soundServer) {
  char folder[] = "/tmp/chirpel-idle-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  const std::filesystem::path dir = folder;
  const std::filesystem::path runtime = dir / "runtime";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  {
    std::ofstream(dir / "pulse-client.conf") << "autospawn = no\n";
    // A blip of 0.1 s, so the sound is over long before the watch begins.
    SoundParams params;
    resetParams(params);
    params.sustain = 0.1f;
    params.decay = 0.1f;
    std::ofstream(dir / "blip.bsf") << encodeSoundCode(params) << '\n';
  }
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                  "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "XDG_STATE_HOME=" + (dir / "state").string(),
                                  "PULSE_CLIENTCONFIG=" + (dir / "pulse-client.conf").string()};
  {
    Child x;
    Child pulse;
    Child app;
    const std::string display = startXServer(x);
    if (display.empty()) {
      state.SkipWithError("Xvfb did not start");
    } else if (soundServer &&
               !pulse.start({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                             "--disallow-exit", "--use-pid-file=no", "--enable-memfd=no", "-L",
                             "module-null-sink sink_name=idle rate=44100 channels=1", "-L",
                             "module-native-protocol-unix auth-anonymous=1 socket=" +
                                 (dir / "native").string()},
                            {env[0], env[1], env[2], "PULSE_RUNTIME_PATH=" + runtime.string()})) {
      state.SkipWithError("pulseaudio did not start");
    } else if (soundServer && !waitForFile(dir / "native", 15s)) {
      state.SkipWithError("pulseaudio made no socket");
    } else {
      env.push_back("DISPLAY=:" + display);
      if (soundServer) {
        env.push_back("PULSE_SERVER=unix:" + (dir / "native").string());
        env.push_back("SDL_AUDIODRIVER=pulseaudio");
      }
      for (auto _ : state) {
        if (!app.start({CHIRPEL_APP_PATH, (dir / "blip.bsf").string()}, env)) {
          state.SkipWithError("chirpel did not start");
          break;
        }
        std::this_thread::sleep_for(kSettle);
        const std::optional<Usage> before = usageOf(app.pid());
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWatch);
        const std::optional<Usage> after = usageOf(app.pid());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!before || !after || !app.running()) {
          state.SkipWithError("chirpel ended before the watch did");
          break;
        }
        state.SetIterationTime(seconds);
        state.counters["wakeups_per_s"] = double(after->wakeups - before->wakeups) / seconds;
        state.counters["cpu_ms"] = after->cpuMs - before->cpuMs;
        app.stop();
      }
    }
  }
  std::filesystem::remove_all(dir);
}

void idleWindowNoSoundServer(benchmark::State& state) {
  idleWindow(state, false);
}
void idleWindowPulseAudio(benchmark::State& state) {
  idleWindow(state, true);
}

BENCHMARK(idleWindowNoSoundServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(idleWindowPulseAudio)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
