#pragma once
// A random source that returns chosen draws, so a test can force each branch of a generator and
// see how many draws it took. The helpers turn a wanted result into the raw draw that gives it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "synth/RandomSource.h"

namespace chirpel::test {

// The raw draw for which random(n) returns value.
inline uint32_t pick(uint32_t n, uint32_t value) {
  return uint32_t(((uint64_t(value) << 32) + n) / (uint64_t(n) + 1));
}
inline uint32_t coin(uint32_t side) {
  return pick(1, side);
}
// The raw draw for which unitDraw() returns u, a multiple of 0.0001 in 0..1.
inline uint32_t unit(double u) {
  return pick(10000, uint32_t(std::lround(u * 10000)));
}
// The raw draw for which signedDraw() returns s, a multiple of 0.0002 in -1..1.
inline uint32_t sign(double s) {
  return unit((s + 1) / 2);
}

class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<uint32_t> script) : script_(std::move(script)) {}

  void seed(uint32_t seed) override { seeds.push_back(seed); }
  bool exhausted() const { return next_ == script_.size(); }

  std::vector<uint32_t> seeds;

 protected:
  uint32_t draw() override {
    if (next_ == script_.size()) {
      ADD_FAILURE() << "drew past the end of the script of " << script_.size();
      return 0;
    }
    return script_[next_++];
  }

 private:
  std::vector<uint32_t> script_;
  std::size_t next_ = 0;
};

}  // namespace chirpel::test
