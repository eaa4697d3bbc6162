#pragma once
// Time as the application needs it: a millisecond tick count and the time of day. The loop's
// waits belong to the toolkit, which wakes for events as well as for time.

#include <cstdint>

namespace chirpel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed start, wrapping at 32 bits.
  virtual uint32_t tickCount() = 0;
  // Milliseconds since 1970-01-01 UTC: when an edit was made.
  virtual int64_t unixMilliseconds() = 0;
};

}  // namespace chirpel
