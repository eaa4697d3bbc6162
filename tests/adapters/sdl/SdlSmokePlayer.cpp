// Drives the SDL sound output from standard input for the PulseAudio smoke test: renders the
// default sound, writes its image to the path given, loads it into slot 0 at level 60, and plays
// it on each "play" line, answering with the steady-clock time of the play call. "burst N" plays N
// times, each stopped after 0 to 40 ms and followed by 0 to 200 ms of quiet, so that with a short
// idle close plays fall before, during and after the device's close; it answers with the longest
// play call in nanoseconds. An optional second argument sets how many
// milliseconds the output keeps an idle device open.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "adapters/sdl/SdlSoundOutput.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"

namespace {

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace chirpel;
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: sdl_smoke_player IMAGE_PATH [IDLE_CLOSE_MS]\n";
    return 2;
  }
  SoundParams params;
  resetParams(params);
  PcgRandom random(1);
  const WavImage image = renderWav(params, random);
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  const std::chrono::milliseconds idleClose =
      argc == 3 ? std::chrono::milliseconds(std::atoi(argv[2])) : SdlSoundOutput::kDefaultIdleClose;
  auto output = std::make_unique<SdlSoundOutput>(idleClose);
  output->loadSoundSlot(0, image.data(), image.size());
  output->setSlotVolume(0, 60);
  std::cout << "ready " << (output->hasDevice() ? "device" : "none") << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "play") {
      output->stopSlot(0);
      const long long before = monotonicNanoseconds();
      output->playSlotOnce(0);
      const long long after = monotonicNanoseconds();
      std::cout << "played " << before << " " << after << std::endl;
    } else if (line.rfind("burst ", 0) == 0) {
      std::mt19937 gaps(7);
      long long longest = 0;
      for (int i = std::atoi(line.c_str() + 6); i > 0; --i) {
        const long long before = monotonicNanoseconds();
        output->playSlotOnce(0);
        longest = std::max(longest, monotonicNanoseconds() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(gaps() % 41));
        output->stopSlot(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(gaps() % 201));
      }
      std::cout << "burst " << longest << std::endl;
    } else if (line == "quit") {
      break;
    }
  }
  output.reset();
  std::cout << "closed" << std::endl;
  return 0;
}
