#include "linux/monotonic_clock.h"

#include <ctime>

namespace korvalin::pc {

namespace {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

MonotonicClock::MonotonicClock() : startNs_(MonotonicNs()) {}

HostTime MonotonicClock::Now() { return HostTime{MonotonicNs() - startNs_}; }

}  // namespace korvalin::pc
