// The bare-metal clock's arithmetic: where in a BIOS tick channel 0's status and count put the
// time, and ticks plus clocks as nanoseconds.
#include "baremetal/timer_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvalin::baremetal {
namespace {

constexpr uint8_t kHigh = TimerClock::kStatusOutputHigh | 0x36;  // status: OUT high, mode 3 as programmed
constexpr uint8_t kLow = 0x36;

TEST(TimerClock, CountAndOutputGiveTheClocksIntoTheTick) {
  // Mode 3, reload 65536: the count runs down by two through each half of the tick, and OUT says
  // which half it is in. A reading that ignored OUT would run back by half a tick.
  struct Case {
    uint8_t status;
    uint16_t count;
    uint32_t clocks;
  };
  const Case cases[] = {
      {kHigh, 0, 0},          // OUT has just risen: the tick itself (0 counts 65536)
      {kHigh, 65534, 1},
      {kHigh, 32768, 16384},
      {kHigh, 2, 32767},      // the last count of the high half
      {kLow, 0, 32768},       // OUT has just fallen
      {kLow, 32768, 49152},
      {kLow, 2, 65535},       // the next clock brings the next tick
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimerClock::ClocksIntoTick(c.status, c.count), c.clocks)
        << "status " << int{c.status} << " count " << c.count;
  }
}

TEST(TimerClock, TicksAndClocksAsNanoseconds) {
  EXPECT_EQ(TimerClock::Nanoseconds(0, 0), 0u);
  EXPECT_EQ(TimerClock::Nanoseconds(0, 1), 838u);               // one input clock: 838.1 ns
  EXPECT_EQ(TimerClock::Nanoseconds(1, 0), 54'925'401u);        // one tick: 65536 clocks
  EXPECT_EQ(TimerClock::Nanoseconds(0, 65535) + 838, TimerClock::Nanoseconds(1, 0));
  // A day of ticks (1573040) without overflow.
  EXPECT_EQ(TimerClock::Nanoseconds(1573040, 0), 86'399'853'031'641u);
  // Rising with every clock across many ticks.
  uint64_t last = 0;
  for (uint64_t ticks = 1'000'000; ticks < 1'000'003; ++ticks) {
    for (uint32_t clocks = 0; clocks < TimerClock::kClocksPerTick; clocks += 997) {
      const uint64_t ns = TimerClock::Nanoseconds(ticks, clocks);
      EXPECT_GT(ns, last);
      last = ns;
    }
  }
}

TEST(TimerClock, NeverRunsBack) {
  TimerClock clock;
  EXPECT_EQ(clock.Reading(100), pc::HostTime{100});
  EXPECT_EQ(clock.Reading(50), pc::HostTime{100});  // a tick taken between the reads
  EXPECT_EQ(clock.Reading(150), pc::HostTime{150});
}

}  // namespace
}  // namespace korvalin::baremetal
