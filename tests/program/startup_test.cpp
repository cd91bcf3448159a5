/*
 * Tests ProgramMain, ExitProgram and MainLoop on the ProgramTest fixture's scripted machine. Port
 * reads come from a lambda, while keys, extended keys and command-line arguments are queued. Trace
 * and PortTrace return the machine calls in order. ProgramMain and ExitProgram end by throwing
 * ProgramEnded, and the helpers turn that into an exit code. Startup tests check the resulting
 * Term record, the order of calibration, mouse search, card check and port writes, and the exit
 * screen. MainLoop tests check how received bytes, typed keys, Alt+X and BEL tones interleave
 * across loop passes.
 */
#include "program/core/startup.h"

#include <algorithm>

#include "program_fixture.h"
#include "program/serial/receive.h"
#include "program/timing/delay.h"

namespace korvalin::coretest {
namespace {

class StartupTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Port 0x21 answers with masterMask and port 0xA1 with all bits set. Any other port is decoded
    // by its low three bits, so every base address looks like a card. Offset 5 returns 0x60, which
    // the endless-stream test's comment shows is an empty transmitter with no data waiting.
    machine.ports = [this](uint16_t port) -> uint8_t {
      if (port == 0x21) return masterMask;
      if (port == 0xA1) return 0xFF;
      switch (port & 7) {
        case 5: return 0x60;
        case 4: return 0x01;
        default: return 0x00;  // a card answers everywhere
      }
    };
  }

  // The program as the process starts it: a fresh record and a console over the whole screen.
  void FreshProcess() {
    // Resetting the state, the console and the log makes the trace begin at ProgramMain's first
    // call.
    ResetProgramState();
    console.emplace(machine);
    SetConsole(&*console);
    machine.ClearLog();
  }

  // ProgramMain only leaves by throwing ProgramEnded. A normal return is recorded as a failure and
  // yields -100, a code no run produces here.
  int RunProgram() {
    try {
      ProgramMain();
    } catch (const ProgramEnded& end) {
      return end.exitCode;
    }
    ADD_FAILURE() << "ProgramMain returned";
    return -100;
  }

  // Same as RunProgram but for ExitProgram alone; a return yields -100 without a failure being
  // recorded.
  int RunExit() {
    try {
      ExitProgram();
    } catch (const ProgramEnded& end) {
      return end.exitCode;
    }
    return -100;
  }

  size_t IndexOf(const std::vector<std::string>& trace, const std::string& item) const {
    return static_cast<size_t>(std::find(trace.begin(), trace.end(), item) - trace.begin());
  }

  // This is the mask value port 0x21 returns. With -i5 the program writes 0x98 (0xB8 with bit 5,
  // 0x20, cleared) and at exit writes 0xB8 back.
  uint8_t masterMask = 0xB8;
};

TEST_F(StartupTest, DefaultsAndPromptAnswersGiveThePollingTerminal) {
  FreshProcess();
  machine.TypeText("\r\r");  // the offered address, then the offered interrupt line
  machine.TypeExtended(kScanAltX);

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(Term.ScreenRows, 25);
  EXPECT_EQ(Term.PortBase, 0x300);
  EXPECT_EQ(Term.IrqLine, 0);
  EXPECT_TRUE(Term.PollingMode);
  EXPECT_EQ(Term.BaudRate, 9600);
  EXPECT_EQ(Term.LineControl, 0x1A);
  EXPECT_EQ(Term.FormatText, "7E1");
  EXPECT_TRUE(Term.Out1On);
  EXPECT_TRUE(Term.Out2On);
  EXPECT_FALSE(Term.DebugMode);
  EXPECT_FALSE(Term.MousePresent);
  EXPECT_TRUE(console->DirectVideo());
  EXPECT_TRUE(machine.keys.empty());

  auto trace = Trace();
  // Calibration comes before anything else, then the mouse search and the card check.
  EXPECT_EQ(trace[0], "wait");
  EXPECT_EQ(trace[1], "mouse 0");
  EXPECT_LT(IndexOf(trace, "mouse 8"), IndexOf(trace, "inw 0300 0000"));
  // The card check reads the base port before the first UART write to port 0x303.
  EXPECT_LT(IndexOf(trace, "inw 0300 0000"), IndexOf(trace, "out 0303 80"));
  // The modem-control register holds 0x01 until the main loop writes the OUT bits.
  size_t idleWithoutOut = IndexOf(trace, "out 0304 01");
  size_t idleWithOut = IndexOf(trace, "out 0304 0d");
  EXPECT_LT(idleWithoutOut, idleWithOut);
  // Checks that the 0x0D write was found at all, since IndexOf returns size() when it is missing.
  EXPECT_LT(idleWithOut, trace.size());

  EXPECT_EQ(Row(1), "Exiting Korvalin. . .");
  EXPECT_EQ(machine.AttrAt(1, 1), 0x07);
  // Every other row is blank and grey on black at exit.
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(Row(row), "") << row;
  EXPECT_EQ(machine.AttrAt(80, 25), 0x07);
}

// A second run in the same process starts from the start values, not from what the first left.
TEST_F(StartupTest, ASecondRunStartsFromTheStartValues) {
  FreshProcess();
  machine.args = {"-i5", "-a2F8", "-b19200", "-p8N1"};
  machine.TypeExtended(kScanAltX);
  ASSERT_EQ(RunProgram(), 0);
  // This simulates state a first run could leave; the second run must clear it itself.
  Term.DebugMode = true;  // as Alt+D would have left it

  // Only the console is renewed, with no ResetProgramState, so ProgramMain's own start-up must
  // restore the defaults.
  console.emplace(machine);
  SetConsole(&*console);
  machine.args = {};
  machine.TypeText("\r\r");  // the offered address, then the offered interrupt line
  machine.TypeExtended(kScanAltX);
  ASSERT_EQ(RunProgram(), 0);

  EXPECT_EQ(Term.PortBase, 0x300);
  EXPECT_TRUE(Term.PollingMode);
  EXPECT_EQ(Term.BaudRate, 9600);
  EXPECT_EQ(Term.FormatText, "7E1");
  EXPECT_FALSE(Term.DebugMode);
  EXPECT_TRUE(machine.keys.empty()) << "both prompts were asked again";
}

TEST_F(StartupTest, OptionsSkipTheCardCheckAndPromptsAndExitPutsTheLineBack) {
  // Vector 0x0D is the one IRQ 5 uses on the PC's master interrupt controller (0x08 + 5). It is
  // captured before the run so the exit can be shown to put it back.
  const HandlerAddress bios = machine.vectors[0x0D];
  FreshProcess();
  machine.args = {"-i5", "-a2F8", "-b19200", "-p8N1"};
  machine.TypeExtended(kScanAltX);

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(Term.PortBase, 0x2F8);
  EXPECT_EQ(Term.IrqLine, 5);
  EXPECT_FALSE(Term.PollingMode);
  EXPECT_EQ(Term.BaudRate, 19200);
  EXPECT_EQ(Term.FormatText, "8N1");
  auto ports = PortTrace();
  // rfind with position 0 equals 0 only when the entry starts with "inw".
  for (const auto& p : ports) EXPECT_NE(p.rfind("inw", 0), 0u) << "no card check with -a";
  // A divisor low byte of 6 matches 115200 / 19200. Line control 0x03 is the 8N1 value, as 0x1A is
  // 7E1's in the default test.
  EXPECT_EQ(CountOf(ports, "out 02f8 06"), 1);
  EXPECT_EQ(CountOf(ports, "out 02fb 03"), 1);
  EXPECT_LT(IndexOf(ports, "out 0021 98"), IndexOf(ports, "out 0021 b8"));
  // The last port write at exit is the idle modem-control value 0x0D.
  EXPECT_EQ(ports.back(), "out 02fc 0d");
  EXPECT_EQ(machine.vectors[0x0D], bios);
  EXPECT_EQ(ArmedIrqLine(), 0);
}

TEST_F(StartupTest, ScreenRowsComeFromTheWholeScreenWindow) {
  UseRows(43);
  FreshProcess();
  machine.args = {"-i0", "-a300"};
  machine.TypeExtended(kScanAltX);
  std::string statusAtExit;
  // This fakes mouse functions 0, 2 and 3. Reset reports a driver, hide-cursor (ax 2) samples the
  // bottom row, and position returns no buttons at (0,0).
  machine.mouseDriver = [&](MouseRegisters in) {
    if (in.ax == 2) statusAtExit = Row(43);
    if (in.ax == 0) in.ax = 0xFFFF;
    if (in.ax == 3) in.bx = in.cx = 0;
    return in;
  };

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(Term.ScreenRows, 43);
  EXPECT_TRUE(Term.MousePresent);
  // On a 43-row screen the status line, still drawn at exit, sits on row 43.
  EXPECT_NE(statusAtExit.find("0300H"), std::string::npos) << statusAtExit;
}

TEST_F(StartupTest, EscapeOnTheCardCheckEndsWithoutTouchingAnyVector) {
  const auto vectors = machine.vectors;
  // Every port reads all ones, so no base address passes the card check.
  machine.ports = [](uint16_t) -> uint8_t { return 0xFF; };  // no card anywhere
  FreshProcess();
  machine.args = {"-i5"};
  // The CR answers the address prompt and Esc then ends at the failed card check, before any
  // interrupt setup.
  machine.TypeText("\r\x1b");

  EXPECT_EQ(RunProgram(), 0);

  EXPECT_EQ(machine.vectors, vectors);
  auto trace = Trace();
  // No access to the master mask port appears, so nothing was armed.
  for (const auto& t : trace) EXPECT_EQ(t.find("0021"), std::string::npos) << t;
  EXPECT_EQ(Row(1), "Exiting Korvalin. . .");
}

TEST_F(StartupTest, ExitWithNothingArmedWritesOnlyTheUartAndTheMasterAcknowledge) {
  Term.PortBase = 0x2F8;
  Term.Out1On = Term.Out2On = true;
  Term.MousePresent = true;
  console->PutText("left over");

  EXPECT_EQ(RunExit(), 0);

  // With nothing armed, the exit disables UART interrupts, acknowledges the master controller with
  // 0x20, writes the idle modem control, hides the mouse and stops the tone, in that order.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"out 02f9 00", "out 0020 20", "out 02fc 0d", "mouse 2", "notone"}));
  EXPECT_EQ(Row(1), "Exiting Korvalin. . .");
  // The exit message overwrites the leftover text on row 1 and leaves the cursor on row 2.
  EXPECT_EQ(console->CursorRow(), 2);
}

// The main loop on an armed line (no polling) at 0x2F8.
class MainLoopTest : public StartupTest {
 protected:
  // PollingMode stays false from the fixture, so these loops run on an armed line.
  void SetUp() override {
    StartupTest::SetUp();
    Term.PortBase = 0x2F8;
    Term.Out1On = Term.Out2On = true;
  }
};

TEST_F(MainLoopTest, ReceivedDataIsShownBeforeAWaitingKey) {
  AppendReceived('r');
  Term.RxPending = true;
  machine.TypeText("k");
  machine.TypeExtended(kScanAltX);

  MainLoop();

  EXPECT_EQ(Row(1), "rk");
  // Received bytes are yellow and echoed keys green.
  EXPECT_EQ(machine.AttrAt(1, 1), kAttrYellowOnBlue);
  EXPECT_EQ(machine.AttrAt(2, 1), kAttrGreenOnBlue);
  EXPECT_EQ(PortTrace().front(), "out 02fc 0d") << "the loop starts by writing the idle modem control";
}

// Alt+X is read first and the loop ends after that pass, so the queued 'b' is never read.
TEST_F(MainLoopTest, ExitTakesEffectAtTheEndOfItsPass) {
  machine.TypeExtended(kScanAltX);
  machine.TypeText("b");

  MainLoop();

  EXPECT_TRUE(Term.ExitRequested);
  ASSERT_EQ(machine.keys.size(), 1u);
  EXPECT_EQ(machine.keys.front(), 'b');
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"out 02fc 0d"}));
}

TEST_F(MainLoopTest, PolledStreamHoldsKeysBackUntilItPauses) {
  Term.PollingMode = true;
  int reads = 0;
  machine.ports = [&](uint16_t port) -> uint8_t {
    // The first five status reads report data ready, and each data read returns the next letter
    // 'a'..'e'. The key is only taken once the sixth read shows no data.
    if (port == 0x2FD) return ++reads <= 5 ? 0x61 : 0x60;
    if (port == 0x2F8) return static_cast<uint8_t>('a' + reads - 1);
    return 0x00;
  };
  machine.TypeText("k");
  machine.TypeExtended(kScanAltX);

  MainLoop();

  EXPECT_EQ(Row(1), "abcdek");
}

// A receiver that never empties: after sixteen passes that drained while a key waited, the key
// goes first, and the bytes still pending follow on the next pass. Alt+X ends the program.
TEST_F(MainLoopTest, EndlessStreamLetsAWaitingKeyThroughEverySixteenPasses) {
  Term.PollingMode = true;
  machine.ports = [&](uint16_t port) -> uint8_t {
    if (port == 0x2FD) return 0x61;  // always data, transmitter always empty
    if (port == 0x2F8) return 'a';
    return 0x00;
  };
  machine.TypeText("k");
  machine.TypeExtended(kScanAltX);

  MainLoop();

  EXPECT_TRUE(Term.ExitRequested);
  EXPECT_TRUE(machine.keys.empty());
  // That is 16 + 1 + 17 = 34 characters on row 1.
  EXPECT_EQ(Row(1), std::string(16, 'a') + "k" + std::string(17, 'a'))
      << "16 drains, k, the byte polled with it and 16 more drains, then Alt+X";
  // Column 17 holds the key, so it is green.
  EXPECT_EQ(machine.AttrAt(17, 1), kAttrGreenOnBlue);
}

// Passes are counted as reads of the line-status port, one per loop pass.
struct BellCase {
  std::vector<int> bellPasses;  // passes on which a BEL is polled in
  int lastPassWithTone;         // the tone is still on when this pass starts, off at the next
};

class BellToneTest : public MainLoopTest, public ::testing::WithParamInterface<BellCase> {};

TEST_P(BellToneTest, ToneLastsTwoThousandFiveHundredPassesFromTheLastBel) {
  const BellCase& c = GetParam();
  Term.PollingMode = true;
  int pass = 0;
  // A placeholder at index 0 makes entry p the tone state at the start of pass p.
  std::vector<bool> toneAtStart(1, false);
  machine.ports = [&](uint16_t port) -> uint8_t {
    if (port == 0x2FD) {
      ++pass;
      toneAtStart.push_back(machine.toneOn);
      // Alt+X is queued five passes after the tone should stop, so the loop runs past the end of
      // the tone.
      if (pass == c.lastPassWithTone + 5) machine.TypeExtended(kScanAltX);
      bool bell = std::find(c.bellPasses.begin(), c.bellPasses.end(), pass) != c.bellPasses.end();
      // A bell pass reports data, and the data register returns 0x07.
      return bell ? 0x61 : 0x60;
    }
    if (port == 0x2F8) return 0x07;
    return 0x00;
  };

  MainLoop();

  ASSERT_GT(toneAtStart.size(), static_cast<size_t>(c.lastPassWithTone + 1));
  EXPECT_FALSE(toneAtStart[static_cast<size_t>(c.bellPasses.front())]);
  // With a bell at pass 1 the tone is on at the start of passes 2..2502. Every case sets
  // lastPassWithTone to the last bell pass plus 2501, so a second BEL at pass 1000 extends the
  // tone to 3501.
  for (int p = c.bellPasses.front() + 1; p <= c.lastPassWithTone; ++p) {
    ASSERT_TRUE(toneAtStart[static_cast<size_t>(p)]) << "pass " << p;
  }
  EXPECT_FALSE(toneAtStart[static_cast<size_t>(c.lastPassWithTone + 1)]);
  EXPECT_EQ(machine.toneHz, 500);
  EXPECT_EQ(Row(1), "") << "a BEL writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Bells, BellToneTest,
                         ::testing::Values(BellCase{{1}, 2502}, BellCase{{10}, 2511}, BellCase{{1, 1000}, 3501}));

}  // namespace
}  // namespace korvalin::coretest
