// The sine behind the voice's exact sample values, the same on every platform the core is built
// for: the desktop's C library and the WebAssembly build's differ in the last place of sin for
// some of the arguments the voice passes it.
#pragma once

namespace chirpel {

// sin(x) correctly rounded to double for -2^20 < x < 2^20, from arithmetic on pairs of doubles
// carrying about 106 bits; the voice calls it only where its quick sine cannot decide a float, so
// it is slow and exact rather than quick. Outside that range (only records beyond the controls'
// ranges reach it) it is the C library's sin.
double accurateSin(double x);

}  // namespace chirpel
