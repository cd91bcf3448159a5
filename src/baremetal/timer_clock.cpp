/*
 * Converts channel 0's latched status and count into input clocks since the last tick, and ticks
 * plus clocks into nanoseconds.
 */
#include "baremetal/timer_clock.h"

#include "time/machine_time.h"

namespace korvalin::baremetal {

uint32_t TimerClock::ClocksIntoTick(uint8_t status, uint16_t count) {
  const uint32_t value = count == 0 ? kClocksPerTick : count;
  const uint32_t intoHalf = (kClocksPerTick - value) / 2;
  return (status & kStatusOutputHigh) != 0 ? intoHalf : kClocksPerTick / 2 + intoHalf;
}

uint64_t TimerClock::Nanoseconds(uint64_t ticks, uint32_t clocks) {
  const uint64_t total = ticks * kClocksPerTick + clocks;
  // Whole seconds and the remainder are scaled apart, so that multiplying by a billion stays
  // within 64 bits.
  return total / kInputHz * pc::kNsPerSecond + total % kInputHz * pc::kNsPerSecond / kInputHz;
}

}  // namespace korvalin::baremetal
