#pragma once
// Time from the standard library: a steady millisecond count and the system's time of day.

#include "platform/Clock.h"

namespace chirpel {

class SystemClock final : public Clock {
 public:
  uint32_t tickCount() override;
  int64_t unixMilliseconds() override;
};

}  // namespace chirpel
