#include "mixer/VolumeLaw.h"

#include <algorithm>
#include <cmath>

namespace chirpel {

int volumeAttenuationCentibels(int level) {
  level = std::clamp(level, 1, 100);
  // log10(L) - 2 rather than log10(L / 100.0): the powers of ten then come out exact, and the small
  // allowance keeps an exact hundredth such as -20.00 dB from flooring to -20.01.
  return int(std::floor(2000.0 * (std::log10(double(level)) - 2.0) + 1e-9));
}

float volumeGain(int level) {
  if (level <= 0) return 0.0f;
  return float(std::pow(10.0, volumeAttenuationCentibels(level) / 2000.0));
}

}  // namespace chirpel
