#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "adapters/sdl/SdlSoundOutput.h"

namespace chirpel {
namespace {

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// With no device there is nothing to play until a play tries again, so nothing of the sound
// library may keep running meanwhile: its ALSA driver, for one, looks for new cards ten times a
// second from a thread of its own.
TEST(SdlSoundOutput, WithoutADeviceNoThreadStaysBehind) {
  ::setenv("SDL_AUDIODRIVER", "alsa", 1);
  const std::size_t before = threadCount();
  const SdlSoundOutput output;
  ::unsetenv("SDL_AUDIODRIVER");
  if (output.hasDevice()) GTEST_SKIP() << "this machine has a sound card";
  EXPECT_EQ(threadCount(), before);
}

}  // namespace
}  // namespace chirpel
