/*
 * Exercises the emulated interval timer by reading channel 0 at chosen machine times rather than
 * stepping a clock. A control-port write of 0x00 latches the channel-0 count, and two reads of
 * port 0x40 return its low byte and then its high byte. Count and Reload expose the expected
 * values directly, and AdvanceTo with an output callback reports the channel's level changes. The
 * cases cover the start-up square-wave mode, the latch and byte-order rules, a rate-generator
 * mode, reprogramming the reload, and single-byte access.
 */
#include "emulated/interval_timer.h"
#include "support/machine_times.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvalin::pc {
namespace {

// Nanoseconds in one millisecond, the unit every machine time here uses.
constexpr uint64_t kMs = 1'000'000;

// Clocks of the 1,193,182 Hz input in ns nanoseconds, rounded down.
uint64_t Clocks(uint64_t ns) { return ns * 1'193'182 / 1'000'000'000; }

// The latch and both reads happen at the same instant, so the result is the count at now, low byte
// first.
uint16_t LatchedRead(IntervalTimer& timer, uint64_t now) {
  timer.Write(0x43, 0x00, AtNs(now));
  const uint8_t low = timer.Read(0x40, AtNs(now));
  const uint8_t high = timer.Read(0x40, AtNs(now));
  return static_cast<uint16_t>(high << 8 | low);
}

TEST(IntervalTimerTest, StartsInSquareWaveModeWithFullReload) {
  IntervalTimer timer;
  EXPECT_EQ(timer.Mode(0), 3);
  // A reload of 65536 does not fit in 16 bits, so its latched count reads 0x0000.
  EXPECT_EQ(timer.Reload(0), 65536u);
  EXPECT_EQ(LatchedRead(timer, 0), 0x0000);
}

// In square-wave mode the count drops by two per clock and runs through the reload in half a
// period. After k clocks it therefore reads 65536 - 2 * (k mod 32768). For example, at 1 ms k =
// 1193, giving 63150.
TEST(IntervalTimerTest, CountFollowsMachineTimeTwoPerClock) {
  IntervalTimer timer;
  const std::vector<uint64_t> times = {1 * kMs, 7 * kMs + 123, 20 * kMs, 27 * kMs, 28 * kMs, 1000 * kMs};
  for (uint64_t t : times) {
    const uint64_t k = Clocks(t);
    const auto expected = static_cast<uint16_t>(65536 - 2 * (k % 32768));
    EXPECT_EQ(LatchedRead(timer, t), expected) << t;
  }
}

TEST(IntervalTimerTest, OneMillisecondIsAbout2386Counts) {
  IntervalTimer timer;
  const uint16_t a = LatchedRead(timer, 5 * kMs);
  const uint16_t b = LatchedRead(timer, 6 * kMs);
  const int diff = a - b;
  // 2 counts per clock times 1193.182 clocks per ms is about 2386. The range allows for the
  // rounding down of each reading.
  EXPECT_GE(diff, 2384);
  EXPECT_LE(diff, 2388);
}

TEST(IntervalTimerTest, LatchHoldsUntilBothBytesAreReadAndIgnoresFurtherLatches) {
  IntervalTimer timer;
  const uint64_t t0 = 3 * kMs;
  timer.Write(0x43, 0x00, AtNs(t0));
  const uint16_t atLatch = timer.Count(0, AtNs(t0));
  const uint8_t low = timer.Read(0x40, AtNs(t0 + 1 * kMs));
  // Each read sees the latch, not the live count, even though time has moved on between them.
  timer.Write(0x43, 0x00, AtNs(t0 + 2 * kMs));  // ignored: the first snapshot is still held
  const uint8_t high = timer.Read(0x40, AtNs(t0 + 3 * kMs));
  EXPECT_EQ(static_cast<uint16_t>(high << 8 | low), atLatch);
  // Released: the next latch takes a new snapshot.
  EXPECT_EQ(LatchedRead(timer, t0 + 4 * kMs), timer.Count(0, AtNs(t0 + 4 * kMs)));
  EXPECT_NE(timer.Count(0, AtNs(t0 + 4 * kMs)), atLatch);
}

TEST(IntervalTimerTest, UnlatchedReadsAlternateLowAndHighOfTheLiveCount) {
  IntervalTimer timer;
  const uint64_t t = 2 * kMs;
  const uint16_t count = timer.Count(0, AtNs(t));
  // With no latch held, successive reads alternate between the low and high byte of the count at
  // that moment.
  EXPECT_EQ(timer.Read(0x40, AtNs(t)), count & 0xFF);
  EXPECT_EQ(timer.Read(0x40, AtNs(t)), count >> 8);
  EXPECT_EQ(timer.Read(0x40, AtNs(t)), count & 0xFF);
}

TEST(IntervalTimerTest, SquareWaveReadingsAreAlwaysEvenSoTheirComplementIsOdd) {
  IntervalTimer timer;
  for (uint64_t t = 0; t < 120 * kMs; t += 7919) {
    const uint16_t count = LatchedRead(timer, t);
    ASSERT_EQ(count % 2, 0) << t;
    ASSERT_EQ(static_cast<uint16_t>(~count) % 2, 1) << t;
  }
}

TEST(IntervalTimerTest, CountWrapsTwicePerOutputPeriod) {
  IntervalTimer timer;
  // Half a period (32768 clocks, about 27.46 ms) brings the count back to the reload.
  int wraps = 0;
  // Comparing complements turns the falling count into a rising one, so a drop in the complement
  // marks a wrap. 110 ms divided by 27.46 ms gives four whole wraps.
  uint16_t previous = LatchedRead(timer, 50'000);
  for (uint64_t t = 150'000; t <= 110 * kMs; t += 100'000) {
    const uint16_t count = LatchedRead(timer, t);
    if (static_cast<uint16_t>(~count) < static_cast<uint16_t>(~previous)) ++wraps;
    previous = count;
  }
  EXPECT_EQ(wraps, 4);  // 110 ms / 27.46 ms
}

TEST(IntervalTimerTest, OutputRisesOncePerPeriodAndCatchesUpLazily) {
  IntervalTimer timer;
  std::vector<bool> levels;
  timer.SetOutput([&](bool level) { levels.push_back(level); });
  // 65536 clocks divided by 1,193,182 Hz gives about 54.925 ms. The output drops at half of that,
  // near 27.46 ms.
  const uint64_t periodNs = 54'925'000;  // 65536 clocks, about 54.93 ms
  timer.AdvanceTo(AtNs(10 * kMs));
  EXPECT_TRUE(levels.empty()) << "first half: high, as it started";
  timer.AdvanceTo(AtNs(40 * kMs));
  EXPECT_EQ(levels, std::vector<bool>({false}));
  levels.clear();
  timer.AdvanceTo(AtNs(periodNs + 5 * kMs));
  EXPECT_EQ(levels, std::vector<bool>({true}));
  levels.clear();
  // Many periods at once give one edge, ending at the level of the moment.
  timer.AdvanceTo(AtNs(10 * periodNs + 40 * kMs));
  EXPECT_EQ(levels, std::vector<bool>({false, true, false}));
}

TEST(IntervalTimerTest, RateGeneratorModeCountsByOne) {
  IntervalTimer timer;
  // Mode 2 decrements by one per clock, so readings equal 65536 - clocks mod 65536. Unlike mode 3,
  // readings of both parities appear.
  timer.Write(0x43, 0x34, AtNs(0));  // channel 0, low/high, mode 2
  timer.Write(0x40, 0x00, AtNs(0));
  timer.Write(0x40, 0x00, AtNs(0));
  EXPECT_EQ(timer.Mode(0), 2);
  bool sawOdd = false;
  bool sawEven = false;
  for (uint64_t t = 1000; t < 50'000; t += 1000) {
    const uint16_t count = LatchedRead(timer, t);
    EXPECT_EQ(count, static_cast<uint16_t>(65536 - Clocks(t) % 65536)) << t;
    (count % 2 ? sawOdd : sawEven) = true;
  }
  EXPECT_TRUE(sawOdd);
  EXPECT_TRUE(sawEven);
}

TEST(IntervalTimerTest, NewReloadRestartsTheCount) {
  IntervalTimer timer;
  timer.Write(0x43, 0x36, AtNs(5 * kMs));
  timer.Write(0x40, 0xE8, AtNs(5 * kMs));  // 1000
  timer.Write(0x40, 0x03, AtNs(5 * kMs));
  EXPECT_EQ(timer.Reload(0), 1000u);
  EXPECT_EQ(LatchedRead(timer, 5 * kMs), 1000);
  const uint64_t k = Clocks(100'000);  // 119 clocks
  // The count restarts at 1000 at the write and falls by two per clock. At 100 µs k = 119, so it
  // reads 1000 - 238 = 762.
  EXPECT_EQ(LatchedRead(timer, 5 * kMs + 100'000), 1000 - 2 * (k % 500));
}

TEST(IntervalTimerTest, LowByteOnlyAccessReadsOneByte) {
  IntervalTimer timer;
  // In this access mode a latch gives back one byte and is then released.
  timer.Write(0x43, 0x16, AtNs(0));  // channel 0, low byte only, mode 3
  timer.Write(0x40, 100, AtNs(0));
  timer.Write(0x43, 0x00, AtNs(0));
  EXPECT_EQ(timer.Read(0x40, AtNs(0)), 100);
  // The latch is released after the one byte: a live read follows.
  EXPECT_EQ(timer.Read(0x40, AtNs(1000)), timer.Count(0, AtNs(1000)) & 0xFF);
}

}  // namespace
}  // namespace korvalin::pc
