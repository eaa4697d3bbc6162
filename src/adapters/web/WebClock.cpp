/*
 * Rounds the browser's two clocks down to whole milliseconds.
 */
#include "adapters/web/WebClock.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cmath>

namespace chirpel {

uint32_t WebClock::tickCount() {
  // Going through 64 bits makes the count wrap to 0 after 2^32 ms, about 49.7 days.
  return uint32_t(uint64_t(std::floor(emscripten_get_now())));
}

int64_t WebClock::unixMilliseconds() {
  return int64_t(std::floor(emscripten_date_now()));
}

}  // namespace chirpel
