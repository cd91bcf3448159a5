// The commands that both a key and a status-line zone give, each case run from the key (through
// HandleKey) and from a left click on the zone (through HandleMouse). Where the two ways differ,
// the expectation says which way does what.
#include "program/core/commands.h"

#include <tuple>

#include "command_fixture.h"
#include "program/serial/receive.h"
#include "support/command_ways.h"

namespace korvalin::coretest {
namespace {

using test::CaseAndWay;
using test::CaseAndWayName;
using test::kBaseAddressCommand;
using test::kBothWays;
using test::kClearCommand;
using test::kExitCommand;
using test::KeyAndZone;
using test::kHelpCommand;
using test::kInterruptLineCommand;
using test::kOut1Command;
using test::kOut2Command;
using test::WayCaseName;

class BothWaysTest : public RunningTerminalTest {
 protected:
  // The mouse is present whichever way the command comes, as on a machine with a driver.
  void SetUp() override {
    RunningTerminalTest::SetUp();
    Term.MousePresent = true;
  }

  // Gives the command, with `answer` typed for the prompt it opens.
  void Give(KeyAndZone command, CommandSource way, const std::string& answer = "") {
    if (way == CommandSource::kKey) {
      Press(command.scan);
      machine.TypeText(answer);
      HandleKey();
      return;
    }
    machine.TypeText(answer);
    ClickAt(command.column, 1);
    EXPECT_EQ(Functions().back(), 2) << "the pointer is hidden after the click";
  }
};

class CommandWays : public BothWaysTest, public ::testing::WithParamInterface<CommandSource> {};

// ---------------------------------------------------------------- OUT bits

struct OutCase {
  const char* name;
  KeyAndZone command;
  uint8_t read;  // the modem-control register as it reads
  bool out1;
  bool out2;
  uint8_t written;
  const char* shown;
};

class OutBits : public BothWaysTest, public ::testing::WithParamInterface<CaseAndWay<OutCase>> {};

// Only the command's own OUT bit changes; DTR, RTS and the loop-back bit stay as the register reads.
TEST_P(OutBits, ToggleOneBitAndKeepTheRestOfTheRegister) {
  const auto& c = std::get<0>(GetParam());
  const auto& way = std::get<1>(GetParam());
  mcr = c.read;

  Give(c.command, way);

  EXPECT_EQ(Term.Out1On, c.out1);
  EXPECT_EQ(Term.Out2On, c.out2);
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02fc " + Hex(c.read, 2), "out 02fc " + Hex(c.written, 2)}));
  EXPECT_EQ(machine.RowText(25).substr(37, 2), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutBits,
    ::testing::Combine(::testing::Values(OutCase{"Out1WithRtsAndLoop", kOut1Command, 0x1F, false, true, 0x1B, "01"},
                                         OutCase{"Out2WithRtsAndLoop", kOut2Command, 0x1F, true, false, 0x17, "10"},
                                         OutCase{"Out1Idle", kOut1Command, 0x0D, false, true, 0x09, "01"},
                                         OutCase{"Out2Idle", kOut2Command, 0x0D, true, false, 0x05, "10"}),
                       kBothWays),
    CaseAndWayName<OutCase>);

// ---------------------------------------------------------------- help

TEST_P(CommandWays, HelpWritesTheHelpText) {
  Give(kHelpCommand, GetParam());
  EXPECT_NE(Row(1).find("Help"), std::string::npos);
  EXPECT_EQ(console->CursorRow(), 24);
  EXPECT_TRUE(machine.PortAccesses().empty());
}

// ---------------------------------------------------------------- clear screen

// Alt+C reads the receiver buffer register once after the clear; the zone leaves the receiver
// alone.
std::vector<std::string> ClearPorts(CommandSource way) {
  return way == CommandSource::kKey ? std::vector<std::string>{"in 02f8 00"} : std::vector<std::string>{};
}

TEST_P(CommandWays, ClearBlanksTheWindow) {
  console->PutLine("old text");

  Give(kClearCommand, GetParam());

  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(console->CursorRow(), 1);
  EXPECT_EQ(PortTrace(), ClearPorts(GetParam()));
}

TEST_P(CommandWays, ClearInDebugModeStartsTheDebugLayoutAgain) {
  Term.DebugMode = true;
  console->SetWindow(1, 21, 80, 24);
  console->PutText("41 42 ");
  console->SetWindow(1, 1, 80, 20);
  console->PutText("AB");

  Give(kClearCommand, GetParam());

  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(21), "");
  EXPECT_EQ(console->WindowBottom(), 19);
  EXPECT_EQ(PortTrace(), ClearPorts(GetParam()));
}

// ---------------------------------------------------------------- exit

// Alt+X only asks the main loop to end after its pass; the exit zone ends the program at once.
TEST_P(CommandWays, ExitEndsTheProgram) {
  if (GetParam() == CommandSource::kKey) {
    Give(kExitCommand, CommandSource::kKey);
    EXPECT_TRUE(Term.ExitRequested);
    EXPECT_TRUE(machine.accesses.empty());
    return;
  }
  try {
    ClickAt(kExitCommand.column, 1);
    FAIL() << "the program should have ended";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.exitCode, 0);
  }
  EXPECT_EQ(Functions().back(), 2);
  EXPECT_EQ(Row(1), "Exiting Korvalin. . .");
}

// ---------------------------------------------------------------- prompts: interrupt line, base address

// How a prompt's command ends after the two settle reads of its line change: the click writes the
// idle modem-control value before the single read of the receiver; the key goes straight to it.
std::vector<std::string> PromptEnd(CommandSource way, uint16_t base) {
  const std::string read = "in " + Hex(base, 4) + " 00";
  if (way == CommandSource::kKey) return {"wait", read, read};
  return {"wait", read, "out " + Hex(base + 4u, 4) + " 0d", read};
}

std::vector<std::string> Tail(const std::vector<std::string>& trace, size_t count) {
  if (trace.size() < count) return trace;
  return std::vector<std::string>(trace.end() - static_cast<std::ptrdiff_t>(count), trace.end());
}

struct IrqAnswerCase {
  const char* name;
  const char* typed;
  uint8_t line;
  uint8_t vector;
};

class InterruptLine : public BothWaysTest,
                      public ::testing::WithParamInterface<CaseAndWay<IrqAnswerCase>> {};

// The card moves to the answered line under one snapshot: the old vector back, the new one hooked,
// the window, cursor and colours as they were, the status line with the new line. A byte waiting
// in the buffer keeps its pending flag and is shown on the next pass.
TEST_P(InterruptLine, MovesTheCardToTheAnsweredLineUnderOneSnapshot) {
  const auto& c = std::get<0>(GetParam());
  const auto& way = std::get<1>(GetParam());
  const HandlerAddress line5 = machine.vectors[0x0D];
  InstallIrq(5);
  console->PutText("hello");
  AppendReceived('r');
  Term.RxPending = true;
  machine.ClearLog();

  Give(kInterruptLineCommand, way, c.typed);

  EXPECT_EQ(Term.IrqLine, c.line);
  EXPECT_EQ(ArmedIrqLine(), c.line);
  EXPECT_EQ(machine.vectors[0x0D], line5);
  EXPECT_EQ(machine.vectors[c.vector].routine, &ReceiveIsr);
  EXPECT_TRUE(Term.RxPending) << "the byte waiting in the buffer is shown on the next pass";
  EXPECT_EQ(Row(1), "hello");
  EXPECT_EQ(machine.AttrAt(1, 1), kAttrWhiteOnBlue);
  EXPECT_NE(machine.RowText(25).find(std::string(" IRQ ") + kHexDigits[c.line] + " "), std::string::npos);
  EXPECT_EQ(console->CursorColumn(), 6);
  EXPECT_EQ(console->CursorRow(), 1);
  EXPECT_EQ(console->Attribute(), kAttrWhiteOnBlue);
  EXPECT_EQ(console->WindowBottom(), 23);
  // The two settle reads of the line change, then the discarded read of the receiver; nothing
  // after it but the click's hiding of the pointer.
  std::vector<std::string> expected = {"wait", "in 02f8 00"};
  for (const std::string& access : PromptEnd(way, 0x2F8)) expected.push_back(access);
  if (way == CommandSource::kClick) expected.push_back("mouse 2");
  EXPECT_EQ(Tail(Trace(), expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InterruptLine,
    ::testing::Combine(::testing::Values(IrqAnswerCase{"Seven", "7\r", 7, 0x0F}, IrqAnswerCase{"Three", "3\r", 3, 0x0B}),
                       kBothWays),
    CaseAndWayName<IrqAnswerCase>);

TEST_P(CommandWays, RefusedInterruptLineBeepsAndRearmsTheCurrentLine) {
  InstallIrq(5);
  machine.ClearLog();

  Give(kInterruptLineCommand, GetParam(), "1\r");

  EXPECT_EQ(machine.beeps, 1);
  EXPECT_EQ(Term.IrqLine, 5);
  EXPECT_EQ(ArmedIrqLine(), 5);
  EXPECT_EQ(CountOf(Trace(), "setvec 0d"), 2);
}

TEST_P(CommandWays, BaseAddressMovesThePortAndRearmsTheLine) {
  InstallIrq(5);
  console->PutText("kept");
  machine.ClearLog();

  Give(kBaseAddressCommand, GetParam(), "2e8\r");

  EXPECT_EQ(Term.PortBase, 0x2E8);
  EXPECT_EQ(ArmedIrqLine(), 5);
  auto ports = PortTrace();
  EXPECT_EQ(CountOf(ports, "out 02eb 80"), 1);
  EXPECT_EQ(CountOf(ports, "out 02e9 01"), 1) << "the receive interrupt is enabled at the new address";
  const std::vector<std::string> end = PromptEnd(GetParam(), 0x2E8);
  EXPECT_EQ(Tail(ports, end.size()), end);
  EXPECT_EQ(Row(1), "kept");
  EXPECT_NE(machine.RowText(25).find(" 02E8H "), std::string::npos);
  EXPECT_EQ(console->Attribute(), kAttrWhiteOnBlue);
}

INSTANTIATE_TEST_SUITE_P(Ways, CommandWays, kBothWays, WayCaseName);

}  // namespace
}  // namespace korvalin::coretest
