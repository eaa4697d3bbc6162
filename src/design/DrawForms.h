#pragma once
// Arithmetic shared by the sound generators. Draws arrive as doubles, so a float constant in a
// formula is widened and the whole formula is evaluated in double; the explicit float(...) on
// each store marks the one rounding. A field read back into a formula must be widened by hand
// where it would otherwise meet only floats.

#include <cmath>

namespace chirpel::design {

// x to the power k, taken on the float value of x and rounded to float before any further use.
inline float power(double x, int k) {
  return float(std::pow(double(float(x)), double(k)));
}

}  // namespace chirpel::design
