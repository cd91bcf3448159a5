#include "program/serial/transmit.h"

#include <algorithm>

#include "program_fixture.h"
#include "program/ui/terminal_window.h"

namespace korvalin::coretest {
namespace {

// The send on a card at 0x2F8 whose line status register reads `lsr(n)` on its n-th read.
class TransmitTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Term.PortBase = 0x2F8;
    machine.ports = [this](uint16_t port) -> uint8_t {
      if (port != 0x2FD) return 0xFF;
      return lsr(++lsrReads);
    };
    echoLog = &machine.accesses;
    echoes.clear();
  }

  // Where in the access log each echo happened, and of which byte.
  static void RecordingEcho(uint8_t value) {
    echoes.push_back({echoLog->size(), value});
  }

  std::function<uint8_t(long)> lsr = [](long) -> uint8_t { return 0x60; };
  long lsrReads = 0;

  struct Echo {
    size_t at;
    uint8_t value;
  };
  static inline std::vector<Access>* echoLog = nullptr;
  static inline std::vector<Echo> echoes;
};

TEST_F(TransmitTest, ReadyUartSendsWithRtsAroundTheByte) {
  SendByte('A', &RecordingEcho);

  EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02fc 03", "in 02fd 60", "out 02f8 41", "in 02fd 60",
                                               "in 02fd 60", "out 02fc 01"}));
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0].value, 'A');
  EXPECT_EQ(echoes[0].at, 3u) << "the echo comes right after the byte is written";
}

TEST_F(TransmitTest, SilentUartGivesAllThreeFailureLinesAndStillSends) {
  lsr = [](long) -> uint8_t { return 0x00; };

  SendByte('A', &EchoTyped);

  auto ports = PortTrace();
  ASSERT_EQ(ports.size(), 3u * 65535u + 3u);
  EXPECT_EQ(ports.front(), "out 02fc 03");
  EXPECT_EQ(ports[65536], "out 02f8 41");  // after exactly 65,535 status reads
  EXPECT_EQ(ports.back(), "out 02fc 01");  // RTS is dropped all the same
  EXPECT_EQ(CountOf(ports, "in 02fd 00"), 3 * 65535);
  EXPECT_EQ(Row(1), "Hardware transmission failure #1!");
  EXPECT_EQ(Row(2), "AHardware transmission failure #2!");
  EXPECT_EQ(Row(3), "Hardware transmission failure #3!");
  EXPECT_EQ(console->CursorRow(), 4);
  EXPECT_EQ(console->CursorColumn(), 1);
}

TEST_F(TransmitTest, EmptyAddressEndsEveryWaitAtTheFirstRead) {
  lsr = [](long) -> uint8_t { return 0xFF; };
  SendByte('x', &RecordingEcho);
  EXPECT_EQ(lsrReads, 3);
  EXPECT_EQ(Row(1), "");
}

TEST_F(TransmitTest, HoldingRegisterEmptyButNeverTransmitterEmptyGivesOnlyFailureThree) {
  lsr = [](long) -> uint8_t { return 0x20; };

  SendByte('B', &EchoTyped);

  EXPECT_EQ(lsrReads, 2 + 65535);
  EXPECT_EQ(Row(1), "BHardware transmission failure #3!");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(PortTrace().back(), "out 02fc 01");
}

TEST_F(TransmitTest, WaitThatSucceedsJustBeforeItsBoundReportsNothing) {
  lsr = [](long n) -> uint8_t { return n == 65534 ? 0x20 : 0x00; };
  WaitLineStatus(0x20, 1);
  EXPECT_EQ(lsrReads, 65534);
  EXPECT_EQ(Row(1), "");
}

TEST_F(TransmitTest, WaitThatSucceedsOnItsLastPermittedReadReportsNothing) {
  lsr = [](long n) -> uint8_t { return n == 65535 ? 0x20 : 0x00; };
  WaitLineStatus(0x20, 2);
  EXPECT_EQ(lsrReads, 65535);
  EXPECT_EQ(Row(1), "");
}

TEST_F(TransmitTest, WaitLooksOnlyAtItsOwnBit) {
  lsr = [](long n) -> uint8_t { return n < 5 ? 0x20 : 0x40; };
  WaitLineStatus(0x40, 3);
  EXPECT_EQ(lsrReads, 5);
  EXPECT_EQ(Row(1), "");
}

TEST_F(TransmitTest, FailureLineUsesTheColoursInEffect) {
  lsr = [](long) -> uint8_t { return 0x00; };
  console->SetForeground(14);
  WaitLineStatus(0x40, 2);
  EXPECT_EQ(Row(1), "Hardware transmission failure #2!");
  EXPECT_EQ(machine.AttrAt(1, 1), kAttrYellowOnBlue);
}

struct RtsCase {
  bool out1;
  bool out2;
  uint8_t during;
  uint8_t after;
};

class TransmitRtsTest : public TransmitTest, public ::testing::WithParamInterface<RtsCase> {};

TEST_P(TransmitRtsTest, ModemControlHoldsRtsOnlyDuringTheSend) {
  const RtsCase c = GetParam();
  Term.Out1On = c.out1;
  Term.Out2On = c.out2;

  SendByte(0x0D, &RecordingEcho);

  auto ports = PortTrace();
  EXPECT_EQ(ports.front(), "out 02fc " + Hex(c.during, 2));
  EXPECT_EQ(ports[2], "out 02f8 0d");
  EXPECT_EQ(ports.back(), "out 02fc " + Hex(c.after, 2));
}

INSTANTIATE_TEST_SUITE_P(OutBits, TransmitRtsTest,
                         ::testing::Values(RtsCase{true, true, 0x0F, 0x0D}, RtsCase{false, false, 0x03, 0x01},
                                           RtsCase{true, false, 0x07, 0x05}));

TEST_F(TransmitTest, TestPatternSendsUAndEchoesItInTheCurrentColours) {
  console->SetForeground(14);  // left yellow by a received byte

  SendTestPattern();

  EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02fc 03", "in 02fd 60", "out 02f8 55", "in 02fd 60",
                                               "in 02fd 60", "out 02fc 01"}));
  EXPECT_EQ(machine.CharAt(1, 1), 'U');
  EXPECT_EQ(machine.AttrAt(1, 1), kAttrYellowOnBlue);
}

}  // namespace
}  // namespace korvalin::coretest
