// The two built-in lines: the loopback plug and the empty connector, alone and behind a UART.
#include <gtest/gtest.h>

#include <cstdint>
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
