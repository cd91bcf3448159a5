// The two built-in lines: the loopback plug and the empty connector, alone and behind a UART.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "lines/loopback_line.h"
#include "support/machine_times.h"
#include "lines/null_line.h"
#include "emulated/uart.h"
#include "support/test_line.h"

namespace korvalin::pc {
namespace {

struct PlugCase {
  ModemOutputs outputs;
  ModemInputs inputs;
};

TEST(LoopbackLine, ModemOutputsComeBackAsInputs) {
  const PlugCase cases[] = {
      {{}, {}},
      {{.dtr = true}, {.dsr = true, .dcd = true}},
      {{.rts = true}, {.cts = true}},
      {{.dtr = true, .rts = true}, {.cts = true, .dsr = true, .dcd = true}},
      {{.out1 = true, .out2 = true}, {}},
      {{.dtr = true, .rts = true, .out1 = true, .out2 = true}, {.cts = true, .dsr = true, .dcd = true}},
  };
  LoopbackLine line;
  for (const PlugCase& c : cases) {
    line.SetModemOutputs(c.outputs, {});
    EXPECT_EQ(line.Inputs(), c.inputs) << testing::PrintToString(c.outputs);
  }
}

TEST(LoopbackLine, BytesComeBackInOrderFromTheEndOfTheirStopBit) {
  LoopbackLine line;
  pc::MachineTime since;
  EXPECT_FALSE(line.NextReceived(since));
  line.Transmit('a', AtNs(100), AtNs(200));
  line.Transmit('b', AtNs(200), AtNs(300));
  ASSERT_TRUE(line.NextReceived(since));
  EXPECT_EQ(since.ns, 200u);
  EXPECT_EQ(line.Queued(), 2u) << "a look takes nothing";
  test::TakingReceiver one(1);
  line.Deliver(one);
  EXPECT_EQ(one.bytes, "a");
  EXPECT_EQ(one.stamps, std::vector<uint64_t>{200});
  ASSERT_TRUE(line.NextReceived(since));
  EXPECT_EQ(since.ns, 300u);
  test::TakingReceiver rest;
  line.Deliver(rest);
  EXPECT_EQ(rest.bytes, "b");
  EXPECT_EQ(rest.stamps, std::vector<uint64_t>{300});
  EXPECT_FALSE(line.NextReceived(since));
  line.Deliver(rest);  // delivering from an empty plug is harmless
  EXPECT_EQ(line.Queued(), 0u);
}

TEST(LoopbackLine, QueueIsBoundedAndCountsWhatItDrops) {
  LoopbackLine line;
  for (size_t i = 0; i < LoopbackLine::kMaxQueued + 5; ++i) line.Transmit(static_cast<uint8_t>(i), AtNs(i), AtNs(i + 1));
  EXPECT_EQ(line.Queued(), LoopbackLine::kMaxQueued);
  EXPECT_EQ(line.Dropped(), 5u);
  test::TakingReceiver first(1);
  line.Deliver(first);
  EXPECT_EQ(first.bytes, std::string(1, '\0')) << "the oldest bytes are kept";
}

// The plug behind a real UART: what the program sends is what it reads back, at the line's rate,
// and RTS/DTR show up as CTS/DSR/DCD with their deltas.
TEST(LoopbackLine, BehindTheUart) {
  LoopbackLine line;
  Uart uart(line);
  uint64_t now = 0;
  uart.Write(Uart::kLcr, Uart::kLcrDlab, AtNs(now));
  uart.Write(Uart::kDll, 12, AtNs(now));
  uart.Write(Uart::kLcr, 0x1A, AtNs(now));
  uart.Write(Uart::kMcr, 0x03, AtNs(now));
  EXPECT_EQ(uart.Read(Uart::kMsr, AtNs(now)), 0xBB);
  uart.Write(Uart::kMcr, 0x01, AtNs(now));
  EXPECT_EQ(uart.Read(Uart::kMsr, AtNs(now)), 0xA1);

  const uint64_t c = Uart::CharacterNs(12, 0x1A);
  const std::vector<uint8_t> sent = {'H', 'i', 0x00, 0xFF};
  for (const uint8_t b : sent) {
    while ((uart.Read(Uart::kLsr, AtNs(now)) & Uart::kLsrThre) == 0) now += 1000;
    uart.Write(Uart::kRbrThr, b, AtNs(now));
  }
  std::vector<uint8_t> got;
  std::vector<uint64_t> arrivals;
  while (got.size() < sent.size() && now < 100 * c) {
    now += 1000;
    const uint8_t lsr = uart.Read(Uart::kLsr, AtNs(now));
    EXPECT_EQ(lsr & Uart::kLsrOe, 0);
    if ((lsr & Uart::kLsrDr) != 0) {
      got.push_back(uart.Read(Uart::kRbrThr, AtNs(now)));
      arrivals.push_back(now);
    }
  }
  EXPECT_EQ(got, sent);
  // Sent back to back from time 0: byte i is on the wire until (i + 1) character times.
  for (size_t i = 0; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i], (i + 1) * c) << i;
}

// What a receiver makes of the line held at space from the start of a character: each bit is
// sampled in its middle, the start bit first; a break once the stop bit is sampled at space.
TEST(LoopbackLine, SpaceReadAsTheReceiverSamplesIt) {
  struct Case {
    uint8_t lcr;
    double bits;  // how long the line is held at space, in bit times
    std::optional<SpaceCharacter> got;
  };
  constexpr LineConditions kParity{.parityError = true};
  constexpr LineConditions kBreak{.breakReceived = true};
  const Case cases[] = {
      {0x03, 0.4, std::nullopt},          // 8N1: no start bit seen
      {0x03, 0.6, SpaceCharacter{0xFF, {}}},
      {0x03, 1.6, SpaceCharacter{0xFE, {}}},
      {0x03, 4.6, SpaceCharacter{0xF0, {}}},
      {0x03, 8.6, SpaceCharacter{0x00, {}}},  // all data bits at space, the stop bit at mark
      {0x03, 9.6, SpaceCharacter{0x00, kBreak}},
      {0x03, 400.0, SpaceCharacter{0x00, kBreak}},
      {0x1A, 3.6, SpaceCharacter{0x78, kParity}},  // 7E1: four ones want a 0 parity bit
      {0x1A, 7.6, SpaceCharacter{0x00, kParity}},
      {0x1A, 8.6, SpaceCharacter{0x00, {}}},
      {0x1A, 9.6, SpaceCharacter{0x00, kBreak}},
      {0x0B, 4.6, SpaceCharacter{0xF0, {}}},     // 8O1: four ones want a 1
      {0x0B, 8.6, SpaceCharacter{0x00, {}}},
      {0x0B, 9.6, SpaceCharacter{0x00, kParity}},
      {0x2A, 2.6, SpaceCharacter{0x7C, {}}},     // 7M1: the parity bit is always 1
      {0x2A, 8.6, SpaceCharacter{0x00, kParity}},
      {0x3A, 2.6, SpaceCharacter{0x7C, kParity}},  // 7S1: always 0
      {0x3A, 8.6, SpaceCharacter{0x00, {}}},
      {0x04, 2.6, SpaceCharacter{0x1C, {}}},     // 5N1.5
      {0x04, 6.6, SpaceCharacter{0x00, kBreak}},
      {0x0F, 10.6, SpaceCharacter{0x00, kBreak}},  // 8O2: the first stop bit counts
  };
  for (const Case& c : cases) {
    const LineFormat format = Uart::DecodeLineFormat(12, c.lcr);
    const auto spaceNs = static_cast<uint64_t>(c.bits * static_cast<double>(format.bitNs));
    EXPECT_EQ(SpaceReceivedAs(spaceNs, format), c.got) << "LCR " << int{c.lcr} << ", " << c.bits << " bits";
  }
}

// The plug behind a UART at 9600 8N1, the program's side played by the test.
class PlugBehindUart : public ::testing::Test {
 protected:
  PlugBehindUart() {
    uart.Write(Uart::kLcr, Uart::kLcrDlab, AtNs(0));
    uart.Write(Uart::kDll, 12, AtNs(0));
    uart.Write(Uart::kLcr, 0x03, AtNs(0));
  }
  void Break(bool on, uint64_t at) { uart.Write(Uart::kLcr, on ? 0x43 : 0x03, AtNs(at)); }
  // Every character that comes in up to `until`, read as soon as it is there, with its LSR.
  struct Got {
    uint8_t byte;
    uint8_t lsr;
    uint64_t at;
  };
  std::vector<Got> ReadUntil(uint64_t from, uint64_t until, uint64_t stepNs = 10'000) {
    std::vector<Got> got;
    for (uint64_t t = from; t <= until; t += stepNs) {
      const uint8_t lsr = uart.Read(Uart::kLsr, AtNs(t));
      if ((lsr & Uart::kLsrDr) != 0) got.push_back({uart.Read(Uart::kRbrThr, AtNs(t)), lsr, t});
    }
    return got;
  }

  LoopbackLine line;
  Uart uart{line};
  const uint64_t c = Uart::CharacterNs(12, 0x03);
  const uint64_t bit = Uart::BitNs(12);
};

TEST_F(PlugBehindUart, ABreakHeldForAQuarterSecondComesBackAsOneBreak) {
  const uint64_t start = 1'000'000;
  Break(true, start);
  std::vector<Got> during = ReadUntil(start, start + 10 * c);
  uart.Write(Uart::kRbrThr, 'x', AtNs(start + 10 * c));  // held at space: never on the wire
  for (const Got& got : ReadUntil(start + 10 * c, start + 250'000'000)) during.push_back(got);
  Break(false, start + 250'000'000);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].byte, 0x00);
  EXPECT_EQ(during[0].lsr & Uart::kLsrErrors, Uart::kLsrBi);
  EXPECT_GE(during[0].at, start + c) << "a break shows once a whole character has been at space";
  EXPECT_LT(during[0].at, start + c + 10'000);

  // After it, the line carries bytes again.
  const uint64_t after = start + 250'000'000 + bit;
  uart.Write(Uart::kRbrThr, 'y', AtNs(after));
  const std::vector<Got> next = ReadUntil(after, after + 3 * c);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].byte, 'y');
  EXPECT_EQ(next[0].lsr & Uart::kLsrErrors, 0);
}

TEST_F(PlugBehindUart, AByteOnItsWayIsLostInTheBreakAndAShortBreakIsACharacter) {
  uart.Write(Uart::kRbrThr, 'A', AtNs(0));
  Break(true, c / 2);
  Break(false, c / 2 + c * 3);
  // Held at space for 4.6 bits: start and three data bits at space, the rest at mark.
  const uint64_t start = 10 * c;
  Break(true, start);
  Break(false, start + bit * 46 / 10);
  const std::vector<Got> got = ReadUntil(0, start + 3 * c);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].byte, 0x00) << "the first break, not the byte it cut short";
  EXPECT_EQ(got[0].lsr & Uart::kLsrErrors, Uart::kLsrBi);
  EXPECT_EQ(got[1].byte, 0xF0);
  EXPECT_EQ(got[1].lsr & Uart::kLsrErrors, 0);
  EXPECT_GE(got[1].at, start + c);
}

TEST(NullLine, NothingArrivesAndSendingStillCompletes) {
  NullLine line;
  Uart uart(line);
  uart.Write(Uart::kMcr, 0x0F, AtNs(0));
  EXPECT_EQ(uart.Read(Uart::kMsr, AtNs(0)), 0x00);
  uart.Write(Uart::kRbrThr, 'q', AtNs(0));
  const uint64_t c = Uart::CharacterNs(12, 0x00);
  EXPECT_EQ(uart.Read(Uart::kLsr, AtNs(c)), Uart::kLsrThre | Uart::kLsrTemt);
  EXPECT_EQ(uart.NextEvent().ns, kMachineNever.ns);
  pc::MachineTime since;
  EXPECT_FALSE(line.NextReceived(since));
}

}  // namespace
}  // namespace korvalin::pc
