// render-sound CODE SEED OUT.wav: the sound code's WAV image, as chirpel-cli render writes it.
#include <chirpel/chirpel.hpp>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv) try {
  if (argc != 4) throw std::invalid_argument("usage: render-sound CODE SEED OUT.wav");
  const chirpel::api::Sound sound = chirpel::api::decodeStrict(argv[1]);
  const std::vector<std::uint8_t> wav = chirpel::api::renderWav(sound, std::stoul(argv[2]));
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
  return out.flush() ? 0 : 1;
} catch (const std::exception& error) {
  std::cerr << "render-sound: " << error.what() << "\n";
  return 1;
}
