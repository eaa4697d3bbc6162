#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "adapters/sdl/SdlSoundOutput.h"

namespace {

// Every shutdown of an SDL subsystem the sound output asks for, by the thread that asked.
std::mutex stopsHeld;
std::vector<std::thread::id> stops;

}  // namespace

// Taken before SDL's own, which it then calls: the sound output's calls land here.
extern "C" void SDL_QuitSubSystem(Uint32 flags) {
  {
    const std::lock_guard held(stopsHeld);
    stops.push_back(std::this_thread::get_id());
  }
  using Quit = void (*)(Uint32);
  static const auto sdlQuit = reinterpret_cast<Quit>(dlsym(RTLD_NEXT, "SDL_QuitSubSystem"));
  sdlQuit(flags);
}

namespace chirpel {
namespace {

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// The sound library's ALSA driver, which finds no card in a machine without one.
class WithoutACard : public testing::Test {
 protected:
  WithoutACard() { ::setenv("SDL_AUDIODRIVER", "alsa", 1); }
  ~WithoutACard() override { ::unsetenv("SDL_AUDIODRIVER"); }
};

// With no device there is nothing to play until a play tries again, so nothing of the sound
// library may keep running meanwhile: its ALSA driver, for one, looks for new cards ten times a
// second from a thread of its own.
TEST_F(WithoutACard, NoThreadStaysBehind) {
  const std::size_t before = threadCount();
  const SdlSoundOutput output;
  if (output.hasDevice()) GTEST_SKIP() << "this machine has a sound card";
  // The shutdown ends on a thread of its own; 10 s is only there so that a hang fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadCount() != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(threadCount(), before);
}

// That shutdown waits for the driver's card-finding thread to notice, up to 100 ms, which the
// window's start is not to wait for: the thread that made the output never runs it.
TEST_F(WithoutACard, TheSubsystemIsShutDownOffTheStartingThread) {
  {
    const std::lock_guard held(stopsHeld);
    stops.clear();
  }
  {
    const SdlSoundOutput output;
    if (output.hasDevice()) GTEST_SKIP() << "this machine has a sound card";
  }
  const std::lock_guard held(stopsHeld);
  ASSERT_FALSE(stops.empty()) << "the subsystem was shut down";
  for (const std::thread::id stopper : stops) EXPECT_NE(stopper, std::this_thread::get_id());
}

}  // namespace
}  // namespace chirpel
