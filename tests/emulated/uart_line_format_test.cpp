// The line format the UART hands its line, decoded from the divisor latch and the LCR: every LCR
// value a 16550 accepts, and the rate and bit time of a divisor.
#include <gtest/gtest.h>

#include <cstdint>

#include "emulated/uart.h"

namespace korvalin::test {
namespace {

using pc::LineFormat;
using pc::Uart;
using P = pc::Parity;
using S = pc::StopBits;

// One row of the LCR table: what bits 5..0 of the LCR should decode to, and the resulting
// character time.
struct FrameCase {
  uint8_t lcr;  // bits 5..0
  uint8_t dataBits;
  P parity;
  S stopBits;
  // Counted as start bit + data bits + parity bit + stop bits, times 104'167 ns. Example: 5 data
  // bits, no parity, 1 stop bit gives 7 bits, about 729'167 ns.
  uint64_t characterNs;  // at 9600 bit/s; 1.5 stop bits count as 2
};

// Bits 5..0 of the LCR in one table; the break bit and DLAB, in every combination on top of each,
// change nothing else.
TEST(UartLineFormat, EveryLineControlValue) {
  // Row i has LCR value i. Bits 1..0 give 5 + n data bits. Bit 2 gives 1.5 stop bits with 5 data
  // bits and 2 otherwise. Bit 3 turns parity on. Bit 4 then picks Even over Odd, and bit 5 makes
  // it Mark (bit 4 clear) or Space (bit 4 set). With bit 3 clear, bits 4 and 5 leave parity None.
  const FrameCase frames[64] = {
      {0x00, 5, P::None, S::One, 729'167}, {0x01, 6, P::None, S::One, 833'333},
      {0x02, 7, P::None, S::One, 937'500}, {0x03, 8, P::None, S::One, 1'041'667},
      {0x04, 5, P::None, S::OneAndHalf, 833'333}, {0x05, 6, P::None, S::Two, 937'500},
      {0x06, 7, P::None, S::Two, 1'041'667}, {0x07, 8, P::None, S::Two, 1'145'833},
      {0x08, 5, P::Odd, S::One, 833'333}, {0x09, 6, P::Odd, S::One, 937'500},
      {0x0A, 7, P::Odd, S::One, 1'041'667}, {0x0B, 8, P::Odd, S::One, 1'145'833},
      {0x0C, 5, P::Odd, S::OneAndHalf, 937'500}, {0x0D, 6, P::Odd, S::Two, 1'041'667},
      {0x0E, 7, P::Odd, S::Two, 1'145'833}, {0x0F, 8, P::Odd, S::Two, 1'250'000},
      {0x10, 5, P::None, S::One, 729'167}, {0x11, 6, P::None, S::One, 833'333},
      {0x12, 7, P::None, S::One, 937'500}, {0x13, 8, P::None, S::One, 1'041'667},
      {0x14, 5, P::None, S::OneAndHalf, 833'333}, {0x15, 6, P::None, S::Two, 937'500},
      {0x16, 7, P::None, S::Two, 1'041'667}, {0x17, 8, P::None, S::Two, 1'145'833},
      {0x18, 5, P::Even, S::One, 833'333}, {0x19, 6, P::Even, S::One, 937'500},
      {0x1A, 7, P::Even, S::One, 1'041'667}, {0x1B, 8, P::Even, S::One, 1'145'833},
      {0x1C, 5, P::Even, S::OneAndHalf, 937'500}, {0x1D, 6, P::Even, S::Two, 1'041'667},
      {0x1E, 7, P::Even, S::Two, 1'145'833}, {0x1F, 8, P::Even, S::Two, 1'250'000},
      {0x20, 5, P::None, S::One, 729'167}, {0x21, 6, P::None, S::One, 833'333},
      {0x22, 7, P::None, S::One, 937'500}, {0x23, 8, P::None, S::One, 1'041'667},
      {0x24, 5, P::None, S::OneAndHalf, 833'333}, {0x25, 6, P::None, S::Two, 937'500},
      {0x26, 7, P::None, S::Two, 1'041'667}, {0x27, 8, P::None, S::Two, 1'145'833},
      {0x28, 5, P::Mark, S::One, 833'333}, {0x29, 6, P::Mark, S::One, 937'500},
      {0x2A, 7, P::Mark, S::One, 1'041'667}, {0x2B, 8, P::Mark, S::One, 1'145'833},
      {0x2C, 5, P::Mark, S::OneAndHalf, 937'500}, {0x2D, 6, P::Mark, S::Two, 1'041'667},
      {0x2E, 7, P::Mark, S::Two, 1'145'833}, {0x2F, 8, P::Mark, S::Two, 1'250'000},
      {0x30, 5, P::None, S::One, 729'167}, {0x31, 6, P::None, S::One, 833'333},
      {0x32, 7, P::None, S::One, 937'500}, {0x33, 8, P::None, S::One, 1'041'667},
      {0x34, 5, P::None, S::OneAndHalf, 833'333}, {0x35, 6, P::None, S::Two, 937'500},
      {0x36, 7, P::None, S::Two, 1'041'667}, {0x37, 8, P::None, S::Two, 1'145'833},
      {0x38, 5, P::Space, S::One, 833'333}, {0x39, 6, P::Space, S::One, 937'500},
      {0x3A, 7, P::Space, S::One, 1'041'667}, {0x3B, 8, P::Space, S::One, 1'145'833},
      {0x3C, 5, P::Space, S::OneAndHalf, 937'500}, {0x3D, 6, P::Space, S::Two, 1'041'667},
      {0x3E, 7, P::Space, S::Two, 1'145'833}, {0x3F, 8, P::Space, S::Two, 1'250'000},
  };
  // Covers all 256 values, so bits 6 (break) and 7 (DLAB) are tried over every frame.
  for (unsigned lcr = 0; lcr < 256; ++lcr) {
    const FrameCase& f = frames[lcr & 0x3F];
    // Stops at once if a row was misplaced, since row lookup relies on the index matching the
    // value.
    ASSERT_EQ(f.lcr, lcr & 0x3F) << "table out of order";
    // Divisor 12 gives 115200 / 12 = 9600 bit/s for every row.
    const LineFormat format = Uart::DecodeLineFormat(12, static_cast<uint8_t>(lcr));
    SCOPED_TRACE(testing::Message() << "LCR " << std::hex << lcr);
    EXPECT_EQ(format.rate, 9600u);
    EXPECT_EQ(format.dataBits, f.dataBits);
    EXPECT_EQ(format.parity, f.parity);
    EXPECT_EQ(format.stopBits, f.stopBits);
    EXPECT_EQ(format.breakOn, (lcr & 0x40) != 0);
    // The bit time depends only on the divisor: 1e9 / 9600 rounded is 104'167 ns, whatever the
    // frame.
    EXPECT_EQ(format.bitNs, 104'167u);
    EXPECT_EQ(format.characterNs, f.characterNs);
  }
}

// A divisor with its expected whole rate and its bit time in nanoseconds.
struct RateCase {
  uint16_t divisor;
  uint32_t rate;
  uint64_t bitNs;
};

TEST(UartLineFormat, RateOfTheDivisor) {
  // The rate is truncated: 115200 / 65536 is about 1.76, which gives 1. The bit time is rounded
  // from the divisor itself: 65535 * 1e9 / 115200 is 568'880'208.3, which gives 568'880'208. So
  // divisors 0 and 65535 share rate 1 but not bit time.
  const RateCase cases[] = {
      {1, 115200, 8'681},   {2, 57600, 17'361},    {3, 38400, 26'042},  {4, 28800, 34'722},
      {6, 19200, 52'083},   {8, 14400, 69'444},    {12, 9600, 104'167}, {24, 4800, 208'333},
      {48, 2400, 416'667},  {96, 1200, 833'333},   {7, 16457, 60'764},  // the rate is whole, the bit exact
      {0, 1, 568'888'889},  {65535, 1, 568'880'208},  // a divisor of 0 counts as 65536
  };
  for (const RateCase& c : cases) {
    // The frame is held at 8N1 (LCR 0x03), so only the divisor varies.
    const LineFormat format = Uart::DecodeLineFormat(c.divisor, 0x03);
    EXPECT_EQ(format.rate, c.rate) << c.divisor;
    EXPECT_EQ(format.bitNs, c.bitNs) << c.divisor;
  }
}

}  // namespace
}  // namespace korvalin::test
