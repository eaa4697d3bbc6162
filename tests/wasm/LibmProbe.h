// Forced into the voice's sources for libm_calls (LibmCalls.cpp) alone: every sine and power the
// voice takes goes through a recorder, so that the desktop's and the WebAssembly build's values can
// be compared call by call. The recorders stand in under the functions' own names, so a power
// with a constant exponent is still folded as the compiler folds it in the voice itself.
#pragma once

#include <cmath>

namespace std {
void chirpelRecordSin(double x, double y);
void chirpelRecordPow(double x, double e, double y);
inline double chirpelProbeSin(double x) {
  const double y = ::sin(x);
  chirpelRecordSin(x, y);
  return y;
}
inline double chirpelProbePow(double x, double e) {
  const double y = ::pow(x, e);
  chirpelRecordPow(x, e, y);
  return y;
}
}  // namespace std

namespace chirpel {
double chirpelProbeAccurateSin(double x);
}  // namespace chirpel

#define sin chirpelProbeSin
#define pow chirpelProbePow
#define accurateSin chirpelProbeAccurateSin
