#include "baremetal/timer_clock.h"

namespace korvalin::baremetal {

uint32_t TimerClock::ClocksIntoTick(uint8_t status, uint16_t count) {
  const uint32_t value = count == 0 ? kClocksPerTick : count;
  const uint32_t intoHalf = (kClocksPerTick - value) / 2;
  return (status & kStatusOutputHigh) != 0 ? intoHalf : kClocksPerTick / 2 + intoHalf;
}

uint64_t TimerClock::Nanoseconds(uint64_t ticks, uint32_t clocks) {
  constexpr uint64_t kNsPerSecond = 1'000'000'000;
  const uint64_t total = ticks * kClocksPerTick + clocks;
  return total / kInputHz * kNsPerSecond + total % kInputHz * kNsPerSecond / kInputHz;
}

}  // namespace korvalin::baremetal
