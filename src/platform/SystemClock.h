#pragma once
// Time from the standard library: a steady millisecond count and a plain sleep.

#include "platform/Clock.h"

namespace chirpel {

class SystemClock final : public Clock {
 public:
  uint32_t tickCount() override;
  void sleepMilliseconds(int milliseconds) override;
};

}  // namespace chirpel
