// The host's monotonic clock as host time, counted from the process's first reading of it: the one
// clock of the Linux host, for its loop and timers as for the stamps and flushes of its logs.
#pragma once

#include "time/clock.h"

namespace korvalin::pc {

// CLOCK_MONOTONIC as host time.
HostTime MonotonicNow();

class MonotonicClock final : public Clock {
 public:
  HostTime Now() override { return MonotonicNow(); }
};

}  // namespace korvalin::pc
