/*
 * Draws step a 64-bit linear congruential state and scramble its previous value into 32 bits.
 */
#include "synth/RandomSource.h"

namespace chirpel {

namespace {
constexpr uint64_t kMultiplier = 6364136223846793005ull;
constexpr uint64_t kIncrement = 1442695040888963407ull;
}  // namespace

void PcgRandom::seed(uint32_t seed) {
  state_ = 0;
  draw();
  state_ += seed;
  draw();
}

uint32_t PcgRandom::draw() {
  const uint64_t old = state_;
  state_ = old * kMultiplier + kIncrement;
  const uint32_t xorShifted = uint32_t(((old >> 18) ^ old) >> 27);
  const uint32_t rot = uint32_t(old >> 59);
  // At rot 0 the mask makes the left shift 0, since shifting by 32 is undefined.
  return (xorShifted >> rot) | (xorShifted << ((32 - rot) & 31));
}

}  // namespace chirpel
