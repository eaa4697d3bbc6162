// Renders every code of a file (one per line) with the default seed and prints each distinct call
// the voice made to its sine, the C library's sin and pow, with the results, as the bits of the
// doubles:
//   accurate ARG RESULT LIBRARY   (accurateSin, and the C library's sin of the same argument)
//   sin ARG RESULT
//   pow BASE EXPONENT RESULT
// Built for the desktop and for WebAssembly (tests/wasm/CMakeLists.txt), over the voice's own
// sources with their calls recorded (LibmProbe.h); web.libm compares the two listings.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "io/SoundCode.h"
#include "synth/AccurateSine.h"
#include "synth/RandomSource.h"
#include "synth/Render.h"

namespace {
std::map<uint64_t, std::pair<uint64_t, uint64_t>>& accurates() {
  static std::map<uint64_t, std::pair<uint64_t, uint64_t>> calls;
  return calls;
}
std::map<uint64_t, uint64_t>& sines() {
  static std::map<uint64_t, uint64_t> calls;
  return calls;
}
std::map<std::pair<uint64_t, uint64_t>, uint64_t>& powers() {
  static std::map<std::pair<uint64_t, uint64_t>, uint64_t> calls;
  return calls;
}
uint64_t bitsOf(double x) {
  return std::bit_cast<uint64_t>(x);
}
}  // namespace

namespace std {
void chirpelRecordSin(double x, double y) {
  sines().emplace(bitsOf(x), bitsOf(y));
}
void chirpelRecordPow(double x, double e, double y) {
  powers().emplace(std::pair(bitsOf(x), bitsOf(e)), bitsOf(y));
}
}  // namespace std

namespace chirpel {
double chirpelProbeAccurateSin(double x) {
  const double y = accurateSin(x);
  accurates().emplace(bitsOf(x), std::pair(bitsOf(y), bitsOf(::sin(x))));
  return y;
}
}  // namespace chirpel

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: libm_calls CODES.txt\n");
    return 2;
  }
  std::ifstream codes(argv[1]);
  std::string line;
  long sounds = 0;
  while (std::getline(codes, line)) {
    if (line.empty()) continue;
    chirpel::PcgRandom random(1);
    chirpel::generateSamples(chirpel::decodeSoundCode(line), random);
    ++sounds;
  }
  for (const auto& [x, y] : accurates())
    std::printf("accurate %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", x, y.first, y.second);
  for (const auto& [x, y] : sines()) std::printf("sin %016" PRIx64 " %016" PRIx64 "\n", x, y);
  for (const auto& [xe, y] : powers())
    std::printf("pow %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", xe.first, xe.second, y);
  std::fprintf(stderr, "%ld sounds, %zu accurate sine, %zu sin and %zu pow calls\n", sounds,
               accurates().size(), sines().size(), powers().size());
  return 0;
}
