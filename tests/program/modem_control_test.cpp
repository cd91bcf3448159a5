// DTR and the RTS modes: the modem-control values, the Alt+T and Alt+R keys, RTS/CTS flow control
// in the receive path (RTS drops at the high-water mark, comes back after the drain) and in the
// send (a byte waits for CTS, for a bounded time).
#include <functional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "program/serial/line_settings.h"
#include "program/serial/receive.h"
#include "program/serial/transmit.h"
#include "program/ui/terminal_window.h"

namespace korvalin::coretest {
namespace {

constexpr uint8_t kAltR = 0x13, kAltT = 0x14;

// Names parameterised cases after their name field.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

std::string ModeName(RtsMode mode) {
  switch (mode) {
    case RtsMode::kPerByte: return "PerByte";
    case RtsMode::kOn: return "On";
    case RtsMode::kOff: return "Off";
    case RtsMode::kFlowControl: return "FlowControl";
  }
  return "?";
}

// ---------------------------------------------------------------- the register values

struct McrCase {
  RtsMode mode;
  bool dtr;
  bool room;  // RxBuffer below its high-water mark
  uint8_t idle;
  uint8_t tx;
};

std::string McrCaseName(const ::testing::TestParamInfo<McrCase>& info) {
  const McrCase& c = info.param;
  return ModeName(c.mode) + (c.dtr ? "DtrOn" : "DtrOff") + (c.room ? "Room" : "Full");
}

class ModemControlValues : public ProgramTest, public ::testing::WithParamInterface<McrCase> {};

TEST_P(ModemControlValues, FollowDtrTheRtsModeAndTheOutBits) {
  const McrCase& c = GetParam();
  Term.Rts = c.mode;
  Term.DtrOn = c.dtr;
  Term.RxRoom = c.room;
  Term.Out1On = Term.Out2On = true;
  EXPECT_EQ(IdleMcr(), c.idle);
  EXPECT_EQ(TxMcr(), c.tx);
  Term.Out1On = Term.Out2On = false;
  EXPECT_EQ(IdleMcr(), c.idle & 0x03);
  EXPECT_EQ(TxMcr(), c.tx & 0x03);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModemControlValues,
    ::testing::Values(McrCase{RtsMode::kPerByte, true, true, 0x0D, 0x0F}, McrCase{RtsMode::kPerByte, false, true, 0x0C, 0x0E},
                      McrCase{RtsMode::kPerByte, true, false, 0x0D, 0x0F}, McrCase{RtsMode::kOn, true, true, 0x0F, 0x0F},
                      McrCase{RtsMode::kOn, false, false, 0x0E, 0x0E}, McrCase{RtsMode::kOff, true, true, 0x0D, 0x0D},
                      McrCase{RtsMode::kOff, false, true, 0x0C, 0x0C},
                      McrCase{RtsMode::kFlowControl, true, true, 0x0F, 0x0F},
                      McrCase{RtsMode::kFlowControl, true, false, 0x0D, 0x0D},
                      McrCase{RtsMode::kFlowControl, false, true, 0x0E, 0x0E},
                      McrCase{RtsMode::kFlowControl, false, false, 0x0C, 0x0C}),
    McrCaseName);

// A card at 0x2F8 with both OUT bits on, as the main loop has it.
class CardTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Term.PortBase = 0x2F8;
    Term.Out1On = Term.Out2On = true;
  }
};

using ModemControlWrites = CardTest;

// Outside flow control the receive handler never writes the register, and the main loop's write
// is the plain one; under flow control it is made with interrupts held off.
TEST_F(ModemControlWrites, AreMaskedOnlyUnderFlowControl) {
  for (RtsMode mode : {RtsMode::kPerByte, RtsMode::kOn, RtsMode::kOff}) {
    Term.Rts = mode;
    machine.ClearLog();
    WriteIdleMcr();
    WriteTxMcr();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02fc " + Hex(IdleMcr(), 2), "out 02fc " + Hex(TxMcr(), 2)}))
        << ModeName(mode);
  }
  Term.Rts = RtsMode::kFlowControl;
  machine.ClearLog();
  WriteIdleMcr();
  EXPECT_EQ(Trace(), (std::vector<std::string>{"pushf", "cli", "out 02fc 0f", "popf"}));
  EXPECT_TRUE(machine.interruptFlag);
}

// Each key's bit is written as the settings say; every other bit stays as the register reads.
struct BitCase {
  const char* name;
  void (*apply)();
  bool dtr;
  RtsMode mode;
  uint8_t read;
  uint8_t written;
};

class OneModemBit : public ModemControlWrites, public ::testing::WithParamInterface<BitCase> {};

TEST_P(OneModemBit, ChangesOnlyItsBit) {
  const BitCase& c = GetParam();
  Term.DtrOn = c.dtr;
  Term.Rts = c.mode;
  machine.ports = [&](uint16_t port) -> uint8_t { return port == 0x2FC ? c.read : 0xFF; };

  c.apply();

  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02fc " + Hex(c.read, 2), "out 02fc " + Hex(c.written, 2)}));
}

INSTANTIATE_TEST_SUITE_P(
    Registers, OneModemBit,
    ::testing::Values(BitCase{"DtrOffKeepsRtsLoopAndOut", &ApplyDtr, false, RtsMode::kPerByte, 0x1F, 0x1E},
                      BitCase{"DtrOnFromZero", &ApplyDtr, true, RtsMode::kPerByte, 0x00, 0x01},
                      BitCase{"DtrOffLeavesUpperBits", &ApplyDtr, false, RtsMode::kOff, 0xE1, 0xE0},
                      BitCase{"RtsOn", &ApplyRts, true, RtsMode::kOn, 0x0D, 0x0F},
                      BitCase{"RtsOffKeepsDtrOffAndLoop", &ApplyRts, true, RtsMode::kOff, 0x12, 0x10},
                      BitCase{"RtsPerByteIsOffWhileIdle", &ApplyRts, false, RtsMode::kPerByte, 0x0F, 0x0D},
                      BitCase{"RtsUnderFlowControlWithRoom", &ApplyRts, true, RtsMode::kFlowControl, 0x0D, 0x0F}),
    CaseName<BitCase>);

// ---------------------------------------------------------------- Alt+T and Alt+R

class ModemKeys : public RunningTerminalTest {
 protected:
  // The note a key leaves in the terminal window, and that it is in white.
  void ExpectNote(int row, const std::string& text) {
    EXPECT_EQ(Row(row), text);
    for (int column = 1; column <= static_cast<int>(text.size()); ++column) {
      EXPECT_EQ(machine.AttrAt(column, row), kAttrWhiteOnBlue) << text << " column " << column;
    }
  }
};

TEST_F(ModemKeys, AltTTogglesDtrAtOnceAndSaysSo) {
  mcr = 0x0D;
  Press(kAltT);
  HandleKey();
  EXPECT_FALSE(Term.DtrOn);
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02fc 0d", "out 02fc 0c"}));
  ExpectNote(1, "DTR off");

  machine.ClearLog();
  mcr = 0x0C;
  Press(kAltT);
  HandleKey();
  EXPECT_TRUE(Term.DtrOn);
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02fc 0c", "out 02fc 0d"}));
  ExpectNote(2, "DTR on");
  EXPECT_EQ(console->CursorRow(), 3);
  EXPECT_EQ(console->CursorColumn(), 1);
}

// Four presses go round the modes and back to per byte; each writes RTS as the new mode holds it
// while nothing is sent.
TEST_F(ModemKeys, AltRStepsThroughTheRtsModes) {
  struct Step {
    RtsMode mode;
    const char* note;
    uint8_t written;
  };
  const Step steps[] = {{RtsMode::kOn, "RTS on", 0x0F},
                        {RtsMode::kOff, "RTS off", 0x0D},
                        {RtsMode::kFlowControl, "RTS/CTS flow control", 0x0F},
                        {RtsMode::kPerByte, "RTS per byte", 0x0D}};
  int row = 1;
  for (const Step& step : steps) {
    machine.ClearLog();
    Press(kAltR);
    HandleKey();
    EXPECT_EQ(Term.Rts, step.mode) << step.note;
    const std::vector<std::string> ports = PortTrace();
    ASSERT_EQ(ports.size(), 2u) << step.note;
    EXPECT_EQ(ports[1], "out 02fc " + Hex(step.written, 2)) << step.note;
    ExpectNote(row++, step.note);
    mcr = step.written;
  }
}

// A note after typed text starts a line of its own; the next text comes in the white it leaves.
TEST_F(ModemKeys, NoteAfterTypedTextStartsOnANewLine) {
  machine.TypeText("ab");
  HandleKey();
  HandleKey();
  Press(kAltT);
  HandleKey();
  EXPECT_EQ(Row(1), "ab");
  EXPECT_EQ(machine.AttrAt(1, 1), kAttrGreenOnBlue);
  ExpectNote(2, "DTR off");
  EXPECT_EQ(console->CursorRow(), 3);
}

// ---------------------------------------------------------------- flow control: receiving

class FlowReceive : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    machine.ports = [this](uint16_t port) -> uint8_t {
      switch (port) {
        case 0x21: return 0xB8;
        case 0x2FA: return 0x04;
        case 0x2F8: return data;
        case 0x2FD: return 0x61;
        default: return 0xFF;
      }
    };
  }

  // The modem-control writes among the accesses since the log was cleared.
  std::vector<std::string> ModemControlWrites() const {
    std::vector<std::string> writes;
    for (const std::string& access : Trace()) {
      if (access.rfind("out 02fc", 0) == 0) writes.push_back(access);
    }
    return writes;
  }

  uint8_t data = 0;
};

struct TakeCase {
  const char* name;
  bool polling;
};

class FlowReceiveWays : public FlowReceive, public ::testing::WithParamInterface<TakeCase> {
 protected:
  void TakeOne() {
    if (GetParam().polling) {
      PollReceive();
    } else {
      ReceiveIsr();
    }
  }
};

// RTS drops once, with the byte that fills the buffer to its high-water mark, so the bytes still on
// their way find room; the drain that empties the buffer raises it again, within its masked step.
TEST_P(FlowReceiveWays, RtsDropsAtTheHighWaterMarkAndRisesAfterTheDrain) {
  Term.Rts = RtsMode::kFlowControl;
  InstallIrq(GetParam().polling ? 0 : 5);
  for (int i = 0; i < kRxHighWater - 1; ++i) {
    data = static_cast<uint8_t>(i);
    TakeOne();
  }
  machine.ClearLog();
  EXPECT_TRUE(Term.RxRoom);

  TakeOne();
  EXPECT_FALSE(Term.RxRoom);
  EXPECT_EQ(ModemControlWrites(), (std::vector<std::string>{"out 02fc 0d"}));
  const std::vector<std::string> isr = Trace();
  EXPECT_EQ(isr.back(), GetParam().polling ? "popf" : "out 0020 20");

  machine.ClearLog();
  for (int i = kRxHighWater; i < kRxBufferSize; ++i) TakeOne();
  EXPECT_EQ(Term.RxCount, kRxBufferSize) << "the bytes in flight still find room";
  EXPECT_TRUE(ModemControlWrites().empty()) << "RTS is dropped only once";

  machine.ClearLog();
  DrainReceived();
  EXPECT_TRUE(Term.RxRoom);
  EXPECT_EQ(Term.RxCount, 0);
  const std::vector<std::string> drain = Trace();
  ASSERT_GE(drain.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(drain.begin(), drain.begin() + 6),
            (std::vector<std::string>{"pushf", "cli", "pushf", "cli", "out 02fc 0f", "popf"}));
  EXPECT_EQ(drain[6], "popf") << "RTS rises before the handler may run again";
}

INSTANTIATE_TEST_SUITE_P(Ways, FlowReceiveWays,
                         ::testing::Values(TakeCase{"Interrupt", false}, TakeCase{"Polling", true}),
                         CaseName<TakeCase>);

// In the other modes the buffer's fill never reaches the register.
TEST_F(FlowReceive, OtherModesNeverWriteTheRegisterFromTheReceivePath) {
  for (RtsMode mode : {RtsMode::kPerByte, RtsMode::kOn, RtsMode::kOff}) {
    Term.Rts = mode;
    InstallIrq(5);
    machine.ClearLog();
    for (int i = 0; i < kRxBufferSize + 1; ++i) ReceiveIsr();
    DrainReceived();
    EXPECT_TRUE(ModemControlWrites().empty()) << ModeName(mode);
    EXPECT_TRUE(Term.RxRoom) << ModeName(mode);
    RemoveIrq();
  }
}

// Flow control switched on over a full buffer starts with RTS off; the drain raises it.
TEST_F(FlowReceive, FlowControlChosenOverAFullBufferStartsWithRtsOff) {
  InstallIrq(5);
  for (int i = 0; i < kRxHighWater; ++i) ReceiveIsr();
  Term.Rts = RtsMode::kFlowControl;
  EXPECT_EQ(IdleMcr(), 0x0D);
  machine.ClearLog();
  DrainReceived();
  EXPECT_EQ(ModemControlWrites(), (std::vector<std::string>{"out 02fc 0f"}));
}

// ---------------------------------------------------------------- flow control: sending

class FlowSend : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    Term.Rts = RtsMode::kFlowControl;
    machine.ports = [this](uint16_t port) -> uint8_t {
      if (port == 0x2FE) return msr(++msrReads);
      if (port == 0x2FD) return 0x60;
      return 0xFF;
    };
  }

  std::function<uint8_t(long)> msr = [](long) -> uint8_t { return 0x30; };
  long msrReads = 0;
};

TEST_F(FlowSend, ByteLeavesAtOnceWhileCtsIsOn) {
  SendByte('A', &EchoTyped);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"wait", "in 02fe 30", "pushf", "cli", "out 02fc 0f", "popf",
                                               "in 02fd 60", "out 02f8 41", "in 02fd 60", "in 02fd 60", "pushf",
                                               "cli", "out 02fc 0f", "popf"}));
  EXPECT_EQ(Row(1), "A");
}

TEST_F(FlowSend, ByteWaitsForCtsAndLeavesWhenItComes) {
  msr = [](long n) -> uint8_t { return n < 40 ? 0x20 : 0x30; };
  SendByte('B', &EchoTyped);
  EXPECT_EQ(msrReads, 40);
  EXPECT_EQ(CountOf(PortTrace(), "out 02f8 42"), 1);
  EXPECT_EQ(Row(1), "B");
}

// CTS that stays off for the whole second: the byte is neither written nor echoed, a failure line
// says why, and the register is not touched.
TEST_F(FlowSend, CtsThatStaysOffCostsTheByteAfterOneSecond) {
  msr = [](long) -> uint8_t { return 0x20; };

  SendByte('C', &EchoTyped);

  for (const std::string& access : PortTrace()) {
    EXPECT_NE(access.rfind("out 02f", 0), 0u) << access;
  }
  EXPECT_EQ(Row(1), "Hardware transmission failure #4: no CTS, byte not sent!");
  EXPECT_EQ(console->CursorRow(), 2);
  // One timer reading before the first look at CTS and one after each: the wait ends at the first
  // reading a whole second after the first one. The timer counts down by 1000 a reading, and a
  // millisecond is 2386 counts.
  int readings = 0;
  for (const Access& access : machine.accesses) readings += access == test::Out(kTimerCommand, 0x00) ? 1 : 0;
  EXPECT_EQ(readings, 1 + msrReads);
  EXPECT_EQ(msrReads, 2386);
}

}  // namespace
}  // namespace korvalin::coretest
