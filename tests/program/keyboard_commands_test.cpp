/*
 * Drives HandleKey on a running terminal, with keys queued in machine.keys, and checks the port
 * trace, the screen and Term. Ordinary keys go out on port 0x2F8 with RTS raised around each byte
 * and are echoed in green. F2 to F10 program a rate and keep the frame. Alt keys set a frame,
 * toggle the debug layout, send a test pattern, open the frame and hex-byte prompts, or hold a
 * break. Each HandleKey call takes one key, and an extended key counts as one key with both of its
 * codes taken.
 */
#include "program/core/keyboard_commands.h"

#include "command_fixture.h"
#include "program/serial/line_settings.h"

namespace korvalin::coretest {
namespace {

// These are the second codes of extended keys as passed to Press; kScanAltX comes from the
// fixture.
constexpr uint8_t kAltU = 0x16, kAltD = 0x20, kAlt7 = 0x7E, kAlt8 = 0x7F;
constexpr uint8_t kAltF = 0x21, kAltH = 0x23, kAltK = 0x25;  // added keys

class KeyboardTest : public RunningTerminalTest {};

struct OrdinaryCase {
  uint8_t code;
  const char* name;
};

class OrdinaryKeyTest : public KeyboardTest, public ::testing::WithParamInterface<OrdinaryCase> {};

TEST_P(OrdinaryKeyTest, IsSentAsItsOwnCodeWithRtsAround) {
  const OrdinaryCase c = GetParam();
  // Only the low byte of this key word is expected on port 02f8; the 0x22 high byte plays no part
  // in what is sent.
  machine.keys.push_back(static_cast<uint16_t>(0x2200 | c.code));

  HandleKey();

  // 0x0F and 0x0D differ only in bit 1, the RTS bit of the modem control register at 0x2FC.
  // Between the two writes come a line status read, the data byte, and two more status reads.
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"out 02fc 0f", "in 02fd 60", "out 02f8 " + Hex(c.code, 2),
                                                   "in 02fd 60", "in 02fd 60", "out 02fc 0d"}))
      << c.name;
  EXPECT_TRUE(machine.keys.empty());
}

// 0x16 matches kAltU's value and 0xFF is a full byte; as ordinary keys both are sent as data, not
// run as commands.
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
  // Enter sends only code 13, with no line feed, even though the echo moves to a new line.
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
  // 0x03 is 8N1. The cursor is put at column 9, row 3 to show that redrawing the status line gives
  // the cursor back.
  Term.LineControl = 0x03;
  Term.FormatText = "8N1";
  console->MoveCursor(9, 3);
  Press(c.scan);

  HandleKey();

  EXPECT_EQ(Term.BaudRate, c.rate);
  auto ports = PortTrace();
  ASSERT_GE(ports.size(), 4u);
  EXPECT_EQ(ports[0], "out 02fb 80");
  // 0x80 on 0x2FB opens the divisor latch. ports[1] is the divisor's low byte, and ports[3] writes
  // the frame back with the latch closed, so the format stays 8N1.
  EXPECT_EQ(ports[1], "out 02f8 " + Hex(c.divisor, 2));
  EXPECT_EQ(ports[3], "out 02fb 03");
  EXPECT_EQ(Term.FormatText, "8N1");
  // Status columns 19 to 30 show the rate right-aligned in five characters, followed by " Baud ".
  EXPECT_EQ(machine.RowText(25).substr(18, 12), std::string(" ") + c.shown + " Baud ");
  EXPECT_EQ(console->CursorColumn(), 9);
  EXPECT_EQ(console->CursorRow(), 3);
}

// F2 records rate 0 with divisor 1. Each other divisor is 115200 divided by the rate, for example
// 2400 gives 48, which is 0x30. F9 gives 57600 and F10 gives 38400, so the rates do not rise in
// key order.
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
  // The frame name is set to match startLcr, so each case starts from a consistent register value
  // and name.
  Term.FormatText = c.startLcr == 0x1A ? "7E1" : "8N1";
  Term.BaudRate = 4800;
  Press(c.scan);

  HandleKey();

  EXPECT_EQ(Term.LineControl, c.lcr);
  EXPECT_EQ(Term.FormatText, c.text);
  EXPECT_EQ(Term.BaudRate, 4800);
  auto ports = PortTrace();
  ASSERT_GE(ports.size(), 4u);
  // At 4800 the divisor is 0x18 (24). It is written again even though only the frame changes.
  EXPECT_EQ(ports[1], "out 02f8 18");
  EXPECT_EQ(ports[3], "out 02fb " + Hex(c.lcr, 2));
  EXPECT_EQ(machine.RowText(25).substr(31, 5), std::string(" ") + c.text + " ");
}

// Each key is tried from both frames, including the one it already selects; the UART is written
// either way.
INSTANTIATE_TEST_SUITE_P(AltKeys, FormatKeyTest,
                         ::testing::Values(FormatKeyCase{kAlt7, 0x03, 0x1A, "7E1"}, FormatKeyCase{kAlt7, 0x1A, 0x1A, "7E1"},
                                           FormatKeyCase{kAlt8, 0x1A, 0x03, "8N1"},
                                           FormatKeyCase{kAlt8, 0x03, 0x03, "8N1"}));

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
  // Toggling the layout clears the window each time and touches no port.
  EXPECT_TRUE(machine.PortAccesses().empty());
}

TEST_F(KeyboardTest, TestPatternWithAKeyAlreadyWaitingSendsOneByte) {
  Press(kAltU);
  machine.TypeText("q");

  HandleKey();

  // With a key already waiting, the pattern sends one 0x55 and stops, leaving 'q' queued for the
  // next HandleKey.
  EXPECT_EQ(CountOf(PortTrace(), "out 02f8 55"), 1);
  ASSERT_EQ(machine.keys.size(), 1u);
  EXPECT_EQ(machine.keys.front(), 'q');
}

TEST_F(KeyboardTest, TestPatternRunsUntilAKeyArrivesAndLeavesItQueued) {
  int sent = 0;
  machine.onOut = [&](uint16_t port, uint8_t value) {
    // The third byte written makes Alt+X arrive. The pattern stops there, but the key stays queued
    // and is not handled, so ExitRequested stays false.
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
  // Each 0x55 sent is also echoed as 'U'.
  EXPECT_EQ(Row(1), "UUU");
}

// ---------------------------------------------------------------- added: Alt+F, Alt+K, Alt+H

// The frame prompt opens over the running terminal; whatever it ends with, the terminal comes back
// from its snapshot, the receiver is read once and the status line shows the frame in force.
class FramePromptTest : public KeyboardTest {
 protected:
  void Answer(const std::string& keys) {
    Term.BaudRate = 4800;
    // Starting from 4800 and 5S2 makes any change of rate or frame show. Column 7 below is the
    // cell just after "before".
    UseFrame(0x3C);  // 5S2
    console->PutText("before");
    Press(kAltF);
    machine.TypeText(keys);
    HandleKey();
    EXPECT_TRUE(machine.keys.empty());
    EXPECT_EQ(Row(1), "before") << "the snapshot is back";
    EXPECT_EQ(console->CursorColumn(), 7);
    EXPECT_EQ(console->CursorRow(), 1);
    EXPECT_EQ(console->WindowBottom(), 23);
    EXPECT_EQ(machine.beeps, 0);
  }

  // The frame programmed at the current rate (divisor 24), as Alt+7 and Alt+8 do.
  static std::vector<std::string> Programmed(uint8_t lcr) {
    // The divisor latch is opened, divisor 0x0018 is written low byte then high byte, and the
    // frame is written with the latch closed. Then come the modem control write and three reads of
    // the receiver, two of them after a wait.
    return {"out 02fb 80", "out 02f8 18", "out 02f9 00", "out 02fb " + Hex(lcr, 2), "out 02fc 0d", "wait",
            "in 02f8 00", "wait", "in 02f8 00", "in 02f8 00"};
  }
};

TEST_F(FramePromptTest, SetsTheFrameTypedAtTheCurrentRate) {
  Answer("8e1\r");
  EXPECT_EQ(Term.LineControl, 0x1B);
  EXPECT_EQ(Term.FormatText, "8E1");
  EXPECT_EQ(Term.BaudRate, 4800);
  EXPECT_EQ(PortTrace(), Programmed(0x1B));
  EXPECT_EQ(machine.RowText(25).substr(31, 5), " 8E1 ");
}

TEST_F(FramePromptTest, EnterAloneProgramsTheCurrentFrameAgain) {
  Answer("\r");
  EXPECT_EQ(Term.LineControl, 0x3C);
  EXPECT_EQ(PortTrace(), Programmed(0x3C));
  EXPECT_EQ(machine.RowText(25).substr(31, 5), " 5S2 ");
}

TEST_F(FramePromptTest, EscapeLeavesTheLineAlone) {
  Answer("7O1\x1b");
  EXPECT_EQ(Term.LineControl, 0x3C);
  EXPECT_EQ(Term.FormatText, "5S2");
  // Escape leaves only the one receiver read made as the terminal comes back.
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02f8 00"}));
}

// The break bit on the frame in use, a 250 ms wait, the frame again: nothing else, no screen
// change.
TEST_F(KeyboardTest, BreakKeyHoldsTheBreakBitOnTheFrameInUse) {
  UseFrame(0x1B);
  console->PutText("text");
  const auto video = machine.video;
  Press(kAltK);

  HandleKey();

  // 0x5B is 0x1B with bit 6 set, the break bit of the line control register; the plain frame is
  // written back after the wait.
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"out 02fb 5b", "wait", "out 02fb 1b"}));
  EXPECT_EQ(machine.video, video);
  EXPECT_EQ(Term.LineControl, 0x1B);
}

class HexBytesKeyTest : public KeyboardTest {
 protected:
  void Answer(const std::string& keys) {
    console->PutText("ab");
    Press(kAltH);
    machine.TypeText(keys);
    HandleKey();
    EXPECT_TRUE(machine.keys.empty());
  }

  // The receiver read as the terminal comes back, then each byte sent as a typed key is.
  static std::vector<std::string> Sent(const std::vector<uint8_t>& bytes) {
    // The trace starts with the receiver read; each byte then repeats the same six accesses a
    // typed key gives in OrdinaryKeyTest.
    std::vector<std::string> trace = {"in 02f8 00"};
    for (uint8_t b : bytes) {
      for (const std::string& t : {std::string("out 02fc 0f"), std::string("in 02fd 60"), "out 02f8 " + Hex(b, 2),
                                   std::string("in 02fd 60"), std::string("in 02fd 60"), std::string("out 02fc 0d")}) {
        trace.push_back(t);
      }
    }
    return trace;
  }
};

TEST_F(HexBytesKeyTest, SendsEachByteAsATypedKeyWithItsGreenEcho) {
  // "41 0d42" gives 0x41, 0x0D and 0x42: 'A' follows "ab" on row 1, 0x0D moves the echo to a new
  // line, and 'B' lands on row 2.
  Answer("41 0d42\r");
  EXPECT_EQ(PortTrace(), Sent({0x41, 0x0D, 0x42}));
  EXPECT_EQ(Row(1), "abA");
  EXPECT_EQ(Row(2), "B");
  EXPECT_EQ(machine.AttrAt(3, 1), kAttrGreenOnBlue);
  EXPECT_EQ(machine.AttrAt(1, 2), kAttrGreenOnBlue);
  EXPECT_EQ(machine.beeps, 0);
}

TEST_F(HexBytesKeyTest, EnterAloneOrEscapeSendsNothing) {
  // Enter on an empty entry, and Escape after digits, both send nothing beyond the one receiver
  // read.
  for (const char* keys : {"\r", "41\x1b"}) {
    console->ClearWindow();
    machine.ClearLog();
    Answer(keys);
    EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02f8 00"})) << keys;
    EXPECT_EQ(Row(1), "ab");
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(machine.beeps, 0);
  }
}

// A refused entry sends nothing: a beep and one line that says why, on a line of its own.
TEST_F(HexBytesKeyTest, RefusedEntrySendsNothingAndSaysWhy) {
  struct Case {
    std::string keys;
    const char* line;
  };
  // The columns in these messages are the ones ParseHexBytes reports. 130 zeros make 65 bytes, one
  // more than allowed.
  const std::vector<Case> cases = {
      {"41 4\r", "Hex bytes not sent: the digits from column 4 end half way through a byte."},
      {"41 x2\r", "Hex bytes not sent: x at column 4 is no hex digit."},
      {"0x41\r", "Hex bytes not sent: x at column 2 is no hex digit."},
      {std::string(130, '0') + "\r", "Hex bytes not sent: more than 64 bytes."},
  };
  for (const Case& c : cases) {
    console->ClearWindow();
    machine.ClearLog();
    machine.beeps = 0;
    Answer(c.keys);
    EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02f8 00"})) << c.keys;
    EXPECT_EQ(machine.beeps, 1);
    EXPECT_EQ(Row(1), "ab");
    EXPECT_EQ(Row(2), c.line);
    // The message ends in a new line, so the cursor waits at column 1 of the row below it.
    EXPECT_EQ(console->CursorRow(), 3);
    EXPECT_EQ(console->CursorColumn(), 1);
  }
}

class UnboundKeyTest : public KeyboardTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(UnboundKeyTest, IsConsumedAndChangesNothing) {
  console->PutText("text");
  const auto video = machine.video;
  Press(GetParam());
  // The 'z' typed after the unbound key must still be there afterwards, which shows HandleKey took
  // both codes of the extended key and nothing more.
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

}  // namespace
}  // namespace korvalin::coretest
