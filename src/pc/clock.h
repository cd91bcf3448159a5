// Time sources for the emulated PC: the host's monotonic clock, or a virtual clock for tests.
#pragma once

#include <algorithm>
#include <cstdint>

#include "pc/machine_time.h"

namespace korvalin::pc {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual HostTime Now() = 0;
};

class MonotonicClock : public Clock {
 public:
  MonotonicClock();
  HostTime Now() override;  // counted from construction

 private:
  uint64_t startNs_;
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
