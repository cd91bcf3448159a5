// Whole-program runs on the emulated PC for the commands that both a key and a status-line zone
// give: every case runs once from the key and once from a click on the zone. Where the two ways
// differ, the expectation says which way does what.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "system/run_steps.h"

namespace korvalin::test {
namespace {

// ---------------------------------------------------------------- OUT bits

struct OutCase {
  const char* name;
  uint8_t presetMcr;  // written straight into the UART before the commands; 0: left as the program set it
  std::vector<KeyAndZone> commands;
  uint8_t mcr;
  const char* outs;
};

class OutBits : public ::testing::TestWithParam<CaseAndWay<OutCase>> {};

TEST_P(OutBits, ChangeOnlyTheirOwnBit) {
  const auto& c = std::get<0>(GetParam());
  const auto& way = std::get<1>(GetParam());
  SystemRun run({.args = {"-a300", "-i5"}});
  CardSeen seen;
  Steps steps(run, kRunning);
  if (c.presetMcr != 0) {
    steps.Do([&] { run.machine->Card().Write(pc::Uart::kMcr, c.presetMcr, run.machine->Now()); });
  }
  for (const KeyAndZone& command : c.commands) steps.Give(command, way);
  steps.Do(SeeCard(run, seen)).Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(seen.mcr, c.mcr);
  EXPECT_EQ(seen.status.substr(0, 79), StatusText("0300", "5", " 9600", "7E1", c.outs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutBits,
    ::testing::Combine(
        ::testing::Values(OutCase{"Out1", 0, {kOut1Command}, 0x09, "01"}, OutCase{"Out2", 0, {kOut2Command}, 0x05, "10"},
                          OutCase{"Out1Twice", 0, {kOut1Command, kOut1Command}, 0x0D, "11"},
                          OutCase{"Out1ThenOut2", 0, {kOut1Command, kOut2Command}, 0x01, "00"},
                          // DTR, RTS and the loop-back bit are left as the register holds them.
                          OutCase{"Out1KeepsRtsAndLoop", 0x1F, {kOut1Command}, 0x1B, "01"},
                          OutCase{"Out2KeepsRtsAndLoop", 0x1F, {kOut2Command}, 0x17, "10"},
                          OutCase{"Out2WithDtrOff", 0x0C, {kOut2Command}, 0x04, "10"}),
        kBothWays),
    CaseAndWayName<OutCase>);

// ---------------------------------------------------------------- help

class Help : public ::testing::TestWithParam<CommandSource> {};

// The help text from the top of a fresh window; a click also hides the pointer once more.
TEST_P(Help, ShowsTheHelpText) {
  const CommandSource way = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}});
  std::string screen;
  int hiddenBefore = 0, hiddenAfter = 0;
  Steps(run, kRunning)
      .Do([&] { hiddenBefore = run.machine->Mouse().HideCounter(); })
      .Give(kHelpCommand, way)  // a click's press and release reach the machine together
      .Do([&] {
        screen = run.Screen();
        hiddenAfter = run.machine->Mouse().HideCounter();
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  const auto& lines = HelpLines();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(screen.substr(i * 81, 80), Padded(lines[i])) << "help line " << i + 1;
  }
  EXPECT_EQ(hiddenAfter, hiddenBefore + (way == CommandSource::kClick ? 1 : 0)) << "the pointer is hidden after a click";
}

INSTANTIATE_TEST_SUITE_P(Ways, Help, kBothWays, WayCaseName);

// ---------------------------------------------------------------- clear screen

struct ClearCase {
  const char* name;
  bool debug;
};

class ClearScreen : public ::testing::TestWithParam<CaseAndWay<ClearCase>> {};

// Clears the window and in debug mode restarts the panel. Alt+C then reads the receiver buffer
// register once; the zone does not read it.
TEST_P(ClearScreen, ClearsTheWindowAndInDebugModeRestartsThePanel) {
  const auto& c = std::get<0>(GetParam());
  const auto& way = std::get<1>(GetParam());
  const bool debug = c.debug;
  SystemRun run({.args = {"-a300", "-i5"}});
  PortTrace trace(run, std::string("clear-") + c.name + WayName(way));
  Steps steps(run, kRunning);
  if (debug) steps.Extended(kScanAltD);
  bool windowBlank = false, panelBlank = false;
  pc::CursorState cursor{9, 9};
  std::string row, panel;
  steps.Text("hello")
      .Do([&] { trace.Start(); })
      .Give(kClearCommand, way)
      .Do([&] {
        trace.Stop();
        // A plain clear blanks in the colours of the moment: yellow after the bytes that came back.
        windowBlank = RowsBlank(run, 1, debug ? 20 : 24, debug ? kTerminalAttr : kReceivedAttr);
        panelBlank = !debug || RowsBlank(run, 21, 24, kPanelAttr);
        cursor = run.machine->Cursor();
      })
      .Text("x")
      .Do([&] {
        row = run.Row(1);
        panel = run.Row(21);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_TRUE(windowBlank);
  EXPECT_TRUE(panelBlank);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_EQ(cursor.row, 0);
  EXPECT_EQ(row, Padded("xx"));
  EXPECT_EQ(panel, Padded(debug ? "78 " : "")) << "the next byte starts the panel at its first column";
  EXPECT_EQ(trace.Count("in 0300"), way == CommandSource::kKey ? 1 : 0) << "reads of the receiver buffer register";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ClearScreen,
                         ::testing::Combine(::testing::Values(ClearCase{"Normal", false}, ClearCase{"Debug", true}),
                                            kBothWays),
                         CaseAndWayName<ClearCase>);

// ---------------------------------------------------------------- exit

class Exit : public ::testing::TestWithParam<CommandSource> {};

// Either way the program ends with the line disarmed and the pointer hidden; a click hides it once
// for the click and once more on the way out.
TEST_P(Exit, EndsTheProgram) {
  const CommandSource way = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}});
  const uint8_t masterMask = run.machine->Pics().Master().Imr();
  Steps(run, kRunning).Text("k").Give(kExitCommand, way);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(run.Row(1), Padded("Exiting Korvalin. . ."));
  EXPECT_EQ(run.Attr(1, 1), kPromptAttr);
  EXPECT_EQ(run.machine->Card().Ier(), 0x00);
  EXPECT_EQ(run.machine->Pics().Master().Imr(), masterMask);
  EXPECT_EQ(run.machine->Processor().Vector(0x0D), pc::InterruptVectors::BiosHandler(0x0D));
  EXPECT_GE(run.machine->Mouse().HideCounter(), way == CommandSource::kClick ? 2 : 1) << "the pointer is hidden on the way out";
}

INSTANTIATE_TEST_SUITE_P(Ways, Exit, kBothWays, WayCaseName);

// ---------------------------------------------------------------- interrupt line

uint8_t VectorOfLine(uint8_t line) { return static_cast<uint8_t>(line < 8 ? 0x08 + line : 0x70 + line - 8); }

bool Masked(SystemRun& run, uint8_t line) {
  const uint8_t imr = line < 8 ? run.machine->Pics().Master().Imr() : run.machine->Pics().Slave().Imr();
  return (imr >> (line & 7) & 1) != 0;
}

struct IrqCase {
  const char* name;
  const char* startArg;
  uint8_t startLine;
  uint8_t cardIrq;
  const char* typedBefore;
  const char* answer;  // typed before Enter
  uint8_t newLine;
  const char* defaultShown;
  const char* before;  // row 1 after typing on the old line
  const char* after;   // and "b" on the new one
};

class InterruptLine : public ::testing::TestWithParam<CaseAndWay<IrqCase>> {};

// The prompt opens over the running terminal, the card is re-armed on the line answered and the
// screen comes back; the loopback plug shows whether the card's interrupts now reach the program.
TEST_P(InterruptLine, MovesTheCardToTheAnsweredLine) {
  const auto& c = std::get<0>(GetParam());
  const auto& way = std::get<1>(GetParam());
  SystemRun run({.args = {c.startArg, "-a300"}, .cardIrq = c.cardIrq});
  const bool oldMaskedAtStart = Masked(run, c.startLine);
  const std::string oldIrq = c.startLine == 0 ? "X" : std::string(1, "0123456789ABCDEF"[c.startLine]);
  const std::string newIrq = c.newLine == 0 ? "X" : std::string(1, "0123456789ABCDEF"[c.newLine]);
  std::string prompt, statusDuringPrompt, status, row;
  std::vector<uint8_t> before, after;
  pc::CursorState cursorBefore, cursorAfter;
  bool newMasked = true, oldMasked = false;
  HandlerAddress oldVector{};
  Steps(run, kRunning)
      .Text(c.typedBefore)
      .Do([&] {
        before = VideoRows(run, 1, 24);
        cursorBefore = run.machine->Cursor();
      })
      .Give(kInterruptLineCommand, way)
      .Do([&] {
        prompt = run.Screen();
        statusDuringPrompt = run.Row(25);
      })
      .Text(c.answer)
      .Key(kEnter)
      .Do([&] {
        after = VideoRows(run, 1, 24);
        cursorAfter = run.machine->Cursor();
        status = run.Row(25);
        newMasked = c.newLine != 0 && Masked(run, c.newLine);
        oldMasked = c.startLine != 0 && Masked(run, c.startLine);
        if (c.startLine != 0) oldVector = run.machine->Processor().Vector(VectorOfLine(c.startLine));
      })
      .Text("b")
      .Do([&] { row = run.Row(1); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_NE(prompt.find(std::string("2 and F, or press ENTER for ") + c.defaultShown + ".  Enter 0 for polling mode."),
            std::string::npos)
      << prompt;
  EXPECT_EQ(statusDuringPrompt.substr(0, 79), StatusText("0300", oldIrq, " 9600", "7E1"))
      << "the old settings stay on the status line while the prompt is open";
  EXPECT_EQ(RowText(before, 1), Padded(c.before));
  EXPECT_EQ(after, before) << "the terminal window comes back as it was";
  EXPECT_EQ(cursorAfter.column, cursorBefore.column);
  EXPECT_EQ(cursorAfter.row, cursorBefore.row);
  EXPECT_EQ(status.substr(0, 79), StatusText("0300", newIrq, " 9600", "7E1"));
  EXPECT_EQ(row, Padded(c.after));
  if (c.newLine != 0) {
    EXPECT_FALSE(newMasked) << "the new line is unmasked";
  }
  if (c.startLine != 0 && c.startLine != c.newLine) {
    EXPECT_EQ(oldMasked, oldMaskedAtStart) << "the old line's mask bit is put back";
    EXPECT_EQ(oldVector, pc::InterruptVectors::BiosHandler(VectorOfLine(c.startLine))) << "the old vector is put back";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InterruptLine,
    // A byte that came back while the card's line was not armed would still sit in the receiver
    // and be taken once the line is armed; that case types nothing first.
    ::testing::Combine(::testing::Values(IrqCase{"MasterToMaster", "-i3", 3, 5, "", "5", 5, "3", "", "bb"},
                                         IrqCase{"PollingToSlaveInLowerCase", "-i0", 0, 12, "a", "c", 12, "0", "aa",
                                                 "aabb"},
                                         IrqCase{"InterruptToPolling", "-i5", 5, 5, "a", "0", 0, "5", "aa", "aabb"},
                                         IrqCase{"EnterKeepsTheLine", "-iB", 11, 11, "a", "", 11, "11", "aa", "aabb"}),
                       kBothWays),
    CaseAndWayName<IrqCase>);

class InterruptLineWays : public ::testing::TestWithParam<CommandSource> {};

TEST_P(InterruptLineWays, AnswerOneBeepsAndKeepsTheLine) {
  SystemRun run({.args = {"-i5", "-a300"}});
  int bellsBefore = -1;
  std::string status, row;
  Steps(run, kRunning)
      .Do([&] { bellsBefore = run.host.Bells(); })
      .Give(kInterruptLineCommand, GetParam())
      .Text("1")
      .Key(kEnter)
      .Do([&] { status = run.Row(25); })
      .Text("k")
      .Do([&] { row = run.Row(1); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(run.host.Bells(), bellsBefore + 1);
  EXPECT_EQ(status.substr(0, 79), StatusText("0300", "5", " 9600", "7E1"));
  EXPECT_EQ(row, Padded("kk")) << "line 5 is armed again";
}

// In debug mode, with the card on line 3 and the program on line 5 (the zone with the right
// button): the byte that came back while line 3 was not armed waited in the receiver and was
// taken when the line was armed. It follows the snapshot at once, in the window after the echo
// and in the panel, before the next key.
TEST_P(InterruptLineWays, ByteTakenWhenTheLineIsArmedShowsWhenThePromptCloses) {
  SystemRun run({.args = {"-a300", "-i5"}, .cardIrq = 3});
  std::vector<uint8_t> before, after;
  pc::CursorState cursorBefore, cursorAfter;
  std::string prompt, status, row, panel;
  Steps(run, kRunning)
      .Extended(kScanAltD)
      .Text("h")  // the card's line is 3: nothing comes back yet
      .Do([&] {
        before = VideoRows(run, 1, 24);
        cursorBefore = run.machine->Cursor();
      })
      .Give(kInterruptLineCommand, GetParam(), kRight)
      .Do([&] { prompt = run.Screen(); })
      .Text("3")
      .Key(kEnter)
      .Do([&] {
        after = VideoRows(run, 1, 24);
        cursorAfter = run.machine->Cursor();
        status = run.Row(25);
      })
      .Text("k")
      .Do([&] {
        row = run.Row(1);
        panel = run.Row(21);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_NE(prompt.find("2 and F, or press ENTER for 5.  Enter 0 for polling mode."), std::string::npos) << prompt;
  ASSERT_FALSE(before.empty());
  std::vector<uint8_t> expected = before;
  expected[2] = 'h';
  expected[3] = kReceivedAttr;
  expected[20 * 160] = '6';
  expected[20 * 160 + 2] = '8';
  EXPECT_EQ(after, expected);
  EXPECT_EQ(cursorAfter.column, cursorBefore.column + 1);
  EXPECT_EQ(cursorAfter.row, cursorBefore.row);
  EXPECT_EQ(status.substr(0, 79), StatusText("0300", "3", " 9600", "7E1"));
  EXPECT_EQ(row, Padded("hhkk"));
  EXPECT_EQ(panel, Padded("68 6B "));
}

INSTANTIATE_TEST_SUITE_P(Ways, InterruptLineWays, kBothWays, WayCaseName);

// ---------------------------------------------------------------- base address

class BaseAddress : public ::testing::TestWithParam<CommandSource> {};

// In debug mode: an address where nothing answers, a retry with lower-case o, the override with
// capital O, then back to the card; each time the screen comes back from the snapshot.
TEST_P(BaseAddress, EmptyAddressOverrideAndBackUnderTheSnapshot) {
  const CommandSource way = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}});
  std::vector<uint8_t> before, afterOverride, beforeReturn, afterReturn;
  pc::CursorState cursorBefore, cursorAfterOverride, cursorBeforeReturn, cursorAfterReturn;
  std::string firstPrompt, panelDuringPrompt, statusDuringPrompt, notFound, retryPrompt, secondNotFound;
  std::string statusAfterOverride, returnPrompt, statusAfterReturn, finalRow, finalPanel;
  std::vector<uint8_t> notFoundAttrs;
  uint16_t divisor = 0;
  uint8_t ier = 0, lcr = 0;
  Steps(run, kRunning)
      .Extended(kScanAltD)
      .Text("hi")
      .Do([&] {
        before = VideoRows(run, 1, 24);
        cursorBefore = run.machine->Cursor();
      })
      .Give(kBaseAddressCommand, way)
      .Do([&] {
        firstPrompt = run.Screen();
        panelDuringPrompt = run.Row(21);
        statusDuringPrompt = run.Row(25);
      })
      .Text("2e8")
      .Key(kEnter)
      .Do([&] {
        notFound = run.Screen();
        for (int column = 1; column <= 80; ++column) notFoundAttrs.push_back(run.Attr(column, 1));
      })
      .Text("o")  // lower case: just another key, the prompt comes again
      .Do([&] { retryPrompt = run.Screen(); })
      .Key(kEnter)  // takes the offered address, which fails again
      .Do([&] { secondNotFound = run.Screen(); })
      .Text("O")
      .Do([&] {
        afterOverride = VideoRows(run, 1, 24);
        cursorAfterOverride = run.machine->Cursor();
        statusAfterOverride = run.Row(25);
      })
      .Text("x")  // nothing answers at 2E8: the echo alone
      .Do([&] {
        beforeReturn = VideoRows(run, 1, 24);
        cursorBeforeReturn = run.machine->Cursor();
      })
      .Give(kBaseAddressCommand, way)
      .Do([&] { returnPrompt = run.Screen(); })
      .Text("300")
      .Key(kEnter)
      .Do([&] {
        afterReturn = VideoRows(run, 1, 24);
        cursorAfterReturn = run.machine->Cursor();
        statusAfterReturn = run.Row(25);
        divisor = run.machine->Card().Divisor();
        lcr = run.machine->Card().Lcr();
        ier = run.machine->Card().Ier();
      })
      .Text("y")
      .Do([&] {
        finalRow = run.Row(1);
        finalPanel = run.Row(21);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(RowText(before, 1), Padded("hhii"));
  EXPECT_EQ(RowText(before, 21), Padded("68 69 "));

  // The prompt covers the terminal window only: the hex panel and the old status line stay.
  EXPECT_NE(firstPrompt.find("Please enter the Base Address for your card (in hex) between"), std::string::npos)
      << firstPrompt;
  EXPECT_NE(firstPrompt.find("0000H and FFFFH, or press ENTER for 300."), std::string::npos);
  EXPECT_EQ(panelDuringPrompt, Padded("68 69 "));
  EXPECT_EQ(statusDuringPrompt.substr(0, 79), StatusText("0300", "5", " 9600", "7E1"));

  // The not-found text from the top-left of rows 1..24, light grey on black.
  const std::string expectedNotFound = [] {
    std::string text;
    for (const std::string& line : CardNotFoundLines()) text += Padded(line) + "\n";
    return text;
  }();
  EXPECT_EQ(notFound.substr(0, expectedNotFound.size()), expectedNotFound) << notFound;
  for (size_t column = 0; column < notFoundAttrs.size(); ++column) {
    EXPECT_EQ(notFoundAttrs[column], kPromptAttr) << column;
  }
  EXPECT_NE(retryPrompt.find("or press ENTER for 2E8."), std::string::npos) << retryPrompt;
  EXPECT_EQ(secondNotFound.substr(0, expectedNotFound.size()), expectedNotFound) << secondNotFound;

  // Override: the port is now 2E8, the screen and the panel as they were.
  EXPECT_EQ(statusAfterOverride.substr(0, 79), StatusText("02E8", "5", " 9600", "7E1"));
  EXPECT_EQ(afterOverride, before);
  EXPECT_EQ(RowText(afterOverride, 21), Padded("68 69 "));
  EXPECT_EQ(cursorAfterOverride.column, cursorBefore.column);
  EXPECT_EQ(cursorAfterOverride.row, cursorBefore.row);
  EXPECT_EQ(RowText(beforeReturn, 1), Padded("hhiix"));

  // Back to 300: the card is programmed and armed there again.
  EXPECT_NE(returnPrompt.find("or press ENTER for 2E8."), std::string::npos) << returnPrompt;
  EXPECT_EQ(statusAfterReturn.substr(0, 79), StatusText("0300", "5", " 9600", "7E1"));
  EXPECT_EQ(afterReturn, beforeReturn);
  EXPECT_EQ(cursorAfterReturn.column, cursorBeforeReturn.column);
  EXPECT_EQ(cursorAfterReturn.row, cursorBeforeReturn.row);
  EXPECT_EQ(divisor, 12);
  EXPECT_EQ(lcr, 0x1A);
  EXPECT_EQ(ier, 0x01);
  EXPECT_EQ(finalRow, Padded("hhiixyy")) << "back on the card at 300";
  EXPECT_EQ(finalPanel, Padded("68 69 79 ")) << "the panel goes on where it stopped";
}

TEST_P(BaseAddress, EscapeOnTheNotFoundScreenEndsTheProgram) {
  SystemRun run({.args = {"-a300", "-i5"}});
  const uint8_t masterMask = run.machine->Pics().Master().Imr();
  Steps(run, kRunning).Give(kBaseAddressCommand, GetParam()).Text("2e8").Key(kEnter).Key(kEscape);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(run.Row(1), Padded("Exiting Korvalin. . ."));
  EXPECT_EQ(run.machine->Pics().Master().Imr(), masterMask);
  EXPECT_EQ(run.machine->Processor().Vector(0x0D), pc::InterruptVectors::BiosHandler(0x0D));
}

INSTANTIATE_TEST_SUITE_P(Ways, BaseAddress, kBothWays, WayCaseName);

// ---------------------------------------------------------------- bytes during a command

// Bytes that come in while a command that reprograms the line runs (or while its prompt is open)
// show as soon as it ends: no later byte is needed. The rate and format zones step and switch;
// their keys set one value (F6 gives the 14400 that a left click steps to from 9600, Alt+8 the
// 8N1 that a click switches to from 7E1).
struct PendingCase {
  const char* name;
  KeyAndZone command;
  bool prompt;  // the command opens a prompt, which ESC closes
};

class BytesDuringACommand : public ::testing::TestWithParam<CaseAndWay<PendingCase>> {};

TEST_P(BytesDuringACommand, ShowWhenTheCommandEnds) {
  const auto& c = std::get<0>(GetParam());
  const auto& way = std::get<1>(GetParam());
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false});
  auto send = [&run] { run.line.Queue("HELLO-WORLD", run.machine->Now().ns); };
  std::string row;
  Steps steps(run, kRunning);
  if (c.prompt) {
    steps.Give(c.command, way).Do(send).Key(kEscape);
  } else {
    steps.Give(c.command, way).After(Ms(1)).Do(send);
  }
  steps.Do([&] { row = run.Row(1); }).Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(run.line.Waiting(), 0u);
  EXPECT_EQ(row, Padded("HELLO-WORLD"));
}

INSTANTIATE_TEST_SUITE_P(Commands, BytesDuringACommand,
                         ::testing::Combine(::testing::Values(PendingCase{"BaseAddress", kBaseAddressCommand, true},
                                                              PendingCase{"InterruptLine", kInterruptLineCommand, true},
                                                              PendingCase{"Rate", {kScanF6, 22}, false},
                                                              PendingCase{"Format", {kScanAlt8, 33}, false}),
                                            kBothWays),
                         CaseAndWayName<PendingCase>);

}  // namespace
}  // namespace korvalin::test
