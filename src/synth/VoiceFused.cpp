// The sub-step loop built with FMA and AVX2 enabled; chosen at run time where the processor has
// them. x86-64 only (see CHIRPEL_FUSED_VOICE): elsewhere this file is empty.
#include "synth/Voice.h"

#if CHIRPEL_FUSED_VOICE

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "synth/SubSteps.h"

namespace chirpel {

namespace {

// The filter loop runs its recurrences as single-rounding float operations (FMAs and float
// differences), which shortens the loop-carried dependency chains by more than half. Where such an
// operation may round differently from the double formula, the result is checked against it:
// - For most sub-steps the results are recorded, and the checks run four sub-steps at a time, a
//   group or two behind the loop, against the double formulas applied to the recorded values
//   before them. Where all agree, every value is the plain loop's by induction. At a sub-step where
//   one differs (rare: a double rounding that lands on a float midpoint, an inexact float
//   difference, NaN), the plain loop runs that sub-step from the last state known to be right, and
//   the fused loop goes on after it.
// - The last four to seven sub-steps settle each result as they run: a group checked after the
//   loop would load records whose stores are still in flight, and a wide load over narrow stores
//   waits for them to reach the cache.
// - The low-pass's first formula is settled as it runs everywhere (see there).
// The checks are off the dependency chains and fill the cycles those leave idle. Float operations
// that are the plain loop's own (the low-pass output's sum, the phaser's) need no check.

// Takes the exact result unless the fast one already has the same bits. Written out so that the
// compiler cannot merge the two results: the fast value stays in its register, and the exact one
// is copied over it only where the predicted branch is wrong, so it never joins the dependency
// chain. Compared as integers: -0 is not 0, and a NaN equals itself.
inline float settle(float fast, float exact) {
  __m128 same;
  uint32_t mask;
  asm("vpcmpeqd %[exact], %[fast], %[same]\n\t"
      "vmovmskps %[same], %[mask]\n\t"
      "testb $1, %b[mask]\n\t"
      "jnz 1f\n\t"
      "vmovaps %[exact], %[fast]\n"
      "1:"
      : [fast] "+x"(fast), [same] "=&x"(same), [mask] "=&r"(mask)
      : [exact] "x"(exact)
      : "cc");
  return fast;
}

// Sub-step k's results sit at index k + 1, the state before the sample at index 0; pushed[k],
// cutoff[k] and value[k] are what sub-step k pushed the low-pass by, its cutoff and its sum.
struct Records {
  alignas(32) float lpOutput[kMaxSubSteps + 4];
  alignas(32) float lpDelta[kMaxSubSteps + 4];
  alignas(32) float pushed[kMaxSubSteps + 4];
  alignas(32) float cutoff[kMaxSubSteps + 4];
  alignas(32) float hpOutput[kMaxSubSteps + 4];
  alignas(32) float value[kMaxSubSteps + 4];
  alignas(32) float accumulator[kMaxSubSteps + 4];
};

inline __m256d widen(__m128 x) {
  return _mm256_cvtps_pd(x);
}
inline __m128 narrow(__m256d x) {
  return _mm256_cvtpd_ps(x);
}
inline __m128i differs(__m128 a, __m128 b) {
  return _mm_xor_si128(_mm_castps_si128(a), _mm_castps_si128(b));
}

// The constants of a sample's checks, in double.
struct CheckConstants {
  __m256d damping;
  __m256d hpCutoff;
  __m256d envVolume;
  CheckConstants(const VoiceState& s, const SampleInput& in)
      : damping(_mm256_set1_pd(double(s.lpDamping))),
        hpCutoff(_mm256_set1_pd(double(in.hpCutoff))),
        envVolume(_mm256_set1_pd(double(in.envVolume))) {}
};

// Of sub-steps k..k+3, a bit for each whose recorded values are the double formulas'.
template <bool LowPass>
[[gnu::always_inline]] inline int goodLanes(const Records& r, int k, const CheckConstants& c) {
  const __m128 lp0 = _mm_loadu_ps(r.lpOutput + k);
  const __m128 lp1 = _mm_loadu_ps(r.lpOutput + k + 1);
  __m128i bad = _mm_setzero_si128();
  if constexpr (LowPass) {
    const __m256d p = widen(_mm_loadu_ps(r.pushed + k));
    const __m128 deltaExact = narrow(_mm256_sub_pd(p, _mm256_mul_pd(p, c.damping)));
    bad = differs(_mm_loadu_ps(r.lpDelta + k + 1), deltaExact);
  }
  // The high-pass's input as the plain loop has it. The fast loop's own may differ from it and
  // still give the same output; the output is what the next sub-step reads.
  const __m256d raised = widen(narrow(
      _mm256_add_pd(widen(_mm_loadu_ps(r.hpOutput + k)), _mm256_sub_pd(widen(lp1), widen(lp0)))));
  const __m128 hpExact = narrow(_mm256_sub_pd(raised, _mm256_mul_pd(raised, c.hpCutoff)));
  const __m128 accumulatorExact =
      narrow(_mm256_add_pd(widen(_mm_loadu_ps(r.accumulator + k)),
                           _mm256_mul_pd(widen(_mm_loadu_ps(r.value + k)), c.envVolume)));
  bad = _mm_or_si128(bad, differs(_mm_loadu_ps(r.hpOutput + k + 1), hpExact));
  bad = _mm_or_si128(bad, differs(_mm_loadu_ps(r.accumulator + k + 1), accumulatorExact));
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(bad, _mm_setzero_si128())));
}

// Whether one move of the cutoff stands for any number of them: with a slide of exactly 1, or where
// the cutoff already sits where a move leaves it (held at a bound by the slide, the usual end of a
// sweep).
bool steadyCutoff(float cutoff, float slide) {
  return slide == 1.0f ||
         std::bit_cast<uint32_t>(slideCutoff(cutoff, slide)) == std::bit_cast<uint32_t>(cutoff);
}

float cutoffAfter(float cutoff, float slide, int subSteps) {
  if (steadyCutoff(cutoff, slide)) return subSteps > 0 ? slideCutoff(cutoff, slide) : cutoff;
  for (int k = 0; k < subSteps; ++k) cutoff = slideCutoff(cutoff, slide);
  return cutoff;
}

// The filters over subSteps > 0 sub-steps; returns the accumulator.
template <int Wave, bool LowPass>
__attribute__((optimize("no-tree-slp-vectorize"))) float runFusedFilters(VoiceState& s,
                                                                         const SampleInput& in) {
  const int subSteps = in.subSteps;
  const float* const oscillator = in.oscillator;
  const float envVolume = in.envVolume;
  const float damping = s.lpDamping;
  const float cutoffSlide = s.lpCutoffSlide;
  const float hpCutoff = in.hpCutoff;
  const int32_t phaserDelay = in.phaserDelay;
  const int32_t startPos = s.phaserPos;
  float* const phaser = s.phaserBuffer.data();
  const CheckConstants constants(s, in);

  Records r;
  float lpOutput = s.lpOutput;
  float lpDelta = s.lpDelta;
  float lpCutoff = s.lpCutoff;
  float hpOutput = s.hpOutput;
  float accumulator = 0.0f;
  int32_t phaserPos = startPos;
  const float startCutoff = lpCutoff;
  int runStart = 0;          // where the current run began
  float entryCutoff = 0.0f;  // and the low-pass cutoff its first sub-step used, or slides from

  // A delay this long reads slots that this sample writes later; where the plain loop runs a
  // sub-step, it must find them as they were.
  const bool readsAhead = phaserDelay > 1024 - subSteps;
  float saved[kMaxSubSteps];
  if (readsAhead) {
    // One or two runs of the ring; the masked index in a single loop vectorizes into a gather.
    const int first = subSteps < 1024 - startPos ? subSteps : 1024 - startPos;
    std::memcpy(saved, phaser + startPos, sizeof(float) * std::size_t(first));
    std::memcpy(saved + first, phaser, sizeof(float) * std::size_t(subSteps - first));
  }

  // Runs the sub-steps from start on; returns the first found wrong, or subSteps.
  auto run = [&](auto steady, int start) {
    constexpr bool kSteady = decltype(steady)::value;
    if (kSteady && LowPass) lpCutoff = slideCutoff(lpCutoff, cutoffSlide);
    r.lpOutput[start] = lpOutput;
    r.lpDelta[start] = lpDelta;
    r.hpOutput[start] = hpOutput;
    r.accumulator[start] = accumulator;
    runStart = start;
    entryCutoff = lpCutoff;
    auto step = [&](int k, auto settled) __attribute__((always_inline)) {
      constexpr bool kSettled = decltype(settled)::value;
      auto check = [](float fast, float exact) {
        if constexpr (kSettled)
          return settle(fast, exact);
        else
          return fast;
      };
      const float previousLp = lpOutput;
      if constexpr (LowPass) {
        if (!kSteady) lpCutoff = slideCutoff(lpCutoff, cutoffSlide);
        // Settled as it runs everywhere: its float difference is inexact too often (whenever the
        // input and the output differ much in size) for a check afterwards to pay.
        const float pushed = settle(
            std::fmaf(oscillator[k] - lpOutput, lpCutoff, lpDelta),
            float(double(lpDelta) + (double(oscillator[k]) - double(lpOutput)) * double(lpCutoff)));
        lpDelta = check(std::fmaf(-pushed, damping, pushed),
                        kSettled ? float(double(pushed) - double(pushed) * double(damping)) : 0);
        lpOutput = lpOutput + lpDelta;
        if constexpr (!kSettled) {
          r.cutoff[k] = lpCutoff;
          r.pushed[k] = pushed;
          r.lpDelta[k + 1] = lpDelta;
        }
      } else {
        lpOutput = oscillator[k] + 0.0f;
        lpDelta = 0.0f;
      }
      if constexpr (!kSettled) r.lpOutput[k + 1] = lpOutput;
      float raised;
      if constexpr (!LowPass && (Wave == 0 || Wave == 3)) {
        // A square or noise level holds for many sub-steps, where the high-pass input does not
        // move: its chain is then the FMA alone. Where the level moves, the exact form is cheap.
        if (__builtin_expect(lpOutput != previousLp, 0)) {
          asm volatile("");
          raised = float(double(hpOutput) + (double(lpOutput) - double(previousLp)));
        } else {
          raised = hpOutput;
        }
      } else {
        raised =
            check(hpOutput + (lpOutput - previousLp),
                  kSettled ? float(double(hpOutput) + (double(lpOutput) - double(previousLp))) : 0);
      }
      hpOutput = check(std::fmaf(-raised, hpCutoff, raised),
                       kSettled ? float(double(raised) - double(raised) * double(hpCutoff)) : 0);
      phaser[phaserPos] = hpOutput;
      const float value = hpOutput + phaser[(phaserPos - phaserDelay + 1024) & 1023];
      phaserPos = (phaserPos + 1) & 1023;
      accumulator =
          check(std::fmaf(value, envVolume, accumulator),
                kSettled ? float(double(accumulator) + double(value) * double(envVolume)) : 0);
      if constexpr (!kSettled) {
        r.hpOutput[k + 1] = hpOutput;
        r.value[k] = value;
        r.accumulator[k + 1] = accumulator;
      }
    };

    // How far the checks run behind. A group's records are stores still in flight until the loop
    // has run well past them, and a check that loads them waits for them, holding up everything
    // after it; so without the low-pass, whose loop runs fast, they lag by two groups.
    constexpr int kCheckLag = LowPass ? 4 : 8;
    const int count = subSteps - start;
    const int recordedEnd = start + (count >= 8 ? (count & ~3) - 4 : 0);
    int checked = start;  // the sub-steps before this one are checked
    for (int k = start; k < recordedEnd; k += 4) {
      step(k, std::false_type{});
      step(k + 1, std::false_type{});
      step(k + 2, std::false_type{});
      step(k + 3, std::false_type{});
      if (k >= checked + kCheckLag) {
        const int good = goodLanes<LowPass>(r, checked, constants);
        if (__builtin_expect(good != 0xF, 0)) return checked + __builtin_ctz(~good);
        checked += 4;
      }
    }
    for (int k = recordedEnd; k < subSteps; ++k) step(k, std::true_type{});
    for (; checked < recordedEnd; checked += 4) {
      const int good = goodLanes<LowPass>(r, checked, constants);
      if (__builtin_expect(good != 0xF, 0)) return checked + __builtin_ctz(~good);
    }
    return subSteps;
  };

  for (int start = 0; start < subSteps;) {
    const int wrong = steadyCutoff(lpCutoff, cutoffSlide) ? run(std::true_type{}, start)
                                                          : run(std::false_type{}, start);
    if (__builtin_expect(wrong == subSteps, 1)) break;
    // That sub-step the plain way, from the last state known to be right; then on, fused.
    if (readsAhead)
      for (int k = wrong; k < subSteps; ++k) phaser[(startPos + k) & 1023] = saved[k];
    s.lpOutput = r.lpOutput[wrong];
    s.lpDelta = r.lpDelta[wrong];
    s.lpCutoff = LowPass ? (wrong > runStart ? r.cutoff[wrong - 1] : entryCutoff)
                         : cutoffAfter(startCutoff, cutoffSlide, wrong);
    s.hpOutput = r.hpOutput[wrong];
    s.phaserPos = (startPos + wrong) & 1023;
    accumulator = runFilters<false, LowPass>(s, in, wrong, 1, r.accumulator[wrong]);
    lpOutput = s.lpOutput;
    lpDelta = s.lpDelta;
    lpCutoff = s.lpCutoff;
    hpOutput = s.hpOutput;
    phaserPos = s.phaserPos;
    start = wrong + 1;
  }

  s.lpOutput = lpOutput;
  s.lpDelta = lpDelta;
  s.lpCutoff = LowPass ? lpCutoff : cutoffAfter(startCutoff, cutoffSlide, subSteps);
  s.hpOutput = hpOutput;
  s.phaserPos = phaserPos;
  return accumulator;
}

// The oscillator four sub-steps at a time, where the sample stays within one cycle; otherwise the
// scalar loop. The same operations in the same order, so the same bits. May write up to a group of
// four past the end.
template <int Wave>
void runFusedOscillator(VoiceState& s, int subSteps, RandomSource& random, float* oscillator) {
  const int32_t phase = s.phase;
  const int32_t intPeriod = s.intPeriod;
  // No sub-steps (superSample may be negative) leave the phase alone; the scalar loop does that.
  const bool oneCycle = subSteps > 0 && phase >= 0 &&
                        int64_t(phase) + subSteps < int64_t(intPeriod) && intPeriod <= (1 << 24);
  if (Wave == 3 || !oneCycle) {
    runOscillator<Wave, true>(s, subSteps, random, oscillator);
    return;
  }
  const __m256d inversePeriod = _mm256_set1_pd(1.0 / double(intPeriod));
  const __m128 duty = _mm_set1_ps(s.duty);
  alignas(32) double angle[Wave == 2 ? kMaxSubSteps + 4 : 1];
  __m128i next = _mm_add_epi32(_mm_set1_epi32(phase + 1), _mm_setr_epi32(0, 1, 2, 3));
  for (int k = 0; k < subSteps; k += 4) {
    const __m128 fraction = narrow(_mm256_mul_pd(_mm256_cvtepi32_pd(next), inversePeriod));
    next = _mm_add_epi32(next, _mm_set1_epi32(4));
    if constexpr (Wave == 0)
      _mm_storeu_ps(oscillator + k, _mm_blendv_ps(_mm_set1_ps(-0.5f), _mm_set1_ps(0.5f),
                                                  _mm_cmp_ps(fraction, duty, _CMP_LT_OQ)));
    if constexpr (Wave == 1)
      _mm_storeu_ps(oscillator + k,
                    _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(fraction, _mm_set1_ps(2.0f))));
    if constexpr (Wave == 2)
      _mm256_store_pd(angle + k, _mm256_mul_pd(_mm256_mul_pd(widen(fraction), _mm256_set1_pd(2.0)),
                                               _mm256_set1_pd(kSinePi)));
  }
  if constexpr (Wave == 2) {
    sinesAsFloats(angle, oscillator, subSteps);
  }
  s.phase = phase + subSteps;
}

template <int Wave, bool LowPass>
struct FusedOscillator {
  static void run(VoiceState& s, RandomSource& random, SampleInput& in) {
    if constexpr (Wave < 0)
      PlainOscillator<Wave, LowPass>::run(s, random, in);
    else
      runFusedOscillator<Wave>(s, in.subSteps, random, in.oscillator);
  }
};

template <int Wave, bool LowPass>
struct FusedFilters {
  static float run(VoiceState& s, const SampleInput& in) {
    if constexpr (Wave < 0) {
      return PlainFilters<Wave, LowPass>::run(s, in);
    } else {
      if (in.subSteps <= 0) return averageOf(0.0f, in.subSteps);  // nothing runs
      return averageOf(runFusedFilters<Wave, LowPass>(s, in), in.subSteps);
    }
  }
};

}  // namespace

void runFusedOscillator(int32_t waveType, VoiceState& state, RandomSource& random,
                        SampleInput& in) {
  dispatchWave<FusedOscillator>(waveType, false, state, random, in);
}

float runFusedFilters(int32_t waveType, bool lowPass, VoiceState& state, const SampleInput& in) {
  return dispatchWave<FusedFilters>(waveType, lowPass, state, in);
}

float runFusedSubSteps(int32_t waveType, bool lowPass, VoiceState& state, int subSteps,
                       RandomSource& random) {
  SampleInput in = inputOf(state, subSteps);
  runFusedOscillator(waveType, state, random, in);
  return runFusedFilters(waveType, lowPass, state, in);
}

// The quick sine of four angles at once, both kernels evaluated and the quadrant choosing; the
// same bound then decides each float, and the library settles the rest.
void sinesAsFloats(const double* angle, float* out, int count) {
  const __m256d twoOverPi = _mm256_set1_pd(6.36619772367581382433e-01);
  const __m256d pio2Hi = _mm256_set1_pd(1.57079632673412561417e+00);
  const __m256d pio2Lo = _mm256_set1_pd(6.07710050650619224932e-11);
  const __m256d roundMagic = _mm256_set1_pd(6755399441055744.0);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d limit = _mm256_set1_pd(1048576.0);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i two = _mm256_set1_epi64x(2);
  auto constant = [](double c) { return _mm256_set1_pd(c); };
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d x = _mm256_loadu_pd(angle + k);
    const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(x, twoOverPi), roundMagic);
    const __m256d whole = _mm256_sub_pd(shifted, roundMagic);
    const __m256i quadrant = _mm256_castpd_si256(shifted);  // its low bits are the whole number
    const __m256d r =
        _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(whole, pio2Hi)), _mm256_mul_pd(whole, pio2Lo));
    const __m256d z = _mm256_mul_pd(r, r);

    __m256d s = constant(1.58969099521155010221e-10);
    s = _mm256_fmadd_pd(s, z, constant(-2.50507602534068634195e-08));
    s = _mm256_fmadd_pd(s, z, constant(2.75573137070700676789e-06));
    s = _mm256_fmadd_pd(s, z, constant(-1.98412698298579493134e-04));
    s = _mm256_fmadd_pd(s, z, constant(8.33333333332248946124e-03));
    s = _mm256_fmadd_pd(s, z, constant(-1.66666666666666324348e-01));
    const __m256d sinR = _mm256_fmadd_pd(_mm256_mul_pd(r, z), s, r);

    __m256d c = constant(-1.13596475577881948265e-11);
    c = _mm256_fmadd_pd(c, z, constant(2.08757232129817482790e-09));
    c = _mm256_fmadd_pd(c, z, constant(-2.75573143513906633035e-07));
    c = _mm256_fmadd_pd(c, z, constant(2.48015872894767294178e-05));
    c = _mm256_fmadd_pd(c, z, constant(-1.38888888888741095749e-03));
    c = _mm256_fmadd_pd(c, z, constant(4.16666666666666019037e-02));
    const __m256d cosR =
        _mm256_fmadd_pd(_mm256_mul_pd(z, z), c, _mm256_fnmadd_pd(constant(0.5), z, constant(1.0)));

    const __m256d odd =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(quadrant, one), one));
    const __m256d negative =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(quadrant, two), two));
    const __m256d y =
        _mm256_xor_pd(_mm256_blendv_pd(sinR, cosR, odd), _mm256_and_pd(negative, signBit));

    const __m256d bound = _mm256_add_pd(
        _mm256_mul_pd(_mm256_andnot_pd(signBit, y), constant(0x1p-36)), constant(1e-19));
    const __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(y, bound));
    const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(y, bound));
    const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GE_OQ),
                                          _mm256_cmp_pd(x, limit, _CMP_LT_OQ));
    const int decided = _mm_movemask_ps(_mm_castsi128_ps(
                            _mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high)))) &
                        _mm256_movemask_pd(inRange);
    _mm_storeu_ps(out + k, low);
    if (decided != 0xF) {
      for (int lane = 0; lane < 4; ++lane)
        if (!(decided & (1 << lane))) out[k + lane] = float(accurateSin(angle[k + lane]));
    }
  }
  for (; k < count; ++k) out[k] = sinAsFloat(angle[k]);
}

}  // namespace chirpel

#endif  // CHIRPEL_FUSED_VOICE
