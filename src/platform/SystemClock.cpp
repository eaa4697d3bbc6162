/*
 * Ticks come from the steady clock and dates from the system clock, so setting the computer's time
 * shifts only the dates.
 */
#include "platform/SystemClock.h"

#include <chrono>

namespace chirpel {

uint32_t SystemClock::tickCount() {
  const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
  // Wraps at 32 bits like any millisecond tick counter.
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

int64_t SystemClock::unixMilliseconds() {
  // This clock counts from 1970-01-01 UTC, so no offset is added.
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

}  // namespace chirpel
