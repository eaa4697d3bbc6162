#pragma once
// The process-wide pseudo-random source. The synthesizer's noise and the sound generators draw from
// one shared instance, so draws are counted and the generator behind them can be swapped for a
// scripted one in tests.

#include <cstdint>

namespace chirpel {

class RandomSource {
 public:
  virtual ~RandomSource() = default;

  virtual void seed(uint32_t seed) = 0;

  // The next 32-bit unsigned draw.
  uint32_t nextDraw() {
    ++drawCount_;
    return draw();
  }

  // A whole number from 0 to n inclusive: floor(d * (n + 1) / 2^32), computed without rounding.
  uint32_t random(uint32_t n) { return uint32_t((uint64_t(nextDraw()) * (uint64_t(n) + 1)) >> 32); }

  // One of 0, 0.0001, ..., 1.
  double unitDraw() { return random(10000) / 10000.0; }
  // unitDraw() * 2 - 1, from a single draw.
  double signedDraw() { return unitDraw() * 2.0 - 1.0; }

  uint64_t drawCount() const { return drawCount_; }

 protected:
  virtual uint32_t draw() = 0;

 private:
  uint64_t drawCount_ = 0;
};

// PCG-XSH-RR 64/32: small, fast and statistically sound; the sequence depends on the seed alone.
class PcgRandom final : public RandomSource {
 public:
  explicit PcgRandom(uint32_t seed = 0) { this->seed(seed); }
  void seed(uint32_t seed) override;

 protected:
  uint32_t draw() override;

 private:
  uint64_t state_ = 0;
};

}  // namespace chirpel
