// The bare-metal machine's own clock: the BIOS ticks counted by IRQ 0, refined by timer channel 0's
// count within the tick. Channel 0 runs as the BIOS leaves it, a square wave (mode 3) with reload
// 65536: the count steps down by two from 65536 to 2 while OUT is high, then again while OUT is
// low, and IRQ 0 comes as OUT rises. The read-back command latches the count together with the
// status byte, whose top bit says which half the count belongs to.
#pragma once

#include <algorithm>
#include <cstdint>

#include "time/machine_time.h"

namespace korvalin::baremetal {

class TimerClock {
 public:
  static constexpr uint32_t kInputHz = 1193182;
  static constexpr uint32_t kClocksPerTick = 65536;
  static constexpr uint16_t kChannel0 = 0x40;
  static constexpr uint16_t kControl = 0x43;
  // Read-back command: latch count and status of channel 0 (bits 5 and 4 low select both).
  static constexpr uint8_t kReadBackChannel0 = 0xC2;
  static constexpr uint8_t kStatusOutputHigh = 0x80;

  // Input clocks since the last tick, from channel 0's status byte and count (0 counts 65536).
  static uint32_t ClocksIntoTick(uint8_t status, uint16_t count);
  // Nanoseconds since the clock's start for whole ticks plus input clocks.
  static uint64_t Nanoseconds(uint64_t ticks, uint32_t clocks);

  // The reading as the clock gives it, as host time (the machine's own clock is the host clock of
  // the user's terminal here): never earlier than one it gave before (a tick that comes between
  // the reads of ticks and count cannot make time run back).
  pc::HostTime Reading(uint64_t sinceStartNs) {
    last_ = std::max(last_, pc::HostTime{sinceStartNs});
    return last_;
  }

 private:
  pc::HostTime last_;
};

}  // namespace korvalin::baremetal
