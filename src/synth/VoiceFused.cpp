// The sub-step loop built with FMA and AVX2 enabled; chosen at run time where the processor has
// them.
#include <immintrin.h>

#include "synth/SubSteps.h"

namespace chirpel {

float runFusedSubSteps(int32_t waveType, bool lowPass, VoiceState& state, int subSteps,
                       RandomSource& random) {
  return dispatchSubSteps<true>(waveType, lowPass, state, subSteps, random);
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
        if (!(decided & (1 << lane))) out[k + lane] = float(std::sin(angle[k + lane]));
    }
  }
  for (; k < count; ++k) out[k] = sinAsFloat(angle[k]);
}

}  // namespace chirpel
