#pragma once
// Time from the standard library: a steady millisecond count, the system's time of day and a
// plain sleep.

#include "platform/Clock.h"

namespace chirpel {

class SystemClock final : public Clock {
 public:
  uint32_t tickCount() override;
  int64_t unixMilliseconds() override;
  void sleepMilliseconds(int milliseconds) override;
};

}  // namespace chirpel
