// Whole-program runs on the emulated PC: every keyboard command seen through its effect on the
// card's UART, the status line and video memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "system/run_steps.h"

namespace korvalin::test {
namespace {

// ---------------------------------------------------------------- help text and its colours

struct HelpColourCase {
  const char* name;
  enum { kReceived, kTyped, kRateChange } before;
  uint8_t attr;
};

class HelpColours : public ::testing::TestWithParam<HelpColourCase> {};

// The help text is ordinary output: it comes out in whatever colour the last writer left.
TEST_P(HelpColours, HelpTextComesOutInTheColourCurrentAtTheCall) {
  const HelpColourCase& c = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false});
  run.host.SetTimeLimit(Ms(10'000));
  Steps steps(run, kRunning);
  switch (c.before) {
    case HelpColourCase::kReceived: steps.Do([&] { run.line.Queue("r\r", run.machine->Now().ns); }); break;
    case HelpColourCase::kTyped: steps.Text("t\r"); break;
    case HelpColourCase::kRateChange: steps.Text("\r").Extended(kScanF3); break;
  }
  std::string screen;
  std::vector<uint8_t> video;
  pc::CursorState cursor;
  steps.Extended(kScanF1)
      .Do([&] {
        screen = run.Screen();
        video = VideoRows(run, 1, 25);
        cursor = run.machine->Cursor();
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  ASSERT_FALSE(video.empty());
  const auto& lines = HelpLines();
  // Started on row 2, the 23 lines scroll the window by one: they fill rows 1 to 23.
  for (size_t i = 0; i < lines.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    EXPECT_EQ(screen.substr(static_cast<size_t>(row - 1) * 81, 80), Padded(lines[i])) << "help line " << i + 1;
    for (size_t column = 0; column < 80; ++column) {
      const uint8_t attr = video[static_cast<size_t>(row - 1) * 160 + column * 2 + 1];
      const uint8_t expected = column < lines[i].size() ? c.attr : kTerminalAttr;
      ASSERT_EQ(attr, expected) << "help line " << i + 1 << " column " << column + 1;
    }
  }
  EXPECT_EQ(cursor.row, 23);  // 0-based: the row after the last line, at its start
  EXPECT_EQ(cursor.column, 0);
}

INSTANTIATE_TEST_SUITE_P(Before, HelpColours,
                         ::testing::Values(HelpColourCase{"YellowAfterAReceivedByte", HelpColourCase::kReceived, 0x1E},
                                           HelpColourCase{"GreenAfterATypedKey", HelpColourCase::kTyped, 0x12},
                                           HelpColourCase{"WhiteAfterARateChange", HelpColourCase::kRateChange,
                                                          0x1F}),
                         CaseName<HelpColourCase>);

// ---------------------------------------------------------------- rate keys

struct RateKeyCase {
  const char* name;
  uint8_t scan;
  const char* shown;
  uint16_t divisor;
};

class RateKeys : public ::testing::TestWithParam<RateKeyCase> {};

TEST_P(RateKeys, ProgramTheDivisorKeepTheFormatAndShowTheRate) {
  const RateKeyCase& c = GetParam();
  SystemRun run({.args = {"-a300", "-i5", "-p8N1", "-b1200"}});
  CardSeen seen;
  Steps(run, kRunning).Extended(c.scan).Do(SeeCard(run, seen)).Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(seen.status.substr(0, 79), StatusText("0300", "5", c.shown, "8N1"));
  EXPECT_EQ(seen.divisor, c.divisor);
  EXPECT_EQ(seen.lcr, 0x03);
}

INSTANTIATE_TEST_SUITE_P(
    FunctionKeys, RateKeys,
    ::testing::Values(RateKeyCase{"F2", kScanF2, "    0", 1}, RateKeyCase{"F3", kScanF3, " 2400", 48},
                      RateKeyCase{"F4", kScanF4, " 4800", 24}, RateKeyCase{"F5", kScanF5, " 9600", 12},
                      RateKeyCase{"F6", kScanF6, "14400", 8}, RateKeyCase{"F7", kScanF7, "19200", 6},
                      RateKeyCase{"F8", kScanF8, "28800", 4}, RateKeyCase{"F9", kScanF9, "57600", 2},
                      RateKeyCase{"F10", kScanF10, "38400", 3}),
    CaseName<RateKeyCase>);

// ---------------------------------------------------------------- format keys

struct FormatKeyCase {
  const char* name;
  const char* startFormat;
  uint8_t scan;
  uint8_t lcr;
  const char* shown;
};

class FormatKeys : public ::testing::TestWithParam<FormatKeyCase> {};

// The key reprograms the UART and redraws the status line even when the format is already set.
TEST_P(FormatKeys, ReprogramTheLineAndRedrawTheStatusLine) {
  const FormatKeyCase& c = GetParam();
  SystemRun run({.args = {"-a300", "-i5", "-b19200", c.startFormat}});
  PortTrace trace(run, c.name);
  std::string status;
  uint16_t divisor = 0;
  uint8_t lcr = 0;
  Steps(run, kRunning)
      .Do([&] {
        run.machine->Video().Poke(24 * 160 + 32 * 2, '?');  // a stray mark in the format zone
        trace.Start();
      })
      .Extended(c.scan)
      .Do([&] {
        trace.Stop();
        status = run.Row(25);
        divisor = run.machine->Card().Divisor();
        lcr = run.machine->Card().Lcr();
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(status.substr(0, 79), StatusText("0300", "5", "19200", c.shown));
  EXPECT_EQ(divisor, 6);
  EXPECT_EQ(lcr, c.lcr);
  char divisorLatch[16], format[16];
  std::snprintf(divisorLatch, sizeof divisorLatch, "out 0303 80");
  std::snprintf(format, sizeof format, "out 0303 %02x", c.lcr);
  EXPECT_EQ(trace.Count(divisorLatch), 1);
  EXPECT_EQ(trace.Count(format), 1);
  EXPECT_EQ(trace.Count("out 0300 06"), 1) << "divisor low byte";
}

INSTANTIATE_TEST_SUITE_P(
    AltKeys, FormatKeys,
    ::testing::Values(FormatKeyCase{"Alt7From8N1", "-p8N1", kScanAlt7, 0x1A, "7E1"},
                      FormatKeyCase{"Alt7Already7E1", "-p7E1", kScanAlt7, 0x1A, "7E1"},
                      FormatKeyCase{"Alt8From7E1", "-p7E1", kScanAlt8, 0x03, "8N1"},
                      FormatKeyCase{"Alt8Already8N1", "-p8N1", kScanAlt8, 0x03, "8N1"}),
    CaseName<FormatKeyCase>);

// ---------------------------------------------------------------- debug layout

TEST(DebugKey, PressedTwiceReturnsToTheNormalLayoutBlankAfterEachPress) {
  SystemRun run({.args = {"-a300", "-i5"}});
  const std::string status = StatusText("0300", "5", " 9600", "7E1");
  bool blankAfterFirst = false, panelAfterFirst = false, blankAfterSecond = false;
  std::string statusAfterFirst, statusAfterSecond, rowWithBytes, panelWithBytes, rowAfterSecond, panelAfterSecond;
  Steps(run, kRunning)
      .Text("hello")
      .Extended(kScanAltD)
      .Do([&] {
        blankAfterFirst = RowsBlank(run, 1, 20, kTerminalAttr);
        panelAfterFirst = RowsBlank(run, 21, 24, kPanelAttr);
        statusAfterFirst = run.Row(25);
      })
      .Text("ab")
      .Do([&] {
        rowWithBytes = run.Row(1);
        panelWithBytes = run.Row(21);
      })
      .Extended(kScanAltD)
      .Do([&] {
        blankAfterSecond = RowsBlank(run, 1, 24, kTerminalAttr);
        statusAfterSecond = run.Row(25);
      })
      .Text("c")
      .Do([&] {
        rowAfterSecond = run.Row(1);
        panelAfterSecond = run.Row(21);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_TRUE(blankAfterFirst);
  EXPECT_TRUE(panelAfterFirst);
  EXPECT_EQ(statusAfterFirst.substr(0, 79), status);
  EXPECT_EQ(rowWithBytes, Padded("aabb"));
  EXPECT_EQ(panelWithBytes, Padded("61 62 ")) << "only the received bytes reach the panel";
  EXPECT_TRUE(blankAfterSecond);
  EXPECT_EQ(statusAfterSecond.substr(0, 79), status);
  EXPECT_EQ(rowAfterSecond, Padded("cc"));
  EXPECT_EQ(panelAfterSecond, Padded("")) << "the panel rows belong to the terminal window again";
}

// ---------------------------------------------------------------- test pattern

TEST(TestPattern, RunsUntilAKeyArrivesWhichIsThenSent) {
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false});
  run.host.SetTimeLimit(Ms(10'000));
  size_t controlsBefore = 0;
  std::vector<pc::ModemOutputs> controls;
  std::string row;
  std::vector<uint8_t> attrs;
  Steps(run, kRunning)
      .Do([&] { controlsBefore = run.line.modemOutputs.size(); })
      .Extended(kScanAltU)
      .After(Ms(20))
      .Text("z")
      .Do([&] {
        controls = run.line.modemOutputs;
        row = run.Row(1);
        for (int column = 1; column <= 80; ++column) attrs.push_back(run.Attr(column, 1));
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  const std::vector<uint8_t> sent = run.line.SentBytes();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back(), 'z');
  const size_t pattern = sent.size() - 1;
  for (size_t i = 0; i < pattern; ++i) EXPECT_EQ(sent[i], 0x55) << i;
  EXPECT_LT(pattern, 40u) << "the pattern went on after the key";
  ExpectRtsAroundEachByte(controls, controlsBefore, sent.size());
  // The pattern's echo takes the colours of the moment (white); the key's echo is green.
  EXPECT_EQ(row, Padded(std::string(pattern, 'U') + "z"));
  for (size_t i = 0; i < pattern; ++i) EXPECT_EQ(attrs[i], kTerminalAttr) << i;
  EXPECT_EQ(attrs[pattern], kEchoAttr);
}

// With no key coming, the pattern keeps the transmitter busy: at 9600 bit/s and 10 bits a frame,
// about 19 bytes leave in 20 ms. The pattern loop's key check must not be taken for an idle main
// loop that may sleep until the next input.
TEST(TestPattern, KeepsTheTransmitterBusyWhileNoKeyComes) {
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false});
  run.host.SetTimeLimit(Ms(10'000));
  Steps(run, kRunning).Extended(kScanAltU).After(Ms(20)).Text("z").Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  const std::vector<TestLine::Sent>& sent = run.line.sent;
  ASSERT_GE(sent.size(), 2u);
  EXPECT_GE(sent.size() - 1, 15u) << "pattern bytes sent in 20 ms";
  for (size_t i = 1; i + 1 < sent.size(); ++i) {
    EXPECT_LT(sent[i].startNs - sent[i - 1].endNs, Ms(1)) << "gap before pattern byte " << i;
  }
}

TEST(TestPattern, KeyAlreadyWaitingLetsExactlyOneByteOut) {
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false});
  run.host.SetTimeLimit(Ms(10'000));
  Steps(run, kRunning)
      .Do([&] {
        run.machine->Keyboard().Enqueue(kScanAltU << 8);
        run.machine->Keyboard().Enqueue('q');
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(run.line.SentBytes(), (std::vector<uint8_t>{0x55, 'q'}));
}

TEST(TestPattern, AltXTypedWhileItRunsEndsTheProgramOnALaterPass) {
  SystemRun run({.args = {"-a300", "-i5"}});
  run.host.SetTimeLimit(Ms(10'000));
  std::string beforeExit;
  Steps(run, kRunning)
      .Extended(kScanAltU)
      .After(Ms(20))
      .Do([&] { beforeExit = run.Row(1); })
      .After(Ms(0))
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(beforeExit.substr(0, 4), "UUUU") << "the pattern's echo and the bytes back through the plug";
  EXPECT_EQ(run.Row(1).substr(0, 21), "Exiting Korvalin. . .");
}

// ---------------------------------------------------------------- card check at start-up

// At start-up an extended key on the not-found screen counts as any other key, and its scan code
// is the first key the new prompt's field reads: F8 types B.
TEST(CardCheckAtStartUp, ExtendedKeyTypesItsScanCodeIntoTheNextPrompt) {
  SystemRun run({.args = {"-i5"}});
  std::string notFound, offerRow, fieldRow, status;
  Steps(run, Ms(300))
      .Text("2e8")
      .Key(kEnter)
      .Do([&] { notFound = run.Row(1); })
      .Extended(kScanF8)
      .Do([&] {
        offerRow = run.Row(11);
        fieldRow = run.Row(12);
      })
      .Key(KeyForCharacter('\b'))
      .Text("300")
      .Key(kEnter)
      .Do([&] { status = run.Row(25); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(notFound, Padded("Card was not found at that address!"));
  EXPECT_EQ(offerRow.substr(9, 40), "0000H and FFFFH, or press ENTER for 2E8.");
  EXPECT_EQ(fieldRow.substr(4, 71), std::string(5, ' ') + ">B" + std::string(64, ' ')) << "the field holds B";
  EXPECT_EQ(status.substr(0, 79), StatusText("0300", "5", " 9600", "7E1"));
}

// ---------------------------------------------------------------- snapshot on every screen size

class SnapshotRows : public ::testing::TestWithParam<int> {};

// A full terminal window, received text in yellow and a typed letter in green, comes back whole
// after Alt+I on every screen height, and the status line sits on the last row.
TEST_P(SnapshotRows, PromptLeavesTheTerminalAsItWas) {
  const int rows = GetParam();
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false, .rows = static_cast<uint8_t>(rows)});
  std::string text;
  for (int i = 1; i <= rows + 5; ++i) text += "received line " + std::to_string(i) + "\r";
  std::vector<uint8_t> before, after;
  pc::CursorState cursorBefore, cursorAfter;
  std::string prompt;
  Steps(run, kRunning)
      .Do([&] { run.line.Queue(text, run.machine->Now().ns); })
      .After(Ms(1000))
      .Text("g")
      .Do([&] {
        before = VideoRows(run, 1, rows);
        cursorBefore = run.machine->Cursor();
      })
      .Extended(kScanAltI)
      .Do([&] { prompt = run.Screen(); })
      .Key(kEnter)
      .Do([&] {
        after = VideoRows(run, 1, rows);
        cursorAfter = run.machine->Cursor();
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(RowText(before, 1), Padded("received line 8"));
  EXPECT_EQ(RowText(before, rows - 2), Padded("received line " + std::to_string(rows + 5)));
  EXPECT_EQ(RowText(before, rows - 1), Padded("g"));
  EXPECT_EQ(RowText(before, rows).substr(0, 79), StatusText("0300", "5", " 9600", "7E1"));
  EXPECT_NE(prompt.find("Please enter the interrupt for your card"), std::string::npos) << prompt;
  EXPECT_EQ(after, before);
  EXPECT_EQ(cursorAfter.column, cursorBefore.column);
  EXPECT_EQ(cursorAfter.row, cursorBefore.row);
}

INSTANTIATE_TEST_SUITE_P(Heights, SnapshotRows, ::testing::Values(25, 43, 50));

// ---------------------------------------------------------------- unbound extended keys

class UnboundKey : public ::testing::TestWithParam<uint8_t> {};

TEST_P(UnboundKey, IsConsumedAndChangesNothing) {
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false});
  std::vector<uint8_t> before, after;
  uint8_t lcrBefore = 0, mcrBefore = 0, ierBefore = 0, lcrAfter = 0, mcrAfter = 0, ierAfter = 0;
  uint16_t divisorBefore = 0, divisorAfter = 0;
  size_t sentBefore = 0, sentAfter = 0;
  pc::CursorState cursorBefore, cursorAfter;
  auto take = [&](std::vector<uint8_t>& video, uint8_t& lcr, uint8_t& mcr, uint8_t& ier, uint16_t& divisor,
                  size_t& sent, pc::CursorState& cursor) {
    video = VideoRows(run, 1, 25);
    lcr = run.machine->Card().Lcr();
    mcr = run.machine->Card().Mcr();
    ier = run.machine->Card().Ier();
    divisor = run.machine->Card().Divisor();
    sent = run.line.sent.size();
    cursor = run.machine->Cursor();
  };
  Steps(run, kRunning)
      .Text("ab")
      .Do([&] { take(before, lcrBefore, mcrBefore, ierBefore, divisorBefore, sentBefore, cursorBefore); })
      .Extended(GetParam())
      .Do([&] { take(after, lcrAfter, mcrAfter, ierAfter, divisorAfter, sentAfter, cursorAfter); })
      .Text("c")
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(after, before);
  EXPECT_EQ(lcrAfter, lcrBefore);
  EXPECT_EQ(mcrAfter, mcrBefore);
  EXPECT_EQ(ierAfter, ierBefore);
  EXPECT_EQ(divisorAfter, divisorBefore);
  EXPECT_EQ(sentAfter, sentBefore);
  EXPECT_EQ(cursorAfter.column, cursorBefore.column);
  EXPECT_EQ(cursorAfter.row, cursorBefore.row);
  // The scan code was read with its key: the next key is the next byte sent.
  EXPECT_EQ(run.line.SentBytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// Alt+A, cursor up and down, F11, Alt+Z, Shift+F1, Home.
INSTANTIATE_TEST_SUITE_P(Scans, UnboundKey, ::testing::Values(0x1E, 0x48, 0x50, 0x85, 0x2C, 0x54, 0x47));


// ---------------------------------------------------------------- system-board addresses

const char* const kSystemBoard = "belongs to the system board, not to a card!";

struct SystemPortCase {
  const char* name;
  std::vector<std::string> args;
  // From the running terminal (or the start) to the refusal screen, and after it.
  std::function<void(Steps&)> toRefusal;
  std::function<void(Steps&)> afterRefusal;
  const char* address;  // as the refusal names it
};

class SystemPorts : public ::testing::TestWithParam<SystemPortCase> {};

// Every way to name an address refuses one on the system board with a message, never reads or
// writes the system ports as the card, and leaves the interrupt controllers' masks as the BIOS
// left them once the program has ended.
TEST_P(SystemPorts, AreRefusedAndTheMasksEndAsFound) {
  const SystemPortCase& c = GetParam();
  SystemRun run({.args = c.args});
  run.host.SetTimeLimit(Ms(20'000));
  const uint8_t master = run.machine->Pics().Master().Imr();
  const uint8_t slave = run.machine->Pics().Slave().Imr();
  ASSERT_EQ(master, pc::InterruptVectors::kMasterBiosMask);
  ASSERT_EQ(slave, pc::InterruptVectors::kSlaveBiosMask);
  PortTrace trace(run, std::string("system-ports-") + c.name);
  std::string refusal;
  Steps steps(run, Ms(300));
  steps.Do([&] { trace.Start(); });
  c.toRefusal(steps);
  steps.Do([&] { refusal = run.Screen(); });
  c.afterRefusal(steps);
  steps.Do([&] { trace.Stop(); });

  ASSERT_EQ(run.Run(), 0);
  EXPECT_NE(refusal.find(std::string("Address ") + c.address + "H " + kSystemBoard), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("Press a key to enter another address, or ESC to exit."), std::string::npos);
  EXPECT_EQ(run.Row(1), Padded("Exiting Korvalin. . ."));
  EXPECT_EQ(run.machine->Pics().Master().Imr(), master);
  EXPECT_EQ(run.machine->Pics().Slave().Imr(), slave);
  EXPECT_EQ(run.machine->Processor().Vector(0x0D), pc::InterruptVectors::BiosHandler(0x0D));
  // Below 0x100 only the controllers' own registers, as the interrupt line uses them.
  for (const std::string& line : trace.Lines()) {
    if (line.rfind("in 00", 0) != 0 && line.rfind("out 00", 0) != 0 && line.rfind("inw 00", 0) != 0) continue;
    const std::string port = line.substr(line.find(' ') + 1, 4);
    EXPECT_TRUE(port == "0020" || port == "0021" || port == "00a0" || port == "00a1") << line;
  }
}

void Running(Steps&) {}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, SystemPorts,
    ::testing::Values(
        // At the start-up prompt; the override key O is only a key here and asks again.
        SystemPortCase{"StartUpPrompt", {"-i5"},
                       [](Steps& s) { s.Text("0F8").Key(kEnter); },
                       [](Steps& s) { s.Text("O").Key(kEnter).Extended(kScanAltX); }, "00F8"},
        SystemPortCase{"CommandLine", {"-a21", "-i5"}, Running,
                       [](Steps& s) { s.Text(" ").Key(kEnter).Extended(kScanAltX); }, "0021"},
        SystemPortCase{"CommandLineWrapsRound", {"-aFFFC", "-i5"}, Running,
                       [](Steps& s) { s.Text(" ").Key(kEnter).Extended(kScanAltX); }, "FFFC"},
        // While running on line 5: ESC on the refusal ends the program with the line put back.
        SystemPortCase{"BaseKeyThenEscape", {"-a300", "-i5"},
                       [](Steps& s) { s.Extended(kScanAltB).Text("0020").Key(kEnter); },
                       [](Steps& s) { s.Key(kEscape); }, "0020"},
        SystemPortCase{"BaseKeyThenAnotherAddress", {"-a300", "-i5"},
                       [](Steps& s) { s.Extended(kScanAltB).Text("0A0").Key(kEnter); },
                       [](Steps& s) { s.Text("x").Text("300").Key(kEnter).Text("k").Extended(kScanAltX); },
                       "00A0"},
        SystemPortCase{"BaseZone", {"-a300", "-i5"},
                       [](Steps& s) { s.Give(kBaseAddressCommand, CommandSource::kClick).Text("040").Key(kEnter); },
                       [](Steps& s) { s.Text(" ").Key(kEnter).Extended(kScanAltX); }, "0040"}),
    CaseName<SystemPortCase>);


// ---------------------------------------------------------------- command-line arguments

// addressPrompt: 0 none, 1 the address prompt, kRefusedFirst the system-board refusal and then
// the prompt.
constexpr int kRefusedFirst = 2;

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  int addressPrompt;
  bool irqPrompt;
  const char* base;
  const char* irq;
  const char* rate;
  const char* format;
};

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

// The address prompt is answered with ENTER alone (a refusal before it with a blank) and the
// interrupt prompt with 5; the running terminal's status line and the card show what the
// arguments set.
TEST_P(Arguments, DecideThePromptsAndTheSettings) {
  const ArgumentCase& c = GetParam();
  SystemRun run({.args = c.args});
  run.host.SetTimeLimit(Ms(20'000));
  bool refused = false, addressPrompt = false, irqPrompt = false;
  std::string status;
  uint16_t divisor = 0;
  uint8_t lcr = 0;
  auto capture = [&] {
    status = run.Row(25);
    divisor = run.machine->Card().Divisor();
    lcr = run.machine->Card().Lcr();
    run.machine->Keyboard().Enqueue(kScanAltX << 8);
  };
  std::function<void()> look = [&] {
    const uint64_t now = run.machine->Now().ns;
    if (!refused && !addressPrompt && run.ScreenHas("belongs to the system board, not to a card!")) {
      refused = true;
      run.machine->Keyboard().Enqueue(' ');
    } else if (!addressPrompt && run.ScreenHas("Please enter the Base Address")) {
      addressPrompt = true;
      run.machine->Keyboard().Enqueue(kEnter);
    } else if (!irqPrompt && run.ScreenHas("Please enter the interrupt")) {
      irqPrompt = true;
      run.machine->Keyboard().Enqueue('5');
      run.machine->Keyboard().Enqueue(kEnter);
    } else if (run.Row(25).find("Baud") != std::string::npos) {
      run.host.At(now + Ms(500), capture);
      return;
    }
    if (now > Ms(10'000)) {
      ADD_FAILURE() << "the terminal never started:\n" << run.Screen();
      return;
    }
    run.host.At(now + Ms(1), look);
  };
  run.host.At(Ms(1), look);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(addressPrompt, c.addressPrompt != 0);
  EXPECT_EQ(refused, c.addressPrompt == kRefusedFirst);
  EXPECT_EQ(irqPrompt, c.irqPrompt);
  EXPECT_EQ(status.substr(0, 79), StatusText(c.base, c.irq, c.rate, c.format));
  if (std::string(c.base) == "0300") {
    const int rate = std::stoi(c.rate);
    EXPECT_EQ(divisor, rate == 0 ? 1 : 115200 / rate);
    EXPECT_EQ(lcr, std::string(c.format) == "7E1" ? 0x1A : 0x03);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        ArgumentCase{"None", {}, true, true, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"Address", {"-a300"}, false, true, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"AddressSlashCapitalLowerDigits", {"/A3f8"}, false, true, "03F8", "5", " 9600", "7E1"},
        ArgumentCase{"AddressFourCharactersRead", {"-a12345"}, false, true, "1234", "5", " 9600", "7E1"},
        // Address 0 is the system board's: refused, and the card check asks.
        ArgumentCase{"AddressEmpty", {"-a"}, kRefusedFirst, true, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"AddressNotHex", {"-axyz"}, kRefusedFirst, true, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"AddressValueSeparated", {"-a", "300"}, kRefusedFirst, true, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"AddressInterruptController", {"-a20", "-i5"}, kRefusedFirst, false, "0300", "5", " 9600",
                     "7E1"},
        ArgumentCase{"RatePlain", {"-a300", "-i0", "-b2400", "-b9600"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"RateCapitalLetter", {"-a300", "-i0", "-b2400", "-B9600"}, false, false, "0300", "X", " 9600",
                     "7E1"},
        ArgumentCase{"RatePlusSign", {"-a300", "-i0", "-b2400", "-b+9600"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"RateLeadingZeros", {"-a300", "-i0", "-b2400", "-b009600"}, false, false, "0300", "X", " 9600",
                     "7E1"},
        ArgumentCase{"RateInHex", {"-a300", "-i0", "-b2400", "-b$2580"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"RateTop", {"-a300", "-i0", "-b57600"}, false, false, "0300", "X", "57600", "7E1"},
        ArgumentCase{"RateNotInTable", {"-a300", "-i0", "-b2400", "-b9601"}, false, false, "0300", "X", " 2400", "7E1"},
        ArgumentCase{"RateTooLong", {"-a300", "-i0", "-b2400", "-b96000"}, false, false, "0300", "X", " 2400", "7E1"},
        ArgumentCase{"RateNegative", {"-a300", "-i0", "-b2400", "-b-9600"}, false, false, "0300", "X", " 2400", "7E1"},
        ArgumentCase{"RateTrailingLetter", {"-a300", "-i0", "-b2400", "-b9600x"}, false, false, "0300", "X", " 2400",
                     "7E1"},
        ArgumentCase{"RateEmpty", {"-a300", "-i0", "-b2400", "-b"}, false, false, "0300", "X", " 2400", "7E1"},
        ArgumentCase{"RateRefusedAlone", {"-a300", "-i0", "-b9601"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"RateValueSeparated", {"-a300", "-i0", "-b", "2400"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"RateLaterRefused", {"-a300", "-i0", "-b2400", "-b1234"}, false, false, "0300", "X", " 2400",
                     "7E1"},
        ArgumentCase{"Irq", {"-a300", "-i5"}, false, false, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"IrqLowerHexLetter", {"-a300", "-ia"}, false, false, "0300", "A", " 9600", "7E1"},
        ArgumentCase{"IrqUpperHexLetter", {"-a300", "-iA"}, false, false, "0300", "A", " 9600", "7E1"},
        ArgumentCase{"IrqPolling", {"-a300", "-i0"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"IrqOneRefused", {"-a300", "-i1"}, false, true, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"IrqOneKeepsEarlier", {"-a300", "-i5", "-i1"}, false, false, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"IrqOnlyOneCharacterRead", {"-a300", "-i12"}, false, true, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"IrqEmpty", {"-a300", "-i"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"IrqNotHex", {"-a300", "-ix"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"Format7E1", {"-a300", "-i0", "-p8N1", "-p7E1"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"FormatLowerCase", {"-a300", "-i0", "-p8N1", "-p7e1"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"FormatSlashCapital", {"-a300", "-i0", "/P8n1"}, false, false, "0300", "X", " 9600", "8N1"},
        ArgumentCase{"FormatLastThreeCount", {"-a300", "-i0", "-pX8N1"}, false, false, "0300", "X", " 9600", "8N1"},
        ArgumentCase{"FormatEmpty", {"-a300", "-i0", "-p8N1", "-p"}, false, false, "0300", "X", " 9600", "8N1"},
        ArgumentCase{"FormatShort", {"-a300", "-i0", "-p8N1", "-p7E"}, false, false, "0300", "X", " 9600", "8N1"},
        ArgumentCase{"FormatTrailing", {"-a300", "-i0", "-p8N1", "-p7E1x"}, false, false, "0300", "X", " 9600", "8N1"},
        ArgumentCase{"FormatRefusedAlone", {"-a300", "-i0", "-p7E"}, false, false, "0300", "X", " 9600", "7E1"},
        ArgumentCase{"OneCharacter", {"x"}, true, true, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"NoSuchOptions", {"-x5", "-q"}, true, true, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"LaterAddressWins", {"-a300", "-a310", "-i5"}, false, false, "0310", "5", " 9600", "7E1"},
        ArgumentCase{"LaterFormatWins", {"-a300", "-i0", "-p8N1", "-p7E1"}, false, false, "0300", "X", " 9600",
                     "7E1"},
        ArgumentCase{"HelpExample", {"-i5", "-a300", "-b9600", "-p7E1"}, false, false, "0300", "5", " 9600", "7E1"},
        ArgumentCase{"Everything", {"-A2f8", "-B19200", "-Ic", "-P8N1"}, false, false, "02F8", "C", "19200", "8N1"}),
    CaseName<ArgumentCase>);

}  // namespace
}  // namespace korvalin::test
