#pragma once
// Time as the application loop needs it: a millisecond tick count, the time of day and a short
// sleep.

#include <cstdint>

namespace chirpel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed start, wrapping at 32 bits.
  virtual uint32_t tickCount() = 0;
  // Milliseconds since 1970-01-01 UTC: when an edit was made.
  virtual int64_t unixMilliseconds() = 0;
  virtual void sleepMilliseconds(int milliseconds) = 0;
};

}  // namespace chirpel
