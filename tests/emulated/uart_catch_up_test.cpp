// A receiver that was read late, with the line holding bytes back: the bytes that were waiting
// land a fraction of a character apart until the line's own schedule is met again, so the lateness
// is not carried into every later byte, a reader looping on the receiver still finds it empty now
// and then, and the catch-up never exceeds its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "emulated/uart.h"
#include "support/machine_times.h"
#include "support/test_line.h"

namespace korvalin::test {
namespace {

using pc::kMachineNever;
using pc::Uart;

constexpr uint8_t k8N1 = 0x03;

constexpr uint64_t kC = 86'806;  // one character at 115200 bit/s, 8N1

// A stream of `count` bytes a peer queued at time 0, so byte k is due on the line k character
// times later. Byte 0 is read on time, then the reader is busy until lateNs, then it polls LSR as
// often as something can have changed (at least stepNs apart) and reads whatever is there.
// Returns the time of every read.
std::vector<uint64_t> ReadLateThenGreedily(int count, uint64_t lateNs, uint64_t stepNs = 1000) {
  TestLine line;
  Uart uart(line);
  uart.Write(Uart::kLcr, Uart::kLcrDlab, AtNs(0));
  uart.Write(Uart::kDll, 1, AtNs(0));
  uart.Write(Uart::kDlm, 0, AtNs(0));
  uart.Write(Uart::kLcr, k8N1, AtNs(0));
  for (int i = 0; i < count; ++i) line.Queue(static_cast<uint8_t>(i), 0);
  std::vector<uint64_t> reads;
  EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(0)) & Uart::kLsrDr, Uart::kLsrDr);
  EXPECT_EQ(uart.Read(Uart::kRbrThr, AtNs(0)), 0);
  reads.push_back(0);
  uint64_t now = lateNs;
  while (reads.size() < static_cast<size_t>(count)) {
    const uint8_t lsr = uart.Read(Uart::kLsr, AtNs(now));
    EXPECT_EQ(lsr & Uart::kLsrOe, 0) << "the line holds bytes back instead of overrunning";
    if (lsr & Uart::kLsrDr) {
      EXPECT_EQ(uart.Read(Uart::kRbrThr, AtNs(now)), static_cast<uint8_t>(reads.size()));
      reads.push_back(now);
    }
    const uint64_t next = uart.NextEvent().ns;
    if (next == kMachineNever.ns) break;
    now = std::max(now + stepNs, next);
  }
  return reads;
}

TEST(UartCatchUp, LateReaderCatchesUpWithTheLineSchedule) {
  for (const uint64_t late : {kC / 2, 5 * kC + kC / 2, 40 * kC + 7}) {
    SCOPED_TRACE(testing::Message() << "reader busy until " << late << " ns");
    const std::vector<uint64_t> reads = ReadLateThenGreedily(120, late);
    ASSERT_EQ(reads.size(), 120u);
    // Once the bytes that waited are taken, every later byte is read right at its place in the
    // line's schedule: the lateness is not carried on. Each byte that waited gains all but a
    // fraction of a character on the schedule.
    const uint64_t speedup = pc::ReceivePacer::kCatchUpSpeedup;
    const size_t caughtUp = static_cast<size_t>(late * speedup / ((speedup - 1) * kC)) + 3;
    for (size_t k = caughtUp; k < reads.size(); ++k) EXPECT_EQ(reads[k], k * kC) << "byte " << k;
    // The bytes that waited came at the catch-up pace: never at once, and much faster than the line.
    const uint64_t pace = kC / speedup;
    for (size_t k = 2; k < caughtUp && reads[k] < k * kC; ++k) {
      EXPECT_GE(reads[k] - reads[k - 1], pace) << "byte " << k;
      EXPECT_LE(reads[k] - reads[k - 1], pace + 1000) << "byte " << k;
    }
  }
}

TEST(UartCatchUp, CatchUpAfterALongStallIsBounded) {
  // A reader so quick that no further byte falls due during the catch-up, stalled for longer than
  // the bound.
  constexpr uint64_t bound = pc::ReceivePacer::kCatchUpCharacters;
  const std::vector<uint64_t> reads = ReadLateThenGreedily(static_cast<int>(bound) * 2, (bound + 300) * kC, 1);
  ASSERT_EQ(reads.size(), 2 * bound);
  // Faster than the line only while the schedule is caught up: a catch-up of at most the bound,
  // made up at the catch-up pace (each fast byte gains all but a fraction of a character).
  size_t fast = 0;
  for (size_t k = 1; k < reads.size(); ++k) {
    if (reads[k] - reads[k - 1] < kC) ++fast;
  }
  const uint64_t speedup = pc::ReceivePacer::kCatchUpSpeedup;
  EXPECT_GE(fast, bound);
  EXPECT_LE(fast, bound * speedup / (speedup - 1) + 3);
  for (size_t k = fast + 3; k < reads.size(); ++k) {
    EXPECT_EQ(reads[k] - reads[k - 1], kC) << "byte " << k;
  }
}

}  // namespace
}  // namespace korvalin::test
