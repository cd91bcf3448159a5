// The UART's registers as a program sees them: reset values, divisor latch, masks, the interrupt
// identification and its clearing rules, modem status, loop mode and the interrupt output.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulated/uart.h"
#include "support/machine_times.h"
#include "support/test_line.h"
#include "uart_fixture.h"

namespace korvalin::test {
namespace {

using pc::Uart;

constexpr uint8_t k8N1 = 0x03;
constexpr uint8_t kThreTemt = Uart::kLsrThre | Uart::kLsrTemt;

struct RegisterValue {
  const char* name;
  bool dlab;
  uint8_t offset;
  uint8_t expected;
};

TEST_F(UartFixture, ResetValues) {
  const RegisterValue cases[] = {
      {"IER", false, Uart::kIer, 0x00}, {"IIR", false, Uart::kIirFcr, 0x01},
      {"LCR", false, Uart::kLcr, 0x00}, {"MCR", false, Uart::kMcr, 0x00},
      {"LSR", false, Uart::kLsr, 0x60}, {"MSR", false, Uart::kMsr, 0x00},
      {"DLL", true, Uart::kDll, 12},    {"DLM", true, Uart::kDlm, 0},
  };
  for (const RegisterValue& c : cases) {
    Wr(Uart::kLcr, c.dlab ? Uart::kLcrDlab : 0x00);
    EXPECT_EQ(Rd(c.offset), c.expected) << c.name;
  }
  EXPECT_FALSE(uart.InterruptOutput());
  EXPECT_TRUE(edges.empty());
}

TEST(UartReset, ModemStatusFollowsTheInputsWithoutDeltas) {
  TestLine line;
  line.inputs = InputsOfMsr(0xB0);
  Uart uart(line);
  EXPECT_EQ(uart.Read(Uart::kMsr, AtNs(0)), 0xB0);
}

TEST_F(UartFixture, DivisorLatchSitsBehindDlab) {
  Program(0x1234, 0x03);
  EXPECT_EQ(uart.Divisor(), 0x1234);
  // With DLAB clear, offsets 0 and 1 are RBR/THR and IER, not the latch.
  Wr(Uart::kIer, 0x05);
  Wr(Uart::kRbrThr, 0x41);
  EXPECT_EQ(uart.Divisor(), 0x1234);
  EXPECT_EQ(Rd(Uart::kIer), 0x05);
  Wr(Uart::kLcr, 0x83);
  EXPECT_EQ(Rd(Uart::kDll), 0x34);
  EXPECT_EQ(Rd(Uart::kDlm), 0x12);
  EXPECT_EQ(Rd(Uart::kLcr), 0x83);
  // Latch reads have no receiver side effects and the IER is untouched.
  Wr(Uart::kLcr, 0x03);
  EXPECT_EQ(Rd(Uart::kIer), 0x05);
}

TEST_F(UartFixture, UnusedBitsReadZero) {
  Wr(Uart::kIer, 0xFF);
  EXPECT_EQ(Rd(Uart::kIer), 0x0F);
  Wr(Uart::kMcr, 0xEF);  // everything but LOOP
  EXPECT_EQ(Rd(Uart::kMcr), 0x0F);
}

TEST_F(UartFixture, ScratchRegisterKeepsItsValue) {
  for (const int v : {0x00, 0x5A, 0xA5, 0xFF}) {
    Wr(Uart::kScr, static_cast<uint8_t>(v));
    EXPECT_EQ(Rd(Uart::kScr), v);
  }
}

TEST_F(UartFixture, WritesToLsrAndMsrChangeNothing) {
  Wr(Uart::kLsr, 0x1F);
  Wr(Uart::kMsr, 0x0F);
  EXPECT_EQ(Lsr(), 0x60);
  EXPECT_EQ(Rd(Uart::kMsr), 0x00);
}

// ---- Format handed to the line -------------------------------------------------------------

struct FormatCase {
  const char* name;
  std::vector<std::pair<uint8_t, uint8_t>> writes;  // offset, value
  std::vector<std::pair<uint16_t, uint8_t>> expected;  // divisor, LCR of each format the line gets
};

TEST_F(UartFixture, FormatGoesToTheLineOnlyOnceTheDivisorIsComplete) {
  const FormatCase cases[] = {
      {"divisor then frame",
       {{3, 0x80}, {0, 0x60}, {1, 0x00}, {3, 0x1A}},
       {{0x60, 0x1A}}},
      {"latch writes alone are not applied", {{3, 0x80}, {0, 0x02}, {1, 0x01}}, {}},
      {"same frame again without DLAB is not repeated",
       {{3, 0x80}, {0, 0x0C}, {1, 0x00}, {3, 0x03}, {3, 0x03}},
       {{0x0C, 0x03}}},
      {"new frame without DLAB is applied",
       {{3, 0x80}, {0, 0x0C}, {1, 0x00}, {3, 0x03}, {3, 0x1A}},
       {{0x0C, 0x03}, {0x0C, 0x1A}}},
      {"DLAB set and cleared again re-applies the same values",
       {{3, 0x80}, {0, 0x0C}, {3, 0x03}, {3, 0x80}, {3, 0x03}},
       {{0x0C, 0x03}, {0x0C, 0x03}}},
      {"first LCR write without DLAB uses the reset divisor", {{3, 0x03}}, {{12, 0x03}}},
  };
  for (const FormatCase& c : cases) {
    TestLine l;
    Uart u(l);
    for (const auto& [offset, value] : c.writes) u.Write(offset, value, AtNs(0));
    std::vector<pc::LineFormat> expected;
    for (const auto& [divisor, lcr] : c.expected) expected.push_back(Uart::DecodeLineFormat(divisor, lcr));
    EXPECT_EQ(l.formats, expected) << c.name;
  }
}

TEST_F(UartFixture, EveryMcrWriteReachesTheLine) {
  Wr(Uart::kMcr, 0x03);
  Wr(Uart::kMcr, 0x03);
  Wr(Uart::kMcr, 0x0D);
  const pc::ModemOutputs both{.dtr = true, .rts = true};
  const pc::ModemOutputs dtrAndOuts{.dtr = true, .out1 = true, .out2 = true};
  EXPECT_EQ(line.modemOutputs, (std::vector<pc::ModemOutputs>{both, both, dtrAndOuts}));
}

// ---- Activity -----------------------------------------------------------------------------------

// What the machine tells a busy program from an idle one by: a byte landing in an empty receiver,
// a byte read, a byte written to send; not status polls, not an empty read, not the divisor latch.
TEST_F(UartFixture, GenerationCountsWhatAProgramReactsTo) {
  Program(1, k8N1);
  Wr(Uart::kIirFcr, Uart::kFcrEnable);
  const uint64_t c = Uart::CharacterNs(1, k8N1);
  auto changes = [&, last = uart.Generation()]() mutable {
    const uint64_t since = uart.Generation() - last;
    last = uart.Generation();
    return since;
  };
  Lsr();
  Iir();
  Rd(Uart::kMsr);
  Rd(Uart::kRbrThr);
  EXPECT_EQ(changes(), 0u) << "polls and a read of an empty receiver";
  line.Queue("ab", now);
  At(now + 2 * c);
  ASSERT_EQ(uart.ReceiverCount(), 2u);
  EXPECT_EQ(changes(), 1u) << "only the first byte finds the receiver empty";
  Rd(Uart::kRbrThr);
  Rd(Uart::kRbrThr);
  EXPECT_EQ(changes(), 2u) << "each byte read";
  Wr(Uart::kRbrThr, 'x');
  EXPECT_EQ(changes(), 1u) << "a byte to send";
  Wr(Uart::kLcr, Uart::kLcrDlab);
  Wr(Uart::kDll, 2);
  Rd(Uart::kDll);
  Wr(Uart::kLcr, k8N1);
  EXPECT_EQ(changes(), 0u) << "the divisor latch at the same offset";
}

// ---- Line conditions ------------------------------------------------------------------------------

struct ConditionCase {
  const char* what;
  pc::LineConditions conditions;
  uint8_t lsr;
};

// What the line noticed about a character shows in LSR with it, raises the line-status interrupt,
// and is cleared by reading LSR.
TEST_F(UartFixture, ConditionsOfAReceivedCharacterShowInLsr) {
  const ConditionCase cases[] = {
      {"parity error", {.parityError = true}, Uart::kLsrPe},
      {"framing error", {.framingError = true}, Uart::kLsrFe},
      {"break", {.breakReceived = true, .framingError = true}, Uart::kLsrBi | Uart::kLsrFe},
  };
  Program(1, k8N1);
  Wr(Uart::kIer, Uart::kIerLineStatus);
  const uint64_t c = Uart::CharacterNs(1, k8N1);
  for (const ConditionCase& k : cases) {
    SCOPED_TRACE(k.what);
    line.Queue(0x00, now + c, k.conditions);
    At(now + c);
    EXPECT_EQ(Iir(), Uart::kIirLineStatus);
    EXPECT_EQ(Lsr(), Uart::kLsrDr | k.lsr | kThreTemt);
    EXPECT_EQ(Lsr(), Uart::kLsrDr | kThreTemt) << "reading LSR clears them";
    EXPECT_EQ(Iir(), Uart::kIirNone);
    EXPECT_EQ(Rd(Uart::kRbrThr), 0x00);
  }
}

// With the FIFO on, a character's errors show once it reaches the top, and LSR bit 7 tells of an
// error anywhere in the FIFO.
TEST_F(UartFixture, FifoShowsACharactersErrorsWhenItReachesTheTop) {
  Program(1, k8N1);
  Wr(Uart::kIirFcr, Uart::kFcrEnable);
  const uint64_t c = Uart::CharacterNs(1, k8N1);
  line.Queue('a', now);
  line.Queue('b', now, {.parityError = true});
  line.Queue('c', now);
  At(now + 3 * c);
  ASSERT_EQ(uart.ReceiverCount(), 3u);
  EXPECT_EQ(Lsr(), Uart::kLsrDr | Uart::kLsrFifoError | kThreTemt);
  EXPECT_EQ(Rd(Uart::kRbrThr), 'a');
  EXPECT_EQ(Lsr(), Uart::kLsrDr | Uart::kLsrPe | Uart::kLsrFifoError | kThreTemt);
  EXPECT_EQ(Rd(Uart::kRbrThr), 'b');
  EXPECT_EQ(Lsr(), Uart::kLsrDr | kThreTemt);
  EXPECT_EQ(Rd(Uart::kRbrThr), 'c');
}

// ---- Interrupt identification -----------------------------------------------------------------

// Every source pending at once (loop mode makes the overrun), then cleared one by one in priority
// order, each by its own action.
TEST_F(UartFixture, InterruptPrioritiesAndTheirClearingActions) {
  Program(1, 0x03);
  Wr(Uart::kMcr, Uart::kMcrLoop | Uart::kMcrOut2);
  Rd(Uart::kMsr);  // OUT2 looped to DCD made a delta: start clean
  Wr(Uart::kIer, 0x0F);
  Wr(Uart::kRbrThr, 'A');
  At(now + Uart::CharacterNs(1, 0x03));
  Wr(Uart::kRbrThr, 'B');
  At(now + Uart::CharacterNs(1, 0x03));
  Wr(Uart::kMcr, Uart::kMcrLoop | Uart::kMcrOut2 | Uart::kMcrRts);  // CTS rises inside the loop

  EXPECT_EQ(Iir(), Uart::kIirLineStatus);
  EXPECT_EQ(Iir(), Uart::kIirLineStatus) << "reading IIR does not clear the line status";
  EXPECT_EQ(Lsr() & Uart::kLsrOe, Uart::kLsrOe);
  EXPECT_EQ(Iir(), Uart::kIirData);
  EXPECT_EQ(Rd(Uart::kRbrThr), 'B');
  EXPECT_EQ(Iir(), Uart::kIirThre);
  EXPECT_EQ(Iir(), Uart::kIirModemStatus) << "reading IIR while it shows THRE clears THRE";
  EXPECT_EQ(Rd(Uart::kMsr) & 0x0F, Uart::kMsrDeltaCts);
  EXPECT_EQ(Iir(), Uart::kIirNone);
}

TEST_F(UartFixture, IerGatesEachSource) {
  line.Queue('x', 0);
  line.inputs = InputsOfMsr(0x10);
  At(10);
  // Data ready, THRE and a modem delta are all there, but nothing is enabled.
  EXPECT_EQ(Iir(), Uart::kIirNone);
  Wr(Uart::kIer, Uart::kIerModemStatus);
  EXPECT_EQ(Iir(), Uart::kIirModemStatus);
  Wr(Uart::kIer, Uart::kIerData);
  EXPECT_EQ(Iir(), Uart::kIirData);
}

TEST_F(UartFixture, ThreInterruptIsNotClearedByAnIirReadShowingSomethingElse) {
  line.Queue('x', 0);
  At(10);
  Wr(Uart::kIer, Uart::kIerData | Uart::kIerThre);
  EXPECT_EQ(Iir(), Uart::kIirData);
  Rd(Uart::kRbrThr);
  EXPECT_EQ(Iir(), Uart::kIirThre);
  EXPECT_EQ(Iir(), Uart::kIirNone);
}

TEST_F(UartFixture, IerWriteWithThreBitWhileEmptyRaisesThreAgain) {
  Wr(Uart::kIer, Uart::kIerThre);
  EXPECT_EQ(Iir(), Uart::kIirThre);
  EXPECT_EQ(Iir(), Uart::kIirNone);
  Wr(Uart::kIer, Uart::kIerThre);
  EXPECT_EQ(Iir(), Uart::kIirThre);
}

TEST_F(UartFixture, ThrWriteClearsThreInterruptUntilTheByteMovesOn) {
  Program(12, 0x03);
  Wr(Uart::kIer, Uart::kIerThre);
  const uint64_t t0 = now;
  Wr(Uart::kRbrThr, 0x55);
  EXPECT_EQ(Iir(), Uart::kIirNone);
  At(t0 + Uart::BitNs(12) - 1);
  EXPECT_EQ(Iir(), Uart::kIirNone);
  At(t0 + Uart::BitNs(12));
  EXPECT_EQ(Iir(), Uart::kIirThre);
}

TEST_F(UartFixture, ReadingRbrClearsDataReadyAndItsInterrupt) {
  Wr(Uart::kIer, Uart::kIerData);
  line.Queue(0x7E, 100);
  At(99);
  EXPECT_EQ(Lsr() & Uart::kLsrDr, 0);
  At(100);
  EXPECT_EQ(Lsr() & Uart::kLsrDr, Uart::kLsrDr);
  EXPECT_EQ(Iir(), Uart::kIirData);
  EXPECT_EQ(Rd(Uart::kRbrThr), 0x7E);
  EXPECT_EQ(Lsr() & Uart::kLsrDr, 0);
  EXPECT_EQ(Iir(), Uart::kIirNone);
  // RBR keeps the last byte.
  EXPECT_EQ(Rd(Uart::kRbrThr), 0x7E);
}

TEST_F(UartFixture, RbrReadClearsDataReadyEvenWithMoreBytesHeldBack) {
  line.Queue("ab", 0);
  At(5 * Uart::CharacterNs(12, 0x00));  // read long after 'b' could have come
  EXPECT_EQ(Rd(Uart::kRbrThr), 'a');
  EXPECT_EQ(Lsr() & Uart::kLsrDr, 0) << "the next byte cannot land in the instant of the read";
  EXPECT_GT(uart.NextEvent().ns, now);
  At(uart.NextEvent().ns);
  EXPECT_EQ(Rd(Uart::kRbrThr), 'b');
}

// ---- Interrupt output ---------------------------------------------------------------------------

TEST_F(UartFixture, Out2GatesTheInterruptOutput) {
  Wr(Uart::kIer, Uart::kIerData);
  line.Queue('a', 10);
  At(10);
  EXPECT_EQ(Iir(), Uart::kIirData);
  EXPECT_FALSE(uart.InterruptOutput()) << "INTR without OUT2 does not reach the bus";
  EXPECT_TRUE(edges.empty());

  Wr(Uart::kMcr, Uart::kMcrOut2);
  EXPECT_TRUE(uart.InterruptOutput());
  Wr(Uart::kMcr, Uart::kMcrOut1 | Uart::kMcrDtr);
  EXPECT_FALSE(uart.InterruptOutput());
  Wr(Uart::kMcr, Uart::kMcrOut2);
  Rd(Uart::kRbrThr);
  EXPECT_FALSE(uart.InterruptOutput());
  EXPECT_EQ(edges, (std::vector<bool>{true, false, true, false}));
}

TEST_F(UartFixture, InterruptOutputRisesWhenAByteCompletesDuringAdvance) {
  Wr(Uart::kMcr, Uart::kMcrOut2);
  Wr(Uart::kIer, Uart::kIerData);
  line.Queue('a', 500);
  At(499);
  EXPECT_TRUE(edges.empty());
  EXPECT_EQ(uart.NextEvent().ns, 500u);
  At(500);
  EXPECT_EQ(edges, std::vector<bool>{true});
}

// One byte per interrupt with a slow handler: the output must fall at each RBR read and rise again
// for the next byte, or an edge-triggered controller would never see another interrupt.
TEST_F(UartFixture, EachHeldBackByteGivesAFreshEdge) {
  Program(1, 0x03);
  Wr(Uart::kMcr, Uart::kMcrOut2);
  Wr(Uart::kIer, Uart::kIerData);
  line.Queue("abc", 0);
  const uint64_t slow = 10 * Uart::CharacterNs(1, 0x03);
  std::vector<uint8_t> got;
  for (int i = 0; i < 3; ++i) {
    At(now + slow);
    ASSERT_TRUE(uart.InterruptOutput());
    ASSERT_EQ(Iir(), Uart::kIirData);
    got.push_back(Rd(Uart::kRbrThr));
    EXPECT_FALSE(uart.InterruptOutput());
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(edges, (std::vector<bool>{true, false, true, false, true, false}));
}

// ---- Modem status -------------------------------------------------------------------------------

struct MsrCase {
  const char* name;
  uint8_t before;
  uint8_t after;
  uint8_t expected;  // first MSR read after the change
};

TEST(UartModemStatus, DeltasFollowInputChanges) {
  const MsrCase cases[] = {
      {"CTS rises", 0x00, 0x10, 0x11},
      {"CTS falls", 0x10, 0x00, 0x01},
      {"DSR rises", 0x00, 0x20, 0x22},
      {"DCD falls", 0x80, 0x00, 0x08},
      {"RI trailing edge", 0x40, 0x00, 0x04},
      {"RI leading edge sets no delta", 0x00, 0x40, 0x40},
      {"all at once", 0x00, 0xB0, 0xBB},
      {"no change", 0xF0, 0xF0, 0xF0},
  };
  for (const MsrCase& c : cases) {
    TestLine line;
    line.inputs = InputsOfMsr(c.before);
    Uart uart(line);
    line.inputs = InputsOfMsr(c.after);
    uart.AdvanceTo(AtNs(10));
    EXPECT_EQ(uart.Read(Uart::kMsr, AtNs(10)), c.expected) << c.name;
    EXPECT_EQ(uart.Read(Uart::kMsr, AtNs(20)), c.after) << c.name << ": deltas cleared by the read";
  }
}

TEST_F(UartFixture, ModemStatusInterruptClearedByReadingMsr) {
  Wr(Uart::kMcr, Uart::kMcrOut2);
  Wr(Uart::kIer, Uart::kIerModemStatus);
  line.inputs = InputsOfMsr(0x80);
  At(5);
  EXPECT_EQ(Iir(), Uart::kIirModemStatus);
  EXPECT_TRUE(uart.InterruptOutput());
  EXPECT_EQ(Rd(Uart::kMsr), 0x88);
  EXPECT_EQ(Iir(), Uart::kIirNone);
  EXPECT_FALSE(uart.InterruptOutput());
}

// ---- Loop mode ----------------------------------------------------------------------------------

struct LoopMsrCase {
  uint8_t mcr;
  uint8_t inputs;  // MSR bits 7..4
};

TEST_F(UartFixture, LoopModeWiresTheModemOutputsToTheInputs) {
  line.inputs = InputsOfMsr(0xF0);  // the outside world is ignored in loop mode
  const LoopMsrCase cases[] = {
      {0x10, 0x00}, {0x11, 0x20}, {0x12, 0x10}, {0x14, 0x40}, {0x18, 0x80}, {0x1F, 0xF0},
  };
  for (const LoopMsrCase& c : cases) {
    Wr(Uart::kMcr, c.mcr);
    EXPECT_EQ(Rd(Uart::kMsr) & 0xF0, c.inputs) << "MCR " << int(c.mcr);
    // The connector's DTR and RTS are inactive while looped.
    const pc::ModemOutputs connector = line.modemOutputs.back();
    EXPECT_TRUE(connector.loop) << int(c.mcr);
    EXPECT_FALSE(connector.dtr || connector.rts) << int(c.mcr);
    EXPECT_EQ(connector.out1, (c.mcr & Uart::kMcrOut1) != 0) << int(c.mcr);
    EXPECT_EQ(connector.out2, (c.mcr & Uart::kMcrOut2) != 0) << int(c.mcr);
  }
  Wr(Uart::kMcr, 0x03);
  EXPECT_EQ(line.modemOutputs.back(), (pc::ModemOutputs{.dtr = true, .rts = true}));
  EXPECT_EQ(Rd(Uart::kMsr) & 0xF0, 0xF0) << "inputs follow the line again";
}

TEST_F(UartFixture, LoopModeSendsBytesToItsOwnReceiverAtTheEndOfTheStopBit) {
  Program(12, 0x03);
  Wr(Uart::kMcr, Uart::kMcrLoop);
  line.Queue('x', 0);  // held outside: the receiver is disconnected from the line
  const uint64_t t0 = now + 1000;
  At(t0);
  EXPECT_EQ(Lsr() & Uart::kLsrDr, 0);
  Wr(Uart::kRbrThr, 'L');
  At(t0 + Uart::CharacterNs(12, 0x03) - 1);
  EXPECT_EQ(Lsr() & Uart::kLsrDr, 0);
  At(t0 + Uart::CharacterNs(12, 0x03));
  EXPECT_EQ(Lsr(), Uart::kLsrDr | Uart::kLsrThre | Uart::kLsrTemt);
  EXPECT_EQ(Rd(Uart::kRbrThr), 'L');
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(line.Waiting(), 1u);

  Wr(Uart::kMcr, 0x00);
  At(now + Uart::CharacterNs(12, 0x03));
  EXPECT_EQ(Rd(Uart::kRbrThr), 'x') << "the line's byte arrives once the loop is open";
}

TEST_F(UartFixture, LoopModeOverrunReplacesRbrAndSetsOe) {
  Program(1, 0x03);
  Wr(Uart::kMcr, Uart::kMcrLoop);
  const uint64_t c = Uart::CharacterNs(1, 0x03);
  for (const uint8_t b : {uint8_t{'1'}, uint8_t{'2'}, uint8_t{'3'}}) {
    Wr(Uart::kRbrThr, b);
    At(now + c);
  }
  EXPECT_EQ(Lsr(), Uart::kLsrDr | Uart::kLsrOe | Uart::kLsrThre | Uart::kLsrTemt);
  EXPECT_EQ(Lsr() & Uart::kLsrOe, 0) << "OE is cleared by the LSR read";
  EXPECT_EQ(Rd(Uart::kRbrThr), '3');
  EXPECT_EQ(Lsr() & Uart::kLsrDr, 0);
}

TEST_F(UartFixture, LoopModeFifoOverrunLosesTheNewCharacter) {
  Program(1, 0x03);
  Wr(Uart::kIirFcr, Uart::kFcrEnable);
  Wr(Uart::kMcr, Uart::kMcrLoop);
  for (uint8_t i = 0; i < 17; ++i) Wr(Uart::kRbrThr, i);  // the transmit FIFO takes 16 + shifter
  At(now + 20 * Uart::CharacterNs(1, 0x03));
  EXPECT_EQ(uart.ReceiverCount(), 16u);
  EXPECT_EQ(Lsr() & Uart::kLsrOe, Uart::kLsrOe);
  for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(Rd(Uart::kRbrThr), i);
  EXPECT_EQ(Lsr() & Uart::kLsrDr, 0);
}

}  // namespace
}  // namespace korvalin::test
