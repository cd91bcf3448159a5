#include "program/core/keyboard_commands.h"

#include "program_fixture.h"
#include "program/serial/receive.h"

namespace korvalin::coretest {
namespace {

constexpr uint8_t kAltU = 0x16, kAltI = 0x17, kAltD = 0x20, kAltC = 0x2E, kAltB = 0x30;
constexpr uint8_t kF1 = 0x3B, kAlt1 = 0x78, kAlt2 = 0x79, kAlt7 = 0x7E, kAlt8 = 0x7F;

// A running terminal on a card at 0x2F8 (rate 9600, 7E1, both OUT bits on) whose UART is always
// ready to send; a card also answers at every other address.
class KeyboardTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Term.PortBase = 0x2F8;
    Term.BaudRate = 9600;
    Term.Out1On = Term.Out2On = true;
    Term.IrqLine = 5;
    machine.ports = [this](uint16_t port) -> uint8_t {
      if (port == 0x21) return 0xB8;
      if (port == 0xA1) return 0xFF;
      switch (port & 7) {
        case 5: return 0x60;
        case 4: return mcr;
        default: return 0x00;
      }
    };
  }

  void Press(uint8_t scan) { machine.TypeExtended(scan); }

  uint8_t mcr = 0x0D;
};

struct OrdinaryCase {
  uint8_t code;
  const char* name;
};

class OrdinaryKeyTest : public KeyboardTest, public ::testing::WithParamInterface<OrdinaryCase> {};

TEST_P(OrdinaryKeyTest, IsSentAsItsOwnCodeWithRtsAround) {
  const OrdinaryCase c = GetParam();
  machine.keys.push_back(static_cast<uint16_t>(0x2200 | c.code));

  HandleKey();

  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"out 02fc 0f", "in 02fd 60", "out 02f8 " + Hex(c.code, 2),
                                                   "in 02fd 60", "in 02fd 60", "out 02fc 0d"}))
      << c.name;
  EXPECT_TRUE(machine.keys.empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, OrdinaryKeyTest,
                         ::testing::Values(OrdinaryCase{'a', "letter"}, OrdinaryCase{13, "enter"},
                                           OrdinaryCase{8, "backspace"}, OrdinaryCase{27, "escape"},
                                           OrdinaryCase{3, "ctrl+c"}, OrdinaryCase{7, "ctrl+g"},
                                           OrdinaryCase{0xFF, "code 255"}, OrdinaryCase{0x16, "ctrl+v"}));

TEST_F(KeyboardTest, TypedLetterIsEchoedInGreen) {
  machine.TypeText("hi");
  HandleKey();
  HandleKey();
  EXPECT_EQ(Row(1), "hi");
  EXPECT_EQ(machine.AttrAt(2, 1), kAttrGreenOnBlue);
}

TEST_F(KeyboardTest, EnterStartsANewLineInTheEcho) {
  machine.TypeText("a\rb");
  for (int i = 0; i < 3; ++i) HandleKey();
  EXPECT_EQ(Row(1), "a");
  EXPECT_EQ(Row(2), "b");
  EXPECT_EQ(CountOf(PortTrace(), "out 02f8 0a"), 0) << "Enter sends 13 alone";
}

struct RateKeyCase {
  uint8_t scan;
  uint16_t rate;
  uint8_t divisor;
  const char* shown;
};

class RateKeyTest : public KeyboardTest, public ::testing::WithParamInterface<RateKeyCase> {};

TEST_P(RateKeyTest, ProgramsTheRateAndKeepsTheFormat) {
  const RateKeyCase c = GetParam();
  Term.LineControl = 0x03;
  Term.FormatText = "8N1";
  console->MoveCursor(9, 3);
  Press(c.scan);

  HandleKey();

  EXPECT_EQ(Term.BaudRate, c.rate);
  auto ports = PortTrace();
  ASSERT_GE(ports.size(), 4u);
  EXPECT_EQ(ports[0], "out 02fb 80");
  EXPECT_EQ(ports[1], "out 02f8 " + Hex(c.divisor, 2));
  EXPECT_EQ(ports[3], "out 02fb 03");
  EXPECT_EQ(Term.FormatText, "8N1");
  EXPECT_EQ(machine.RowText(25).substr(18, 12), std::string(" ") + c.shown + " Baud ");
  EXPECT_EQ(console->CursorColumn(), 9);
  EXPECT_EQ(console->CursorRow(), 3);
}

INSTANTIATE_TEST_SUITE_P(FunctionKeys, RateKeyTest,
                         ::testing::Values(RateKeyCase{0x3C, 0, 0x01, "    0"}, RateKeyCase{0x3D, 2400, 0x30, " 2400"},
                                           RateKeyCase{0x3E, 4800, 0x18, " 4800"},
                                           RateKeyCase{0x3F, 9600, 0x0C, " 9600"},
                                           RateKeyCase{0x40, 14400, 0x08, "14400"},
                                           RateKeyCase{0x41, 19200, 0x06, "19200"},
                                           RateKeyCase{0x42, 28800, 0x04, "28800"},
                                           RateKeyCase{0x43, 57600, 0x02, "57600"},
                                           RateKeyCase{0x44, 38400, 0x03, "38400"}));

struct FormatKeyCase {
  uint8_t scan;
  uint8_t startLcr;
  uint8_t lcr;
  const char* text;
};

class FormatKeyTest : public KeyboardTest, public ::testing::WithParamInterface<FormatKeyCase> {};

TEST_P(FormatKeyTest, ReprogramsTheUartEvenWhenTheFormatIsAlreadySet) {
  const FormatKeyCase c = GetParam();
  Term.LineControl = c.startLcr;
  Term.FormatText = c.startLcr == 0x1A ? "7E1" : "8N1";
  Term.BaudRate = 4800;
  Press(c.scan);

  HandleKey();

  EXPECT_EQ(Term.LineControl, c.lcr);
  EXPECT_EQ(Term.FormatText, c.text);
  EXPECT_EQ(Term.BaudRate, 4800);
  auto ports = PortTrace();
  ASSERT_GE(ports.size(), 4u);
  EXPECT_EQ(ports[1], "out 02f8 18");
  EXPECT_EQ(ports[3], "out 02fb " + Hex(c.lcr, 2));
  EXPECT_EQ(machine.RowText(25).substr(31, 5), std::string(" ") + c.text + " ");
}

INSTANTIATE_TEST_SUITE_P(AltKeys, FormatKeyTest,
                         ::testing::Values(FormatKeyCase{kAlt7, 0x03, 0x1A, "7E1"}, FormatKeyCase{kAlt7, 0x1A, 0x1A, "7E1"},
                                           FormatKeyCase{kAlt8, 0x1A, 0x03, "8N1"},
                                           FormatKeyCase{kAlt8, 0x03, 0x03, "8N1"}));

struct OutKeyCase {
  uint8_t scan;
  bool out1;
  bool out2;
  uint8_t written;
  const char* shown;
};

class OutKeyTest : public KeyboardTest, public ::testing::WithParamInterface<OutKeyCase> {};

TEST_P(OutKeyTest, TogglesOneOutBitAndKeepsTheRestOfTheRegister) {
  const OutKeyCase c = GetParam();
  mcr = 0x1F;  // DTR, RTS, both OUT bits and loop-back as the register reads
  Press(c.scan);

  HandleKey();

  EXPECT_EQ(Term.Out1On, c.out1);
  EXPECT_EQ(Term.Out2On, c.out2);
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02fc 1f", "out 02fc " + Hex(c.written, 2)}));
  EXPECT_EQ(machine.RowText(25).substr(37, 2), c.shown);
}

INSTANTIATE_TEST_SUITE_P(AltKeys, OutKeyTest,
                         ::testing::Values(OutKeyCase{kAlt1, false, true, 0x1B, "01"},
                                           OutKeyCase{kAlt2, true, false, 0x17, "10"}));

TEST_F(KeyboardTest, DebugKeyTogglesTheLayoutAndClearsTheWindowEachTime) {
  console->PutText("before");
  Press(kAltD);
  HandleKey();
  EXPECT_TRUE(Term.DebugMode);
  EXPECT_EQ(console->WindowBottom(), 19);
  EXPECT_EQ(Row(1), "");

  console->PutText("during");
  Press(kAltD);
  HandleKey();
  EXPECT_FALSE(Term.DebugMode);
  EXPECT_EQ(console->WindowBottom(), 23);
  EXPECT_EQ(Row(1), "");
  EXPECT_TRUE(machine.PortAccesses().empty());
}

TEST_F(KeyboardTest, ExitKeyOnlyRequestsTheExit) {
  Press(kScanAltX);
  HandleKey();
  EXPECT_TRUE(Term.ExitRequested);
  EXPECT_TRUE(machine.accesses.empty());
}

TEST_F(KeyboardTest, ClearKeyClearsTheWindowAndDiscardsTheReceiverByte) {
  console->PutLine("old text");
  Press(kAltC);

  HandleKey();

  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(console->CursorRow(), 1);
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02f8 00"}));
}

TEST_F(KeyboardTest, ClearKeyInDebugModeClearsThePanelToo) {
  Term.DebugMode = true;
  console->SetWindow(1, 21, 80, 24);
  console->PutText("41 42 ");
  console->SetWindow(1, 1, 80, 20);
  console->PutText("AB");
  Press(kAltC);

  HandleKey();

  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(21), "");
  EXPECT_EQ(console->WindowBottom(), 19);
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02f8 00"}));
}

TEST_F(KeyboardTest, HelpKeyWritesTheHelpText) {
  Press(kF1);
  HandleKey();
  EXPECT_NE(Row(1).find("Help"), std::string::npos);
  EXPECT_EQ(console->CursorRow(), 23);
  EXPECT_TRUE(machine.PortAccesses().empty());
}

TEST_F(KeyboardTest, TestPatternWithAKeyAlreadyWaitingSendsOneByte) {
  Press(kAltU);
  machine.TypeText("q");

  HandleKey();

  EXPECT_EQ(CountOf(PortTrace(), "out 02f8 55"), 1);
  ASSERT_EQ(machine.keys.size(), 1u);
  EXPECT_EQ(machine.keys.front(), 'q');
}

TEST_F(KeyboardTest, TestPatternRunsUntilAKeyArrivesAndLeavesItQueued) {
  int sent = 0;
  machine.onOut = [&](uint16_t port, uint8_t value) {
    if (port == 0x2F8 && value == 0x55 && ++sent == 3) machine.TypeExtended(kScanAltX);
  };
  Press(kAltU);

  HandleKey();

  EXPECT_EQ(sent, 3);
  EXPECT_FALSE(Term.ExitRequested);
  ASSERT_EQ(machine.keys.size(), 1u);
  // Each byte is a complete send: RTS on before it and off after it.
  std::vector<std::string> mcrWrites;
  for (const auto& t : PortTrace()) {
    if (t.rfind("out 02fc", 0) == 0 || t == "out 02f8 55") mcrWrites.push_back(t);
  }
  EXPECT_EQ(mcrWrites, (std::vector<std::string>{"out 02fc 0f", "out 02f8 55", "out 02fc 0d", "out 02fc 0f",
                                                 "out 02f8 55", "out 02fc 0d", "out 02fc 0f", "out 02f8 55",
                                                 "out 02fc 0d"}));
  EXPECT_EQ(Row(1), "UUU");
}

class UnboundKeyTest : public KeyboardTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(UnboundKeyTest, IsConsumedAndChangesNothing) {
  console->PutText("text");
  const auto video = machine.video;
  Press(GetParam());
  machine.TypeText("z");

  HandleKey();

  EXPECT_TRUE(machine.accesses.empty());
  EXPECT_EQ(machine.video, video);
  EXPECT_EQ(Term.BaudRate, 9600);
  EXPECT_FALSE(Term.DebugMode);
  EXPECT_FALSE(Term.ExitRequested);
  EXPECT_EQ(console->ReadKeyCode(), 'z') << "both codes of the extended key were taken";
}

INSTANTIATE_TEST_SUITE_P(Scans, UnboundKeyTest, ::testing::Values(0x1E, 0x48, 0x50, 0x85, 0x2C, 0x01));

TEST_F(KeyboardTest, InterruptLineKeyMovesToTheNewLineUnderOneSnapshot) {
  const HandlerAddress line5 = machine.vectors[0x0D];
  InstallIrq(5);
  console->PutText("hello");
  machine.ClearLog();
  Press(kAltI);
  machine.TypeText("7\r");

  HandleKey();

  EXPECT_EQ(Term.IrqLine, 7);
  EXPECT_EQ(ArmedIrqLine(), 7);
  EXPECT_EQ(machine.vectors[0x0D], line5);
  EXPECT_EQ(machine.vectors[0x0F].routine, &ReceiveIsr);
  EXPECT_EQ(Row(1), "hello");
  EXPECT_EQ(machine.AttrAt(1, 1), kAttrWhiteOnBlue);
  EXPECT_NE(machine.RowText(25).find(" IRQ 7 "), std::string::npos);
  EXPECT_EQ(console->CursorColumn(), 6);
  EXPECT_EQ(console->CursorRow(), 1);
  EXPECT_EQ(console->Attribute(), kAttrWhiteOnBlue);
  EXPECT_EQ(console->WindowBottom(), 23);
  // The two settle reads of the line change, then the discarded read of the receiver.
  auto trace = Trace();
  ASSERT_GE(trace.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(trace.end() - 5, trace.end()),
            (std::vector<std::string>{"wait", "in 02f8 00", "wait", "in 02f8 00", "in 02f8 00"}));
}

TEST_F(KeyboardTest, RefusedInterruptLineBeepsAndRearmsTheCurrentLine) {
  InstallIrq(5);
  machine.ClearLog();
  Press(kAltI);
  machine.TypeText("1\r");

  HandleKey();

  EXPECT_EQ(machine.beeps, 1);
  EXPECT_EQ(Term.IrqLine, 5);
  EXPECT_EQ(ArmedIrqLine(), 5);
  EXPECT_EQ(CountOf(Trace(), "setvec 0d"), 2);
}

TEST_F(KeyboardTest, BaseAddressKeyMovesThePortAndRearmsTheLine) {
  InstallIrq(5);
  console->PutText("kept");
  machine.ClearLog();
  Press(kAltB);
  machine.TypeText("2e8\r");

  HandleKey();

  EXPECT_EQ(Term.PortBase, 0x2E8);
  EXPECT_EQ(ArmedIrqLine(), 5);
  auto ports = PortTrace();
  EXPECT_EQ(CountOf(ports, "out 02eb 80"), 1);
  EXPECT_EQ(CountOf(ports, "out 02e9 01"), 1) << "the receive interrupt is enabled at the new address";
  EXPECT_EQ(ports.back(), "in 02e8 00");
  EXPECT_EQ(Row(1), "kept");
  EXPECT_NE(machine.RowText(25).find(" 02E8H "), std::string::npos);
  EXPECT_EQ(console->Attribute(), kAttrWhiteOnBlue);
}

}  // namespace
}  // namespace korvalin::coretest
