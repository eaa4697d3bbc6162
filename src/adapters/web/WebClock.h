#pragma once
// Time in the page: the browser's monotonic clock and its time of day.

#include "platform/Clock.h"

namespace chirpel {

class WebClock final : public Clock {
 public:
  uint32_t tickCount() override;
  int64_t unixMilliseconds() override;
};

}  // namespace chirpel
