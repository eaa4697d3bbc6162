// Drives the SDL sound output from standard input for the PulseAudio smoke test: renders the
// default sound, writes its image to the path given, loads it into slot 0 at level 60, and plays
// it on each "play" line, answering with the steady-clock time of the play call.

#include <time.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "platform/sdl/SdlSoundOutput.h"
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
  if (argc != 2) {
    std::cerr << "usage: sdl_smoke_player IMAGE_PATH\n";
    return 2;
  }
  SoundParams params;
  resetParams(params);
  PcgRandom random(1);
  const WavImage image = renderWav(params, random);
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  auto output = std::make_unique<SdlSoundOutput>();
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
    } else if (line == "quit") {
      break;
    }
  }
  output.reset();
  std::cout << "closed" << std::endl;
  return 0;
}
