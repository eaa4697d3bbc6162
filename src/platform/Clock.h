#pragma once
// Time as the application loop needs it: a millisecond tick count and a short sleep.

#include <cstdint>

namespace chirpel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed start, wrapping at 32 bits.
  virtual uint32_t tickCount() = 0;
  virtual void sleepMilliseconds(int milliseconds) = 0;
};

}  // namespace chirpel
