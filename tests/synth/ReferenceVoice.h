// A plain transcription of the voice, kept as the oracle that the production voice, which is
// tuned for speed, must match bit for bit.
#pragma once

#include <cmath>
#include <limits>
#include <optional>

#include "synth/Voice.h"

namespace chirpel::reference {

// Both references are kept, not copied, so the parameters and the random source must outlive the
// voice. Parameters such as punch, freqLimit and waveType are read again for every sample, while
// the rest act through the state that setupVoice derives. setupVoice(false) has to run before the
// first generateSample.
class ReferenceVoice {
 public:
  ReferenceVoice(const SoundParams& params, RandomSource& random)
      : params_(params), random_(random) {}
  void setupVoice(bool restart);
  // Returns one averaged output sample, or nullopt with playing set to 0 once the period passes an
  // active limit or the last envelope stage runs out.
  std::optional<float> generateSample();
  VoiceState& state() { return state_; }

 private:
  void refillNoise();
  const SoundParams& params_;
  RandomSource& random_;
  VoiceState state_;
};

namespace {

// Constants of formulas stored into 32-bit fields are the floats nearest their decimals.
constexpr double k32_0_1 = double(0.1f);
constexpr double k32_0_0001 = double(0.0001f);
constexpr double k32_0_01 = double(0.01f);
constexpr float k32_0_8 = 0.8f;
constexpr double k32_0_0003 = double(0.0003f);
constexpr double k32_0_00005 = double(0.00005f);
constexpr float k32_0_00001 = 0.00001f;
constexpr double k32_pi = double(3.1415927f);

// A power of a field, rounded to a float before it is used further.
double powerAsFloat(float x, int n) {
  // The power is taken in double and then rounded to float. Leaving out that rounding would change
  // low bits in later products and break the bit-for-bit match.
  return double(float(std::pow(double(x), n)));
}

int32_t repeatInterval(float speed) {
  // Gives a count of samples that shrinks as speed grows: 0 gives 20032, 0.5 gives 0.25 * 20000 +
  // 32 = 5032, and 1 gives 32.
  const double rest = 1.0 - double(speed);
  return truncateToInt(std::pow(rest, 2) * 20000.0 + 32.0);
}

}  // namespace

inline void ReferenceVoice::setupVoice(bool restart) {
  const SoundParams& p = params_;
  VoiceState& s = state_;
  // A restart keeps the phase so that the waveform carries on from where it was.
  if (!restart) s.phase = 0;

  // The period is counted in sub-steps, so a larger baseFreq gives a shorter period: 1 gives about
  // 99.9. The 0.001 keeps the division finite at 0, where the period is 100000.
  s.period = 100.0 / (double(p.baseFreq) * double(p.baseFreq) + 0.001);
  s.maxPeriod = 100.0 / (double(p.freqLimit) * double(p.freqLimit) + 0.001);
  // Cubing keeps the sign of the ramp. A ramp of 0.5 gives a factor of 0.99875, which shortens the
  // period and raises the pitch sample by sample.
  s.slide = 1.0 - std::pow(double(p.ramp), 3) * 0.01;
  s.deltaSlide = -std::pow(double(p.dRamp), 3) * 0.000001;
  s.duty = float(0.5 - double(p.squareDuty) * 0.5);
  s.dutySlide = float(-double(p.dutySweep) * k32_0_00005);
  // A positive amount shortens the period, down to a tenth at 1. A negative one lengthens it, up
  // to 11 times at -1. Squaring loses the sign, hence the two branches.
  if (p.arpAmount >= 0.0f)
    s.arpMultiplier = 1.0 - std::pow(double(p.arpAmount), 2) * 0.9;
  else
    s.arpMultiplier = 1.0 + std::pow(double(p.arpAmount), 2) * 10.0;
  s.arpTime = 0;
  s.arpLimit = repeatInterval(p.arpSpeed);
  // A limit of 0 means no jump. The formula alone would give 32 for a speed of 1.
  if (p.arpSpeed == 1.0f) s.arpLimit = 0;

  // A repeat reloads only pitch, duty and arpeggio. Filters, vibrato, envelope, phaser and noise
  // run on, so the envelope still decides when the sound ends.
  if (restart) return;

  s.lpOutput = 0;
  s.lpDelta = 0;
  s.lpCutoff = float(powerAsFloat(p.lpfFreq, 3) * k32_0_1);
  s.lpCutoffSlide = float(1.0 + double(p.lpfRamp) * k32_0_0001);
  s.lpDamping =
      float(5.0 / (1.0 + powerAsFloat(p.lpfResonance, 2) * 20.0) * (k32_0_01 + double(s.lpCutoff)));
  // With no resonance and lpfFreq at 1 the damping is about 5 * 0.11 = 0.55, so the cap matters
  // only for lpfFreq above 1.
  if (s.lpDamping > k32_0_8) s.lpDamping = k32_0_8;
  s.hpOutput = 0;
  s.hpCutoff = float(powerAsFloat(p.hpfFreq, 2) * k32_0_1);
  s.hpCutoffSlide = float(1.0 + double(p.hpfRamp) * k32_0_0003);
  s.vibratoPhase = 0;
  s.vibratoStep = float(powerAsFloat(p.vibratoSpeed, 2) * k32_0_01);
  s.vibratoDepth = float(double(p.vibratoStrength) * 0.5);
  s.envStage = 0;
  s.envTime = 0;
  // Stage lengths are in output samples and grow with the square of the parameter: 0.3 gives 9000
  // and 0.4 gives 16000.
  s.stageLength[0] = truncateToInt(double(p.attack) * double(p.attack) * 100000.0);
  s.stageLength[1] = truncateToInt(double(p.sustain) * double(p.sustain) * 100000.0);
  s.stageLength[2] = truncateToInt(double(p.decay) * double(p.decay) * 100000.0);
  s.phaserShift = float(powerAsFloat(p.phaseOffset, 2) * 1020.0);
  // The square above dropped the sign, so it is put back from the parameter.
  if (p.phaseOffset < 0.0f) s.phaserShift = -s.phaserShift;
  s.phaserShiftSlide = float(powerAsFloat(p.phaseRamp, 2));
  if (p.phaseRamp < 0.0f) s.phaserShiftSlide = -s.phaserShiftSlide;
  s.phaserPos = 0;
  s.phaserBuffer.fill(0.0f);
  // Noise is drawn for every wave type, so the draws taken from the random source here do not
  // depend on waveType.
  refillNoise();
  s.repeatTime = 0;
  s.repeatLimit = repeatInterval(p.repeatSpeed);
  if (p.repeatSpeed == 0.0f) s.repeatLimit = 0;
}

inline void ReferenceVoice::refillNoise() {
  for (float& level : state_.noiseBuffer) level = float(random_.unitDraw() * 2.0 - 1.0);
}

inline std::optional<float> ReferenceVoice::generateSample() {
  const SoundParams& p = params_;
  VoiceState& s = state_;

  ++s.repeatTime;
  // The restart comes before the arpeggio step, so arpTime is reset to 0 and counts to 1 within
  // the same sample.
  if (s.repeatLimit != 0 && s.repeatTime >= s.repeatLimit) {
    s.repeatTime = 0;
    setupVoice(true);
  }

  ++s.arpTime;
  if (s.arpLimit != 0 && s.arpTime >= s.arpLimit) {
    // Clearing the limit makes the jump happen once. A repeat restart sets it again through
    // setupVoice.
    s.arpLimit = 0;
    s.period = s.period * s.arpMultiplier;
  }

  s.slide = s.slide + s.deltaSlide;
  s.period = s.period * s.slide;

  if (s.period > s.maxPeriod) {
    s.period = s.maxPeriod;
    // With freqLimit at 0 the period is held at its maximum and the sound goes on. Above 0,
    // reaching the limit ends the sound.
    if (p.freqLimit > 0.0f) {
      s.playing = 0;
      return std::nullopt;
    }
  }

  s.vibratoPeriod = float(s.period);
  // A depth of 0 or less leaves the plain period and does not advance the vibrato phase.
  if (s.vibratoDepth > 0.0f) {
    s.vibratoPhase = float(double(s.vibratoPhase) + double(s.vibratoStep));
    s.vibratoPeriod =
        float(s.period * (1.0 + std::sin(double(s.vibratoPhase)) * double(s.vibratoDepth)));
  }

  s.intPeriod = truncateToInt(s.vibratoPeriod);
  // The floor of 8 also keeps the divisions and the remainder by intPeriod below away from zero.
  if (s.intPeriod < 8) s.intPeriod = 8;

  s.duty = float(double(s.duty) + double(s.dutySlide));
  if (s.duty < 0.0f) s.duty = 0.0f;
  if (s.duty > 0.5f) s.duty = 0.5f;

  ++s.envTime;
  // The time is raised before the test, so stage 0 plays exactly its length, while a later stage,
  // entered at time 0, plays its length plus one. Lengths 0, 9000 and 16000 give 0 + 9001 + 16001
  // = 25002 samples.
  if (s.envTime > s.stageLength[s.envStage]) {
    s.envTime = 0;
    ++s.envStage;
    if (s.envStage == 3) {
      s.playing = 0;
      return std::nullopt;
    }
  }
  // A stage of length 0 is entered at envTime 0, where 0 / 0 has no value: it plays the level the
  // stage would start at.
  const int32_t length = s.stageLength[s.envStage];
  switch (s.envStage) {
    case 0:
      // No guard is needed for length 0 here: envTime is already 1 at the first sample, which
      // moves the envelope on to stage 1.
      s.envVolume = float(double(s.envTime) / double(length));
      break;
    case 1: {
      const float f = length == 0 ? 1.0f : float(1.0 - double(s.envTime) / double(length));
      // The level falls from 1 + 2 * punch to 1 across the stage, so a punch of 0.5 starts at 2.
      s.envVolume = float(1.0 + double(f) * 2.0 * double(p.punch));
      break;
    }
    default:
      s.envVolume = length == 0 ? 1.0f : float(1.0 - double(s.envTime) / double(length));
      break;
  }

  s.phaserShift = float(double(s.phaserShift) + double(s.phaserShiftSlide));
  {
    // Widening to 64 bits keeps the absolute value defined for the lowest 32-bit integer. The cap
    // at 1023 keeps the delay within the 1024-sample ring.
    const int64_t magnitude = std::abs(int64_t(truncateToInt(s.phaserShift)));
    s.phaserDelay = magnitude > 1023 ? 1023 : int32_t(magnitude);
  }

  if (s.hpCutoffSlide != 0.0f) {
    s.hpCutoff = float(double(s.hpCutoff) * double(s.hpCutoffSlide));
    if (s.hpCutoff < k32_0_00001) s.hpCutoff = k32_0_00001;
    if (s.hpCutoff > 0.1f) s.hpCutoff = 0.1f;
  }

  float accumulator = 0.0f;
  float value = 0.0f;
  const int subSteps = int(p.superSample) + 1;
  for (int k = 0; k < subSteps; ++k) {
    ++s.phase;
    if (s.phase >= s.intPeriod) {
      // The remainder carries the overshoot into the next wave when the period has shrunk: phase
      // 120 in a period of 100 becomes 20.
      s.phase = s.phase % s.intPeriod;
      if (p.waveType == 3) refillNoise();
    }
    const float fraction = float(double(s.phase) / double(s.intPeriod));
    switch (p.waveType) {
      case 0:
        value = fraction < s.duty ? 0.5f : -0.5f;
        break;
      case 1:
        value = float(1.0 - double(fraction) * 2.0);
        break;
      case 2:
        value = float(std::sin(double(fraction) * 2.0 * k32_pi));
        break;
      case 3:
        // The period is split into 32 equal steps, so phase 50 of 100 reads slot 16. The 64-bit
        // product cannot overflow before the division.
        value = s.noiseBuffer[std::size_t(int64_t(s.phase) * 32 / s.intPeriod)];
        break;
      default:
        break;
    }

    // Saved before the low-pass step, because the high-pass below is fed with the change in its
    // output.
    const float previousLp = s.lpOutput;
    s.lpCutoff = float(double(s.lpCutoff) * double(s.lpCutoffSlide));
    if (s.lpCutoff < 0.0f) s.lpCutoff = 0.0f;
    if (s.lpCutoff > 0.1f) s.lpCutoff = 0.1f;
    if (p.lpfFreq != 1.0f) {
      s.lpDelta =
          float(double(s.lpDelta) + (double(value) - double(s.lpOutput)) * double(s.lpCutoff));
      s.lpDelta = float(double(s.lpDelta) - double(s.lpDelta) * double(s.lpDamping));
    } else {
      // An lpfFreq of exactly 1 bypasses the low-pass. Zeroing the delta makes the shared addition
      // below leave the output equal to the input.
      s.lpOutput = value;
      s.lpDelta = 0.0f;
    }
    s.lpOutput = float(double(s.lpOutput) + double(s.lpDelta));

    s.hpOutput = float(double(s.hpOutput) + (double(s.lpOutput) - double(previousLp)));
    s.hpOutput = float(double(s.hpOutput) - double(s.hpOutput) * double(s.hpCutoff));
    value = s.hpOutput;

    // The sample is stored before the delayed one is read, so a delay of 0 adds the sample to
    // itself. Adding 1024 keeps the index from going negative: position 5 with delay 10 reads slot
    // 1019.
    s.phaserBuffer[std::size_t(s.phaserPos)] = value;
    value = float(double(value) +
                  double(s.phaserBuffer[std::size_t((s.phaserPos - s.phaserDelay + 1024) % 1024)]));
    s.phaserPos = (s.phaserPos + 1) % 1024;

    accumulator = float(double(accumulator) + double(value) * double(s.envVolume));
  }

  return float(double(accumulator) / double(subSteps));
}

}  // namespace chirpel::reference
