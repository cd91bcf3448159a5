// Time sources for the emulated PC: the host's monotonic clock, or a virtual clock for tests.
#pragma once

#include <cstdint>

namespace korvalin::pc {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowNs() = 0;
};

class MonotonicClock : public Clock {
 public:
  MonotonicClock();
  uint64_t NowNs() override;  // nanoseconds since construction

 private:
  uint64_t startNs_;
};

// Moves only when told to: waits in tests take no wall time and are deterministic.
class VirtualClock : public Clock {
 public:
  uint64_t NowNs() override { return nowNs_; }
  void AdvanceTo(uint64_t ns) {
    if (ns > nowNs_) nowNs_ = ns;
  }
  void Advance(uint64_t ns) { nowNs_ += ns; }

 private:
  uint64_t nowNs_ = 0;
};

}  // namespace korvalin::pc
