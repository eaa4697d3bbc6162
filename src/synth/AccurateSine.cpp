#include "synth/AccurateSine.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace chirpel {
namespace {

// A value as an unevaluated sum hi + lo with |lo| at most half an ulp of hi. Only additions and
// products, which round the same under every IEEE double implementation: no fused multiply-add
// (the build forbids contraction) and no library call.
struct Pair {
  double hi;
  double lo;
};

constexpr Pair twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

constexpr Pair quickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Veltkamp's split into two halves of 26 bits, whose products are exact.
constexpr Pair split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

constexpr Pair twoProduct(double a, double b) {
  const double p = a * b;
  const Pair x = split(a);
  const Pair y = split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr Pair add(Pair a, Pair b) {
  Pair s = twoSum(a.hi, b.hi);
  const Pair t = twoSum(a.lo, b.lo);
  s = quickTwoSum(s.hi, s.lo + t.hi);
  return quickTwoSum(s.hi, s.lo + t.lo);
}

constexpr Pair multiply(Pair a, Pair b) {
  const Pair p = twoProduct(a.hi, b.hi);
  return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr Pair divide(Pair a, double b) {
  const double q1 = a.hi / b;
  const Pair p = twoProduct(q1, b);
  const Pair s = twoSum(a.hi, -p.hi);
  const double q2 = (s.hi + (s.lo - p.lo + a.lo)) / b;
  return quickTwoSum(q1, q2);
}

// The Taylor coefficients (-1)^n / (2n + 1)! of sin and (-1)^n / (2n)! of cos: enough terms that
// the first left out is below 2^-112 of the sum for |r| <= pi/4 and a little beyond.
constexpr int kTerms = 17;
struct Coefficients {
  std::array<Pair, kTerms> sine{};
  std::array<Pair, kTerms> cosine{};
};
constexpr Coefficients makeCoefficients() {
  Coefficients c;
  Pair inverse{1.0, 0.0};  // 1 / m!
  for (int m = 0; m < 2 * kTerms; ++m) {
    if (m > 0) inverse = divide(inverse, double(m));
    const int n = m / 2;
    const Pair signedInverse = n % 2 ? Pair{-inverse.hi, -inverse.lo} : inverse;
    if (m % 2) {
      c.sine[n] = signedInverse;
    } else {
      c.cosine[n] = signedInverse;
    }
  }
  return c;
}
constexpr Coefficients kCoefficients = makeCoefficients();

Pair series(const std::array<Pair, kTerms>& c, Pair z) {
  Pair sum = c[kTerms - 1];
  for (int n = kTerms - 2; n >= 0; --n) sum = add(multiply(sum, z), c[n]);
  return sum;
}

// pi/2 in four parts, the first three of 33 bits, so that k times each is exact for k < 2^20.
constexpr double kPio2Part1 = 0x1.921fb544p+0;
constexpr double kPio2Part2 = 0x1.0b4611a6p-34;
constexpr double kPio2Part3 = 0x1.3198a2ep-69;
constexpr double kPio2Part4 = 0x1.b839a252049c1p-104;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

}  // namespace

double accurateSin(double x) {
  // sin is odd, and so is every correctly rounded value of it.
  if (x < 0.0 && x > -1048576.0) return -accurateSin(-x);
  if (!(x >= 0.0 && x < 1048576.0)) return std::sin(x);
  // x - k pi/2 to about 150 bits: the first difference is exact (the two are within a factor of
  // two of each other, or k is 0), and so is every product k * part.
  const double k = std::nearbyint(x * kTwoOverPi);
  Pair r{x - k * kPio2Part1, 0.0};
  r = add(r, {-(k * kPio2Part2), 0.0});
  r = add(r, {-(k * kPio2Part3), 0.0});
  const Pair tail = twoProduct(k, kPio2Part4);
  r = add(r, {-tail.hi, -tail.lo});
  const Pair z = multiply(r, r);
  const int quadrant = int(int64_t(k) & 3);
  Pair y =
      quadrant & 1 ? series(kCoefficients.cosine, z) : multiply(r, series(kCoefficients.sine, z));
  if (quadrant >= 2) y = {-y.hi, -y.lo};
  return y.hi + y.lo;
}

}  // namespace chirpel
