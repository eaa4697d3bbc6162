/*
 * Builds a sound for each preset family and finds a family by name. Each generator resets the
 * record first, then overwrites selected fields with scaled draws from the caller's random source.
 * Branches take different numbers of draws, so adding, removing or moving one changes every later
 * value for the same seed. The lookup returns an entry of kPresets, whose function pointer leads
 * to the generator.
 */
#include "design/Presets.h"

#include <algorithm>

namespace chirpel {

// Within each preset the draws are taken strictly in the order written; a draw inside a condition
// is taken only when the condition is reached. Each u() is one draw.
namespace {

// Holds the source by reference, so draws advance the caller's sequence. random(n) yields 0 to n
// inclusive, which is why coin passes 1 and oneInThree passes 2.
struct Draws {
  RandomSource& random;
  double u() { return random.unitDraw(); }
  bool coin() { return random.random(1) == 1; }
  // True one time in three.
  bool oneInThree() { return random.random(2) == 0; }
};

}  // namespace

void presetCoin(SoundParams& p, RandomSource& random) {
  Draws d{random};
  resetParams(p);
  p.baseFreq = float(0.4f + 0.5f * d.u());
  p.attack = 0.0f;
  p.sustain = float(0.1f * d.u());
  p.decay = float(0.1f + 0.4f * d.u());
  p.punch = float(0.3f + 0.3f * d.u());
  if (d.coin()) {
    p.arpSpeed = float(0.5f + 0.2f * d.u());
    p.arpAmount = float(0.2f + 0.4f * d.u());
  }
}

void presetLaser(SoundParams& p, RandomSource& random) {
  Draws d{random};
  resetParams(p);
  p.waveType = int32_t(random.random(2));
  // Sine lasers are rarer: half of them become square or saw.
  if (p.waveType == 2 && d.coin()) p.waveType = int32_t(random.random(1));
  p.baseFreq = float(0.5f + 0.5f * d.u());
  // The limit lies 0.2 to 0.8 below the start, but not under 0.2: a start of 0.9 with a draw of
  // 0.5 gives 0.4, while 0.5 with the same draw gives 0 and is raised to 0.2.
  p.freqLimit = float((double(p.baseFreq) - 0.6f * d.u()) - 0.2f);
  if (p.freqLimit < 0.2f) p.freqLimit = 0.2f;
  p.ramp = float(-0.15f - 0.2f * d.u());
  if (d.oneInThree()) {
    // One in three slides faster from a lower start, down to a floor that is not raised.
    p.baseFreq = float(0.3f + 0.6f * d.u());
    p.freqLimit = float(0.1f * d.u());
    p.ramp = float(-0.35f - 0.3f * d.u());
  }
  // A narrow range of duties sweeps upward, a higher one downward.
  if (d.coin()) {
    p.squareDuty = float(0.5f * d.u());
    p.dutySweep = float(0.2f * d.u());
  } else {
    p.squareDuty = float(0.4f + 0.5f * d.u());
    p.dutySweep = float(-0.7f * d.u());
  }
  p.attack = 0.0f;
  p.sustain = float(0.1f + 0.2f * d.u());
  p.decay = float(0.4f * d.u());
  if (d.coin()) p.punch = float(0.3f * d.u());
  if (d.oneInThree()) {
    p.phaseOffset = float(0.2f * d.u());
    p.phaseRamp = float(-0.2f * d.u());
  }
  if (d.coin()) p.hpfFreq = float(0.3f * d.u());
}

void presetExplosion(SoundParams& p, RandomSource& random) {
  Draws d{random};
  resetParams(p);
  p.waveType = 3;
  if (d.coin()) {
    p.baseFreq = float(0.1f + 0.4f * d.u());
    p.ramp = float(-0.1f + 0.4f * d.u());
  } else {
    p.baseFreq = float(0.2f + 0.7f * d.u());
    p.ramp = float(-0.2f - 0.2f * d.u());
  }
  // Squaring favours low starts: 0.1 to 0.5 becomes 0.01 to 0.25, and 0.2 to 0.9 becomes 0.04 to
  // 0.81.
  p.baseFreq = float(double(p.baseFreq) * double(p.baseFreq));
  // One time in five the slide is dropped, after its draw has been spent.
  if (random.random(4) == 0) p.ramp = 0.0f;
  if (d.oneInThree()) p.repeatSpeed = float(0.3f + 0.5f * d.u());
  p.attack = 0.0f;
  p.sustain = float(0.1f + 0.3f * d.u());
  p.decay = float(0.5f * d.u());
  if (!d.coin()) {
    p.phaseOffset = float(-0.3f + 0.9f * d.u());
    p.phaseRamp = float(-0.3f * d.u());
  }
  p.punch = float(0.2f + 0.6f * d.u());
  if (d.coin()) {
    p.vibratoStrength = float(0.7f * d.u());
    p.vibratoSpeed = float(0.6f * d.u());
  }
  if (d.oneInThree()) {
    p.arpSpeed = float(0.6f + 0.3f * d.u());
    // Runs from 0.8 down to -0.8, so the change may go either way.
    p.arpAmount = float(0.8f - 1.6f * d.u());
  }
}

void presetPowerup(SoundParams& p, RandomSource& random) {
  Draws d{random};
  resetParams(p);
  // On a failed coin the wave type keeps its reset value and one extra draw sets the duty.
  if (d.coin())
    p.waveType = 1;
  else
    p.squareDuty = float(0.6f * d.u());
  if (d.coin()) {
    p.baseFreq = float(0.2f + 0.3f * d.u());
    p.ramp = float(0.1f + 0.4f * d.u());
    p.repeatSpeed = float(0.4f + 0.4f * d.u());
  } else {
    p.baseFreq = float(0.2f + 0.3f * d.u());
    p.ramp = float(0.05f + 0.2f * d.u());
  }
  if (d.coin()) {
    p.vibratoStrength = float(0.7f * d.u());
    p.vibratoSpeed = float(0.6f * d.u());
  }
  p.attack = 0.0f;
  p.sustain = float(0.4f * d.u());
  p.decay = float(0.1f + 0.4f * d.u());
}

void presetHit(SoundParams& p, RandomSource& random) {
  Draws d{random};
  resetParams(p);
  p.waveType = int32_t(random.random(2));
  // Must precede the duty test and leaves only type 0 taking that draw.
  if (p.waveType == 2) p.waveType = 3;  // noise instead of sine
  if (p.waveType == 0) p.squareDuty = float(0.6f * d.u());
  p.baseFreq = float(0.2f + 0.6f * d.u());
  p.ramp = float(-0.3f - 0.4f * d.u());
  p.attack = 0.0f;
  p.sustain = float(0.1f * d.u());
  p.decay = float(0.1f + 0.2f * d.u());
  if (d.coin()) p.hpfFreq = float(0.3f * d.u());
}

void presetJump(SoundParams& p, RandomSource& random) {
  Draws d{random};
  resetParams(p);
  p.waveType = 0;
  p.squareDuty = float(0.6f * d.u());
  p.baseFreq = float(0.3f + 0.3f * d.u());
  p.ramp = float(0.1f + 0.2f * d.u());
  p.attack = 0.0f;
  p.sustain = float(0.1f + 0.3f * d.u());
  p.decay = float(0.1f + 0.2f * d.u());
  if (d.coin()) p.hpfFreq = float(0.3f * d.u());
  // Without this coin the low-pass field keeps its default; with it, the value falls between 1.0
  // and 0.4.
  if (d.coin()) p.lpfFreq = float(1.0f - 0.6f * d.u());
}

void presetBlip(SoundParams& p, RandomSource& random) {
  Draws d{random};
  resetParams(p);
  p.waveType = int32_t(random.random(1));
  if (p.waveType == 0) p.squareDuty = float(0.6f * d.u());
  p.baseFreq = float(0.2f + 0.4f * d.u());
  p.attack = 0.0f;
  p.sustain = float(0.1f + 0.1f * d.u());
  p.decay = float(0.2f * d.u());
  p.hpfFreq = 0.1f;
}

const Preset* findPreset(std::string_view word) {
  // Folds ASCII letters only, whatever the locale. Just the caller's word is folded, so names in
  // kPresets must stay lower case.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  auto found = std::find_if(kPresets.begin(), kPresets.end(), [&](const Preset& preset) {
    // With both ends given, std::equal also requires equal lengths, so "coins" does not match
    // "coin".
    return std::equal(preset.name.begin(), preset.name.end(), word.begin(), word.end(),
                      [&](char a, char b) { return a == lower(b); });
  });
  // The pointer refers into the constant table, so it stays valid and the caller must not free it.
  return found == kPresets.end() ? nullptr : &*found;
}

}  // namespace chirpel
