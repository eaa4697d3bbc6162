#include "design/Randomize.h"

#include "design/DrawForms.h"

namespace chirpel {

using design::power;

void randomizeSound(SoundParams& params, RandomSource& random, uint32_t seed,
                    const TickSource& tickCount) {
  random.seed(seed == 0 ? tickCount() : seed);
  drawRandomSound(params, random);
}

// The draws are taken strictly in this order; each u() or s() is one draw.
void drawRandomSound(SoundParams& p, RandomSource& random) {
  auto u = [&random] { return random.unitDraw(); };
  auto s = [&random] { return random.signedDraw(); };

  p.waveType = int32_t(random.random(3));
  p.baseFreq = power(s(), 2);
  if (random.random(1) == 1) p.baseFreq = float(double(power(s(), 3)) + 0.5f);
  p.freqLimit = 0.0f;
  p.ramp = power(s(), 5);
  // Keep high sounds from sliding up out of hearing and low ones from sliding down into silence.
  if (p.baseFreq > 0.7f && p.ramp > 0.2f) p.ramp = -p.ramp;
  if (p.baseFreq < 0.2f && p.ramp < -0.05f) p.ramp = -p.ramp;
  p.dRamp = power(s(), 3);
  p.squareDuty = float(s());
  p.dutySweep = power(s(), 3);
  p.vibratoStrength = power(s(), 3);
  p.vibratoSpeed = float(s());
  p.vibratoDelay = float(s());
  p.attack = power(s(), 3);
  p.sustain = power(s(), 2);
  p.decay = float(s());
  p.punch = power(0.8f * u(), 2);
  // An envelope this short would be barely audible: lengthen sustain and decay.
  if (double(p.attack) + p.sustain + p.decay < 0.2f) {
    p.sustain = float(p.sustain + (0.2f + 0.3f * u()));
    p.decay = float(p.decay + (0.2f + 0.3f * u()));
  }
  p.lpfResonance = float(s());
  p.lpfFreq = float(1.0f - double(power(u(), 3)));
  p.lpfRamp = power(s(), 3);
  // A nearly closed low-pass filter that closes further would silence the sound.
  if (p.lpfFreq < 0.1f && p.lpfRamp < -0.05f) p.lpfRamp = -p.lpfRamp;
  p.hpfFreq = power(u(), 5);
  p.hpfRamp = power(s(), 5);
  p.phaseOffset = power(s(), 3);
  p.phaseRamp = power(s(), 3);
  p.repeatSpeed = float(s());
  p.arpSpeed = float(s());
  p.arpAmount = float(s());
  p.superSample = int8_t(random.random(14) + 2);
}

}  // namespace chirpel
