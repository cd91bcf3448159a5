// The two clocks the emulated PC deals in. Host time is the host's monotonic clock (or a test's
// virtual clock); machine time is the emulated PC's own, which the devices and the program see.
// Each has its own type, so a value always says which clock it belongs to; durations are plain
// nanosecond counts.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace korvalin::pc {

inline constexpr uint64_t kNsPerSecond = 1'000'000'000;

// Adding to the far future stays there; taking away never goes before the clock's start.
constexpr uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

struct HostTime {
  uint64_t ns = 0;
  auto operator<=>(const HostTime&) const = default;
  HostTime operator+(uint64_t durationNs) const { return HostTime{SaturatingAdd(ns, durationNs)}; }
  HostTime operator-(uint64_t durationNs) const { return HostTime{ns > durationNs ? ns - durationNs : 0}; }
  HostTime& operator+=(uint64_t durationNs) { return *this = *this + durationNs; }
};

struct MachineTime {
  uint64_t ns = 0;
  auto operator<=>(const MachineTime&) const = default;
  MachineTime operator+(uint64_t durationNs) const { return MachineTime{SaturatingAdd(ns, durationNs)}; }
  MachineTime operator-(uint64_t durationNs) const { return MachineTime{ns > durationNs ? ns - durationNs : 0}; }
  MachineTime& operator+=(uint64_t durationNs) { return *this = *this + durationNs; }
};

// The duration from b to a, 0 when a is not later.
inline uint64_t NsAfter(HostTime a, HostTime b) { return a.ns > b.ns ? a.ns - b.ns : 0; }
inline uint64_t NsAfter(MachineTime a, MachineTime b) { return a.ns > b.ns ? a.ns - b.ns : 0; }

inline constexpr HostTime kHostNever{std::numeric_limits<uint64_t>::max()};
inline constexpr MachineTime kMachineNever{std::numeric_limits<uint64_t>::max()};

}  // namespace korvalin::pc
