// A source of host time: the host's monotonic clock (linux/monotonic_clock.h), the bare-metal
// PC's timer, or a virtual clock for tests.
#pragma once

#include <algorithm>
#include <cstdint>

#include "time/machine_time.h"

namespace korvalin::pc {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual HostTime Now() = 0;
};

// Moves only when told to: waits in tests take no wall time and are deterministic.
class VirtualClock : public Clock {
 public:
  HostTime Now() override { return now_; }
  void AdvanceTo(HostTime t) { now_ = std::max(now_, t); }
  void Advance(uint64_t ns) { now_ = now_ + ns; }

 private:
  HostTime now_;
};

}  // namespace korvalin::pc
