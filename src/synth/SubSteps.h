#pragma once
// The voice's inner loop: superSample + 1 sub-steps of oscillator, low-pass, high-pass and phaser,
// weighted by the envelope and averaged.
//
// The oscillator and the plain filter loop, which evaluates every formula in double and rounds once
// on store. The build for processors with FMA (VoiceFused.cpp) shares the oscillator and falls back
// on the plain loop. Included by exactly two translation units; everything here has internal
// linkage so that the one built for FMA never leaks into the other.

#include <bit>
#include <cmath>
#include <cstdint>

#include "synth/AccurateSine.h"
#include "synth/Voice.h"

namespace chirpel {
namespace {

constexpr double kSinePi = double(3.1415927f);

// sin(x) for 0 <= x < 2^20, as a double within a few units in the last place. Cody-Waite
// reduction by pi/2 and the classic minimax kernels on [-pi/4, pi/4].
inline double quickSin(double x) {
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  constexpr double kPio2Hi = 1.57079632673412561417e+00;  // first 33 bits of pi/2
  constexpr double kPio2Lo = 6.07710050650619224932e-11;  // pi/2 - kPio2Hi
  constexpr double kRoundMagic = 6755399441055744.0;      // 1.5 * 2^52
  const double k = (x * kTwoOverPi + kRoundMagic) - kRoundMagic;
  const int quadrant = int(int64_t(k) & 3);
  const double r = (x - k * kPio2Hi) - k * kPio2Lo;
  const double z = r * r;
  if (quadrant & 1) {
    const double c =
        z * (4.16666666666666019037e-02 +
             z * (-1.38888888888741095749e-03 +
                  z * (2.48015872894767294178e-05 +
                       z * (-2.75573143513906633035e-07 +
                            z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    const double cosR = 1.0 - 0.5 * z + z * c;
    return quadrant == 1 ? cosR : -cosR;
  }
  const double s =
      -1.66666666666666324348e-01 +
      z * (8.33333333332248946124e-03 +
           z * (-1.98412698298579493134e-04 +
                z * (2.75573137070700676789e-06 +
                     z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10))));
  const double sinR = r + r * z * s;
  return quadrant == 0 ? sinR : -sinR;
}

// How far quickSin may stray from the true sine (and so from accurateSin).
inline double quickSinBound(double y) {
  return std::fabs(y) * 0x1p-36 + 1e-19;
}

// float(accurateSin(x)), bit for bit. The quick value decides whenever everything within its
// error bound rounds to the same float; rounding is monotonic, so the accurate value, inside that
// bound, rounds to it too.
inline float sinAsFloat(double x) {
  if (x >= 0.0 && x < 1048576.0) {
    const double y = quickSin(x);
    const double e = quickSinBound(y);
    const float low = float(y - e);
    const float high = float(y + e);
    if (std::bit_cast<uint32_t>(low) == std::bit_cast<uint32_t>(high)) return low;
  }
  return float(accurateSin(x));
}

// float(period * (1 + sin(angle) * depth)) for depth > 0, bit for bit, by the same argument: the
// expression grows with sin(angle) when period and depth are positive. quickSine is quickSin of
// the angle, worked out ahead of time by the caller.
inline float vibratoPeriodOf(double period, float angle, float depth, double quickSine) {
  const double a = double(angle);
  const double d = double(depth);
  if (a >= 0.0 && a < 1048576.0 && period > 0.0 && period < 1e300 && d < 1e300) {
    const double e = quickSinBound(quickSine);
    const float low = float(period * (1.0 + (quickSine - e) * d));
    const float high = float(period * (1.0 + (quickSine + e) * d));
    if (std::bit_cast<uint32_t>(low) == std::bit_cast<uint32_t>(high)) return low;
  }
  return float(period * (1.0 + accurateSin(a) * d));
}

struct NoiseCursor {
  // Index into the noise levels, (phase * 32) / intPeriod, kept up to date without a division per
  // sub-step.
  int32_t index = 0;
  int64_t nextEdge = 0;
  void reset(int32_t phase, int32_t intPeriod) {
    index = int32_t(int64_t(phase) * 32 / intPeriod);
    nextEdge = int64_t(index + 1) * intPeriod;
  }
  void advance(int32_t phase, int32_t intPeriod) {
    while (int64_t(phase) * 32 >= nextEdge) {
      ++index;
      nextEdge += intPeriod;
    }
  }
};

// The sines of a sample's angles: four at a time in the fused build, one at a time in the plain.
template <bool Fused>
inline void sinesOf(const double* angle, float* oscillator, int subSteps) {
#if CHIRPEL_FUSED_VOICE
  if constexpr (Fused) {
    if (subSteps > 0) sinesAsFloats(angle, oscillator, subSteps);
    return;
  }
#endif
  for (int k = 0; k < subSteps; ++k) oscillator[k] = sinAsFloat(angle[k]);
}

// The oscillator's value at each sub-step of a sample, advancing the phase (and, for noise,
// refilling the levels at each new cycle). The oscillator depends on the phase alone, so this
// loop's iterations overlap freely and the filter loop that follows is left with its own dependency
// chains. Wave is 0..3, or -1 for any other wave type, whose phase still runs with no other effect.
template <int Wave, bool Fused>
void runOscillator(VoiceState& s, int subSteps, RandomSource& random, float* oscillator) {
  int32_t phase = s.phase;
  const int32_t intPeriod = s.intPeriod;
  if constexpr (Wave < 0) {
    for (int k = 0; k < subSteps; ++k) {
      ++phase;
      if (phase >= intPeriod) phase = phase == intPeriod ? 0 : phase % intPeriod;
    }
  } else {
    const float duty = s.duty;
    const float* const noise = s.noiseBuffer.data();
    // phase * (1 / intPeriod) rounds to the same float as phase / intPeriod while intPeriod is at
    // most 2^24: the double product is within 2^-52 of the quotient, and no such quotient lies that
    // close to a float rounding boundary without being one, which it cannot be either.
    const bool reciprocal = intPeriod <= (1 << 24);
    const double inversePeriod = 1.0 / double(intPeriod);
    [[maybe_unused]] double angle[Wave == 2 ? kMaxSubSteps : 1];
    NoiseCursor cursor;
    if constexpr (Wave == 3) cursor.reset(phase, intPeriod);
    for (int k = 0; k < subSteps; ++k) {
      ++phase;
      if (phase >= intPeriod) {
        phase = phase == intPeriod ? 0 : phase % intPeriod;
        if constexpr (Wave == 3) {
          fillNoise(s.noiseBuffer, random);
          cursor.reset(phase, intPeriod);
        }
      }
      const float fraction = reciprocal ? float(double(phase) * inversePeriod)
                                        : float(double(phase) / double(intPeriod));
      if constexpr (Wave == 0) oscillator[k] = fraction < duty ? 0.5f : -0.5f;
      // Exact as one float operation.
      if constexpr (Wave == 1) oscillator[k] = 1.0f - fraction * 2.0f;
      if constexpr (Wave == 2) angle[k] = double(fraction) * 2.0 * kSinePi;
      if constexpr (Wave == 3) {
        cursor.advance(phase, intPeriod);
        oscillator[k] = noise[cursor.index];
      }
    }
    if constexpr (Wave == 2) sinesOf<Fused>(angle, oscillator, subSteps);
  }
  s.phase = phase;
}

// One sub-step's move of the low-pass cutoff. x * 1 is x for anything but a signalling NaN, which
// the first product quiets, and the clamp is idempotent; so with a slide of exactly 1 (the usual
// case) one move stands for any number of them.
inline float slideCutoff(float cutoff, float slide) {
  cutoff = cutoff * slide;
  if (cutoff < 0.0f) cutoff = 0.0f;
  if (cutoff > 0.1f) cutoff = 0.1f;
  return cutoff;
}

// The high-pass's second formula, float(double(x) - double(x) * double(c)), as one product
// float(double(x) * keep) with keep = 1 - c, one step shorter on the loop's dependency chain. The
// same bits where keep is exact and x finite: the product x * c of two floats is exact in double,
// so both forms round the same real number x * (1 - c) once to double and then to float. Holds
// the exactness of keep and the input bounds that keep x finite (see keepsHighPass).
struct HighPassKeep {
  double keep = 0.0;
  bool exact = false;
  explicit HighPassKeep(float cutoff) {
    const double c = double(cutoff);
    keep = 1.0 - c;
    // 1 - c exactly, by the error of the sum (Knuth's two-sum), and 0 <= c < 1, which keeps the
    // high-pass's output within its input's bounds and makes a zero product come only of a zero x
    // (x - x * c is +0 for any x when c is 1, x * 0 a zero of x's sign).
    const double back = keep - 1.0;
    const double error = (1.0 - (keep - back)) + (-c - back);
    exact = error == 0.0 && c >= 0.0 && c < 1.0;
  }
};

// Whether a sample's high-pass may run as HighPassKeep's product: keep exact, and every input, the
// input before them and the output it starts from well within float's range (no oscillator value
// of waves 0 to 3 leaves -1..1), so that no sum of a sample's sub-steps comes near infinity. A zero
// x is never -0, where the product would keep the sign the formula drops: without the low-pass its
// output is the input + 0, never -0, so no difference of two is -0.
inline bool keepsHighPass(const HighPassKeep& keep, float hpOutput, float lastInput,
                          const float* input, int count) {
  if (!keep.exact || !(std::fabs(hpOutput) < 1e30f) || !(std::fabs(lastInput) < 1e30f))
    return false;
  bool bounded = true;
  for (int k = 0; k < count; ++k) bounded &= std::fabs(input[k]) < 1e30f;
  return bounded;
}

// The filters, phaser and envelope weighting over count sub-steps from first, every formula in
// double and rounded once on store. Starts from the filter state in s and the given accumulator and
// returns the accumulator, not yet averaged. Repeats is for an unknown wave type, which feeds each
// sub-step the previous one's result instead of an oscillator value. Keep is HighPassKeep's form
// of the high-pass, for the caller to choose where keepsHighPass allows it. Held is for inputs that
// hold a level for many sub-steps (square and noise waves without the low-pass), where the
// high-pass's first formula has a short form.
template <bool Repeats, bool LowPass, bool Keep = false, bool Held = false>
float runFilters(VoiceState& s, const SampleInput& in, int first, int count, float accumulator) {
  const float envVolume = in.envVolume;
  const float damping = s.lpDamping;
  const float cutoffSlide = s.lpCutoffSlide;
  const float hpCutoff = in.hpCutoff;
  const int32_t phaserDelay = in.phaserDelay;
  const float* const oscillator = in.oscillator + first;
  float lpOutput = s.lpOutput;
  float lpDelta = s.lpDelta;
  float lpCutoff = s.lpCutoff;
  float hpOutput = s.hpOutput;
  int32_t phaserPos = s.phaserPos;
  float* const phaser = s.phaserBuffer.data();

  [[maybe_unused]] const double hpKeep = 1.0 - double(hpCutoff);
  // Without the low-pass nothing in the loop reads the cutoff.
  const bool steadyCutoff = cutoffSlide == 1.0f;
  float value = 0.0f;
  for (int k = 0; k < count; ++k) {
    if constexpr (!Repeats) value = oscillator[k];

    const float previousLp = lpOutput;
    if (LowPass || !steadyCutoff || k == 0) lpCutoff = slideCutoff(lpCutoff, cutoffSlide);
    if constexpr (LowPass) {
      lpDelta = float(double(lpDelta) + (double(value) - double(lpOutput)) * double(lpCutoff));
      lpDelta = float(double(lpDelta) - double(lpDelta) * double(damping));
    } else {
      lpOutput = value;
      lpDelta = 0.0f;
    }
    lpOutput = lpOutput + lpDelta;

    if constexpr (Held) {
      // Where the input holds its level (the same bits, finite) the difference is +0, and
      // double(x) + 0 rounds back to float as x + 0 does (-0 becoming +0 in both): one float sum
      // on the chain.
      if (std::bit_cast<uint32_t>(lpOutput) == std::bit_cast<uint32_t>(previousLp))
        hpOutput = hpOutput + 0.0f;
      else
        hpOutput = float(double(hpOutput) + (double(lpOutput) - double(previousLp)));
    } else {
      hpOutput = float(double(hpOutput) + (double(lpOutput) - double(previousLp)));
    }
    if constexpr (Keep)
      hpOutput = float(double(hpOutput) * hpKeep);
    else
      hpOutput = float(double(hpOutput) - double(hpOutput) * double(hpCutoff));
    value = hpOutput;

    phaser[phaserPos] = value;
    value = value + phaser[(phaserPos - phaserDelay + 1024) & 1023];
    phaserPos = (phaserPos + 1) & 1023;

    accumulator = float(double(accumulator) + double(value) * double(envVolume));
  }

  s.lpOutput = lpOutput;
  s.lpDelta = lpDelta;
  s.lpCutoff = lpCutoff;
  s.hpOutput = hpOutput;
  s.phaserPos = phaserPos;
  return accumulator;
}

inline float averageOf(float accumulator, int subSteps) {
  return float(double(accumulator) / double(subSteps));
}

// Wave types 0..3 have their own builds; any other is one case.
template <template <int, bool> class Run, typename... Args>
auto dispatchWave(int32_t waveType, bool lowPass, Args&&... args) {
  switch (waveType) {
    case 0:
      return lowPass ? Run<0, true>::run(args...) : Run<0, false>::run(args...);
    case 1:
      return lowPass ? Run<1, true>::run(args...) : Run<1, false>::run(args...);
    case 2:
      return lowPass ? Run<2, true>::run(args...) : Run<2, false>::run(args...);
    case 3:
      return lowPass ? Run<3, true>::run(args...) : Run<3, false>::run(args...);
    default:
      return lowPass ? Run<-1, true>::run(args...) : Run<-1, false>::run(args...);
  }
}

template <int Wave, bool LowPass>
struct PlainOscillator {
  static void run(VoiceState& s, RandomSource& random, SampleInput& in) {
    runOscillator<Wave, false>(s, in.subSteps, random, in.oscillator);
  }
};

template <int Wave, bool LowPass>
struct PlainFilters {
  static float run(VoiceState& s, const SampleInput& in) {
    // Without the low-pass the high-pass takes the oscillator's values, bounded; the shorter
    // high-pass chain is the loop's longest.
    if constexpr (Wave >= 0 && !LowPass) {
      if (keepsHighPass(HighPassKeep(in.hpCutoff), s.hpOutput, s.lpOutput, in.oscillator,
                        in.subSteps))
        return averageOf(runFilters < false, false, true,
                         Wave == 0 || Wave == 3 > (s, in, 0, in.subSteps, 0.0f), in.subSteps);
    }
    return averageOf(runFilters<(Wave < 0), LowPass>(s, in, 0, in.subSteps, 0.0f), in.subSteps);
  }
};

// The oscillator's values for a sample, the plain way.
inline void runPlainOscillator(int32_t waveType, VoiceState& s, RandomSource& random,
                               SampleInput& in) {
  dispatchWave<PlainOscillator>(waveType, false, s, random, in);
}

// The filters over a sample's sub-steps, the plain way; returns the sample.
inline float runPlainFilters(int32_t waveType, bool lowPass, VoiceState& s, const SampleInput& in) {
  return dispatchWave<PlainFilters>(waveType, lowPass, s, in);
}

// The sub-steps of one sample from the state, the plain way; returns the sample.
inline float runPlainSubSteps(int32_t waveType, bool lowPass, VoiceState& s, int subSteps,
                              RandomSource& random) {
  SampleInput in = inputOf(s, subSteps);
  runPlainOscillator(waveType, s, random, in);
  return runPlainFilters(waveType, lowPass, s, in);
}

}  // namespace
}  // namespace chirpel
