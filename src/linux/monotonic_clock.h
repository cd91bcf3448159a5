// The host's monotonic clock as host time, counted from construction.
#pragma once

#include <cstdint>

#include "time/clock.h"

namespace korvalin::pc {

class MonotonicClock final : public Clock {
 public:
  MonotonicClock();
  HostTime Now() override;

 private:
  uint64_t startNs_;
};

}  // namespace korvalin::pc
