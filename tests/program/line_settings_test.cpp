/*
 * Checks the serial line routines against a simulated machine that logs every port access as text
 * such as "out 03fb 80". SetLine opens the divisor latch by writing 0x80 to the line control
 * register and writes both divisor bytes with interrupts masked. It then writes the frame back,
 * writes the modem control register and reads the data port twice. Format codes 0x03 and 0x1A
 * select 8N1 and 7E1, and any other code keeps the frame. HoldBreak ORs 0x40 into the frame for
 * the hold and then restores it. IdleMcr, TxMcr and ApplyOutBits take their OUT bits from the two
 * OUT flags.
 */
#include "program/serial/line_settings.h"

#include <algorithm>

#include "program_fixture.h"

namespace korvalin::coretest {
namespace {

using LineSettingsTest = ProgramTest;

// A rate and the two divisor bytes it must produce; the expected divisor is 115200 / rate, so 1200
// gives 96 (0x60).
struct DivisorCase {
  uint16_t rate;
  uint8_t low;
  uint8_t high;
};

class SetLineDivisorTest : public ProgramTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(SetLineDivisorTest, ProgramsDivisorUnderMaskedInterruptsThenSettles) {
  const DivisorCase c = GetParam();
  // At base 0x3F8 the line control register is 0x3FB, the divisor latch 0x3F8/0x3F9 and modem
  // control 0x3FC.
  Term.PortBase = 0x3F8;
  Term.LineControl = 0x1A;

  // Format 0xFF keeps the frame, so the latch is closed by writing 0x1A back.
  SetLine(c.rate, 0xFF);

  // The latch writes sit between pushf/cli and popf. 0x01 is the idle modem control value with
  // both OUT flags off, and each read of the data port gets the simulator's default 0xFF.
  std::vector<std::string> expected = {
      "pushf",       "cli",
      "out 03fb 80", "out 03f8 " + Hex(c.low, 2),
      "out 03f9 " + Hex(c.high, 2), "out 03fb 1a",
      "popf",        "out 03fc 01",
      "wait",        "in 03f8 ff",
      "wait",        "in 03f8 ff"};
  EXPECT_EQ(Trace(), expected);
  // The rate is stored as given, even where it is 0 or 1.
  EXPECT_EQ(Term.BaudRate, c.rate);
}

// Rate 0 expects divisor 1. Rate 50 gives 2304 (0x0900). Rate 1 gives 115200 = 0x1C200, of which
// only the low 16 bits, 0xC200, are expected.
INSTANTIATE_TEST_SUITE_P(Rates, SetLineDivisorTest,
                         ::testing::Values(DivisorCase{57600, 0x02, 0x00}, DivisorCase{1200, 0x60, 0x00},
                                           DivisorCase{0, 0x01, 0x00}, DivisorCase{9600, 0x0C, 0x00},
                                           DivisorCase{38400, 0x03, 0x00}, DivisorCase{50, 0x00, 0x09},
                                           DivisorCase{1, 0x00, 0xC2}));

TEST_F(LineSettingsTest, ReceiveInterruptWaitsUntilTheDivisorLatchIsClosed) {
  // A handler that would read offset 0 must not run while offset 0 is the divisor latch.
  static std::vector<Access>* log = nullptr;
  log = &machine.accesses;
  // The handler logs a read of offset 0, so its place in the trace shows when it ran.
  machine.vectors[0x0D] = HandlerAddress{0x1000, 0x10, [] { log->push_back(test::In(0xEEEE, 0)); }};
  machine.interruptVector = 0x0D;
  // One interrupt is pending on vector 0x0D, so it fires as soon as interrupts are unmasked.
  machine.pendingInterrupts = 1;
  Term.PortBase = 0x2F8;

  SetLine(9600, 0xFF);

  auto trace = Trace();
  // If the latch-closing write is missing, latchClosed is end() and the comparison below fails.
  auto handler = std::find(trace.begin(), trace.end(), "in eeee 00");
  auto latchClosed = std::find(trace.begin(), trace.end(), "out 02fb 1a");
  ASSERT_NE(handler, trace.end());
  EXPECT_GT(handler, latchClosed) << ::testing::PrintToString(trace);
}

// The frame register and text before the call, the format code passed, and the register and text
// expected after.
struct FormatCase {
  uint8_t startLcr;
  const char* startText;
  uint8_t format;
  uint8_t lcr;
  const char* text;
};

class SetLineFormatTest : public ProgramTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SetLineFormatTest, SelectsOrKeepsTheFrameFormat) {
  const FormatCase c = GetParam();
  Term.LineControl = c.startLcr;
  Term.FormatText = c.startText;

  SetLine(9600, c.format);

  EXPECT_EQ(Term.LineControl, c.lcr);
  EXPECT_EQ(Term.FormatText, c.text);
  auto ports = PortTrace();
  // The fixture's base gives 0x303 as the line control port; port write 3 is the one that closes
  // the latch after 80, low byte and high byte.
  EXPECT_EQ(ports[3], "out 0303 " + Hex(c.lcr, 2));
}

// 0x03 and 0x1A select a frame from any start, even 8N2 or 5S2; every other code, including
// another frame's register value, keeps the current one.
INSTANTIATE_TEST_SUITE_P(Formats, SetLineFormatTest,
                         ::testing::Values(FormatCase{0x1A, "7E1", 0x03, 0x03, "8N1"},
                                           FormatCase{0x03, "8N1", 0x1A, 0x1A, "7E1"},
                                           FormatCase{0x1A, "7E1", 0x1A, 0x1A, "7E1"},
                                           FormatCase{0x1A, "7E1", 0xFF, 0x1A, "7E1"},
                                           FormatCase{0x03, "8N1", 0xFF, 0x03, "8N1"},
                                           FormatCase{0x1A, "7E1", 0x05, 0x1A, "7E1"},
                                           FormatCase{0x03, "8N1", 0x00, 0x03, "8N1"},
                                           // Any other frame (set by -p or Alt+F) stays as well;
                                           // a format code that is another frame's register value
                                           // (0x05 is 6N2's) selects nothing.
                                           FormatCase{0x1B, "8E1", 0xFF, 0x1B, "8E1"},
                                           FormatCase{0x1B, "8E1", 0x05, 0x1B, "8E1"},
                                           FormatCase{0x07, "8N2", 0x1A, 0x1A, "7E1"},
                                           FormatCase{0x3C, "5S2", 0x03, 0x03, "8N1"}));

// A break sets the break bit on the frame in use for the time asked, then writes the frame back;
// nothing else of the UART is touched and the frame is kept.
TEST_F(LineSettingsTest, BreakHoldsTheLineAtSpaceThenPutsTheFrameBack) {
  // 0x3F has every bit below the break bit set and 0x00 none, so 0x3F | 0x40 = 0x7F and 0x00 gives
  // 0x40.
  for (uint8_t lcr : {uint8_t{0x1A}, uint8_t{0x3F}, uint8_t{0x00}}) {
    // Clearing the log makes each frame's trace stand alone.
    machine.ClearLog();
    UseFrame(lcr);
    Term.PortBase = 0x3F8;

    HoldBreak(250);

    EXPECT_EQ(PortTrace(), (std::vector<std::string>{"out 03fb " + Hex(lcr | 0x40, 2), "wait", "out 03fb " + Hex(lcr, 2)}));
    EXPECT_EQ(Term.LineControl, lcr);
  }
}

TEST_F(LineSettingsTest, StatusLineShowsNewSettingsBeforeTheUartIsTouched) {
  Term.IrqLine = 5;
  std::string statusAtFirstWrite;
  // The hook takes a copy of status row 25 at the first port write only; empty() stays false after
  // that.
  machine.onOut = [&](uint16_t, uint8_t) {
    if (statusAtFirstWrite.empty()) statusAtFirstWrite = Row(25);
  };

  SetLine(19200, 0x03);

  EXPECT_NE(statusAtFirstWrite.find("19200 Baud"), std::string::npos) << statusAtFirstWrite;
  EXPECT_NE(statusAtFirstWrite.find(" 8N1 "), std::string::npos) << statusAtFirstWrite;
}

TEST_F(LineSettingsTest, RateZeroShowsAsZero) {
  SetLine(0, 0xFF);
  EXPECT_EQ(Term.BaudRate, 0);
  // Index 18 is column 19; the rate fills six characters right-aligned, followed by " Baud ".
  EXPECT_EQ(machine.RowText(25).substr(18, 12), "     0 Baud ");
}

TEST_F(LineSettingsTest, CursorStaysWhereItWas) {
  console->PutText("abc");
  console->MoveCursor(7, 4);

  SetLine(2400, 0x03);

  EXPECT_EQ(console->CursorColumn(), 7);
  EXPECT_EQ(console->CursorRow(), 4);
  console->PutText("x");
  // Text written after the call lands at the kept cursor in white on blue.
  EXPECT_EQ(machine.CharAt(7, 4), 'x');
  EXPECT_EQ(machine.AttrAt(7, 4), kAttrWhiteOnBlue);
}

TEST_F(LineSettingsTest, NeverWritesTheInterruptEnableRegisterOutsideTheLatch) {
  Term.PortBase = 0x2F8;
  SetLine(9600, 0x1A);
  // The only write to offset 1 is the divisor's high byte, made with the latch open.
  auto ports = PortTrace();
  EXPECT_EQ(CountOf(ports, "out 02f9 00"), 1);
  // Port write 0 opens the latch and write 1 is the low byte, so write 2 is the only write to
  // offset 1.
  EXPECT_EQ(ports[2], "out 02f9 00");
}

// The idle value is 0x01 plus 0x04 for OUT1 and 0x08 for OUT2; the send value adds 0x02.
struct McrCase {
  bool out1;
  bool out2;
  uint8_t idle;
  uint8_t tx;
};

class ModemControlValueTest : public ProgramTest, public ::testing::WithParamInterface<McrCase> {};

TEST_P(ModemControlValueTest, FollowsTheOutFlags) {
  const McrCase c = GetParam();
  Term.Out1On = c.out1;
  Term.Out2On = c.out2;
  EXPECT_EQ(IdleMcr(), c.idle);
  EXPECT_EQ(TxMcr(), c.tx);

  SetLine(9600, 0xFF);  // the settle write uses the idle value
  // The fixture's base gives 0x304; port write 4 follows the latch-closing write and carries the
  // idle value.
  EXPECT_EQ(PortTrace()[4], "out 0304 " + Hex(c.idle, 2));
}

INSTANTIATE_TEST_SUITE_P(OutBits, ModemControlValueTest,
                         ::testing::Values(McrCase{false, false, 0x01, 0x03}, McrCase{true, false, 0x05, 0x07},
                                           McrCase{false, true, 0x09, 0x0B}, McrCase{true, true, 0x0D, 0x0F}));

// The register value read, the two OUT flags, and the expected write: bits 0x0C are replaced by
// the flags and every other bit is kept, so 0xFF with both flags off gives 0xF3.
struct OutBitsCase {
  uint8_t read;
  bool out1;
  bool out2;
  uint8_t written;
};

class ApplyOutBitsTest : public ProgramTest, public ::testing::WithParamInterface<OutBitsCase> {};

TEST_P(ApplyOutBitsTest, ChangesOnlyTheOutBits) {
  const OutBitsCase c = GetParam();
  Term.PortBase = 0x3E8;
  Term.Out1On = c.out1;
  Term.Out2On = c.out2;
  // Only the modem control port 0x3EC returns the case's value; every other port reads 0xFF.
  machine.ports = [&](uint16_t port) -> uint8_t { return port == 0x3EC ? c.read : 0xFF; };

  ApplyOutBits();

  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 03ec " + Hex(c.read, 2), "out 03ec " + Hex(c.written, 2)}));
}

INSTANTIATE_TEST_SUITE_P(Registers, ApplyOutBitsTest,
                         ::testing::Values(OutBitsCase{0x13, true, true, 0x1F}, OutBitsCase{0x13, false, false, 0x13},
                                           OutBitsCase{0x0D, false, false, 0x01}, OutBitsCase{0x0D, true, false, 0x05},
                                           OutBitsCase{0x03, false, true, 0x0B}, OutBitsCase{0xFF, false, false, 0xF3},
                                           OutBitsCase{0xE0, true, true, 0xEC}));

}  // namespace
}  // namespace korvalin::coretest
