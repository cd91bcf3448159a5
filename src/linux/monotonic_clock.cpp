#include "linux/monotonic_clock.h"

#include <cstdint>
#include <ctime>

namespace korvalin::pc {

namespace {

uint64_t ClockNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

HostTime MonotonicNow() {
  static const uint64_t startNs = ClockNs();
  return HostTime{ClockNs() - startNs};
}

}  // namespace korvalin::pc
