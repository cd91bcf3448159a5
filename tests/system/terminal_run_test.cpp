// Whole-program runs on the emulated PC: start-up, the loopback plug, interrupt and polling
// receive, streams at 115200 bit/s, and the way out.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/system_run.h"

namespace korvalin::test {
namespace {

const std::string kBar(1, '\xB3');

std::string StatusLine(const std::string& base, const std::string& irq, const std::string& rate,
                       const std::string& format) {
  return " " + kBar + " " + base + "H " + kBar + " IRQ " + irq + " " + kBar + " " + rate + " Baud " + kBar +
         " " + format + " " + kBar + "11" + kBar + " F1 Help " + kBar + " Alt+C Clr Scr " + kBar +
         " Alt+X Exit " + kBar;
}

TEST(StartUp, PromptsTakeTheOfferedAddressAndPollingThenExitCleanly) {
  SystemRun run({});
  std::string addressPrompt, irqPrompt, running;
  run.host.At(Ms(300), [&] { addressPrompt = run.Screen(); })
      .Key(Ms(301), kEnter)
      .At(Ms(600), [&] { irqPrompt = run.Screen(); })
      .Key(Ms(601), kEnter)
      .At(Ms(1200), [&] { running = run.Row(25); })
      .Extended(Ms(1300), kScanAltX);

  EXPECT_EQ(run.Run(), 0);
  EXPECT_NE(addressPrompt.find("Please enter the Base Address for your card (in hex) between"), std::string::npos)
      << addressPrompt;
  EXPECT_NE(addressPrompt.find("0000H and FFFFH, or press ENTER for 300."), std::string::npos);
  EXPECT_NE(irqPrompt.find("2 and F, or press ENTER for 0.  Enter 0 for polling mode."), std::string::npos)
      << irqPrompt;
  EXPECT_EQ(running.substr(0, 79), StatusLine("0300", "X", " 9600", "7E1"));
  EXPECT_EQ(run.Row(1).substr(0, 21), "Exiting Korvalin. . .");
  EXPECT_EQ(run.Attr(1, 1), 0x07);
}

// A peer that greets as soon as the line is there: its bytes wait until the program has set the
// card up, so none is lost to the reads that empty the receiver while it does, whether the
// options set the card up at once or the prompts wait for the user first.
struct GreetingCase {
  const char* name;
  std::vector<std::string> args;
  const char* irqAnswer;  // typed at the interrupt-line prompt (null: no prompts)
  const char* irqShown;
};

void PrintTo(const GreetingCase& c, std::ostream* os) { *os << c.name; }

class Greeting : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(Greeting, IsShownWhole) {
  const GreetingCase& c = GetParam();
  SystemRun run({.args = c.args, .loopback = false});
  run.line.Queue("Hello from the peer\r\n", 0);
  std::string status;
  if (c.irqAnswer != nullptr) {
    run.host.Key(Ms(2000), kEnter).Text(Ms(3000), c.irqAnswer).Key(Ms(3001), kEnter);
  }
  run.host.At(Ms(4000), [&] { status = run.Row(25); }).Extended(Ms(4001), kScanAltX);
  run.host.At(Ms(3999), [&] {
    EXPECT_EQ(run.Row(1).substr(0, 20), "Hello from the peer ") << run.Screen();
    EXPECT_EQ(run.Attr(1, 1), kReceivedAttr);
  });

  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(status.substr(0, 79), StatusLine("0300", c.irqShown, " 9600", "7E1"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Greeting,
    ::testing::Values(GreetingCase{"InterruptByOptions", {"-a300", "-i5"}, nullptr, "5"},
                      GreetingCase{"PollingByOptions", {"-a300", "-i0"}, nullptr, "X"},
                      GreetingCase{"InterruptByThePrompts", {}, "5", "5"},
                      GreetingCase{"PollingByThePrompts", {}, "", "X"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(StartUp, ExampleOptionsGoStraightToInterruptMode) {
  SystemRun run({.args = {"-i5", "-a300", "-b9600", "-p7E1"}});
  std::string status;
  run.host.At(Ms(400), [&] { status = run.Row(25); }).Extended(Ms(500), kScanAltX);
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(status.substr(0, 79), StatusLine("0300", "5", " 9600", "7E1"));
}

TEST(StartUp, EscapeOnTheCardNotFoundScreenLeavesVectorsAndMasksAlone) {
  SystemRun run({.args = {"-i5"}});
  const uint8_t masterMask = run.machine->Pics().Master().Imr();
  const uint8_t slaveMask = run.machine->Pics().Slave().Imr();
  std::string notFound;
  run.host.Text(Ms(300), "200")
      .Key(Ms(301), kEnter)
      .At(Ms(400), [&] { notFound = run.Screen(); })
      .Key(Ms(401), 0x011B);

  EXPECT_EQ(run.Run(), 0);
  EXPECT_NE(notFound.find("Card was not found at that address!"), std::string::npos) << notFound;
  EXPECT_EQ(run.machine->Pics().Master().Imr(), masterMask);
  EXPECT_EQ(run.machine->Pics().Slave().Imr(), slaveMask);
  for (uint8_t vector : {uint8_t{0x0D}, uint8_t{0x74}}) {
    EXPECT_EQ(run.machine->Processor().Vector(vector), pc::InterruptVectors::BiosHandler(vector));
  }
  EXPECT_EQ(run.Row(1).substr(0, 21), "Exiting Korvalin. . .");
}

struct EchoCase {
  const char* name;
  const char* irqArg;
  uint8_t cardIrq;
};

std::string EchoCaseName(const ::testing::TestParamInfo<EchoCase>& param) { return param.param.name; }

class LoopbackEcho : public ::testing::TestWithParam<EchoCase> {};

// Each typed key is echoed in green, goes round the loopback plug and comes back in yellow.
TEST_P(LoopbackEcho, TypedKeysComeBackThroughThePlug) {
  const EchoCase& c = GetParam();
  SystemRun run({.args = {c.irqArg, "-a300"}, .cardIrq = c.cardIrq});
  std::string row;
  run.host.Text(Ms(400), "hello").At(Ms(900), [&] { row = run.Row(1); }).Extended(Ms(1000), kScanAltX);

  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(row.substr(0, 10), "hheelllloo");
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopbackEcho,
                         ::testing::Values(EchoCase{"MasterLine5", "-i5", 5}, EchoCase{"MasterLine3", "-i3", 3},
                                           EchoCase{"SlaveLine12", "-iC", 12},
                                           EchoCase{"SlaveLine10", "-iA", 10},
                                           EchoCase{"Polling", "-i0", 5}),
                         EchoCaseName);

TEST(LoopbackEcho, EchoIsGreenAndReceivedIsYellow) {
  SystemRun run({.args = {"-i5", "-a300"}});
  uint8_t attrs[4] = {};
  run.host.Text(Ms(400), "ab")
      .At(Ms(900),
          [&] {
            for (int i = 0; i < 4; ++i) attrs[i] = run.Attr(i + 1, 1);
          })
      .Extended(Ms(1000), kScanAltX);
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(attrs[0], kEchoAttr);
  EXPECT_EQ(attrs[1], kReceivedAttr);
  EXPECT_EQ(attrs[2], kEchoAttr);
  EXPECT_EQ(attrs[3], kReceivedAttr);
}

TEST(LoopbackEcho, CardOnAnUnarmedLineDeliversNothingInInterruptMode) {
  // The card drives line 5 but the program arms line 3: nothing comes back, only the echo.
  SystemRun run({.args = {"-i3", "-a300"}, .cardIrq = 5});
  std::string row;
  run.host.Text(Ms(400), "hi").At(Ms(900), [&] { row = run.Row(1); }).Extended(Ms(1000), kScanAltX);
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(row.substr(0, 3), "hi ");
}

// Polling an address where nothing answers: the line status reads 0xFF, which is no byte, so the
// keyboard stays free. Alt+X ends the program and Alt+B moves back to the card, with or without
// a mouse, whether the address came from -a or from the override on the not-found screen.
struct EmptyAddressCase {
  const char* name;
  std::vector<std::string> args;
  bool mouse;
  bool overrideFirst;  // reach 3F8 through Alt+B and the override
};

class PollingAnEmptyAddress : public ::testing::TestWithParam<EmptyAddressCase> {};

TEST_P(PollingAnEmptyAddress, LeavesTheKeyboardFree) {
  const EmptyAddressCase& c = GetParam();
  SystemRun run({.args = c.args, .mouse = c.mouse});
  run.host.SetTimeLimit(Ms(20'000));
  uint64_t at = Ms(400);
  auto next = [&at] { return at += Ms(300); };
  if (c.overrideFirst) {
    run.host.Extended(next(), kScanAltB).Text(next(), "3f8").Key(next(), kEnter).Text(next(), "O");
  }
  std::string status, window, back;
  run.host.Text(next(), "q")
      .At(next(),
          [&] {
            status = run.Row(25);
            window = run.Row(1);
          })
      .Extended(next(), kScanAltB)
      .Text(next(), "300")
      .Key(next(), kEnter)
      .Text(next(), "k")
      .At(next(), [&] { back = run.Row(1); })
      .Extended(next(), kScanAltX);

  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(status.substr(0, 79), StatusLine("03F8", "X", " 9600", "7E1"));
  EXPECT_EQ(window, "q" + std::string(79, ' ')) << "only the echo: no byte 0xFF is shown";
  EXPECT_EQ(back.substr(0, 4), "qkk ") << "back on the card at 300";
  EXPECT_EQ(run.Row(1).substr(0, 21), "Exiting Korvalin. . .");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PollingAnEmptyAddress,
    ::testing::Values(EmptyAddressCase{"OptionWithoutMouse", {"-a3f8", "-i0"}, false, false},
                      EmptyAddressCase{"OptionWithMouse", {"-a3f8", "-i0"}, true, false},
                      EmptyAddressCase{"Override", {"-a300", "-i0"}, false, true}),
    [](const auto& param) { return std::string(param.param.name); });

class Stream115200 : public ::testing::TestWithParam<const char*> {};

// 1,800 bytes sent by a peer at 115200 bit/s (F2) all appear, complete and in order.
TEST_P(Stream115200, BurstAppearsCompleteAndInOrder) {
  SystemRun run({.args = {GetParam(), "-a300", "-p8N1"}, .loopback = false});
  std::string burst;
  std::vector<std::string> lines;
  for (int i = 1; i <= 90; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "line %03d abcdefghi", i);  // 18 characters
    lines.emplace_back(text);
    burst += text;
    burst += '\r';
    burst += '\n';
  }
  ASSERT_EQ(burst.size(), 1800u);
  std::string screen;
  run.host.Extended(Ms(300), kScanF2)
      .At(Ms(600), [&] { run.line.Queue(burst, run.machine->Now().ns); })
      .At(Ms(1200), [&] { screen = run.Screen(); })
      .Extended(Ms(1300), kScanAltX);

  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(run.line.Waiting(), 0u);
  // CR LF leaves a blank row after each line; the cursor ends on the row below the last blank.
  const std::string blank = std::string(80, ' ') + "\n";
  std::string expected = blank;
  for (int i = 80; i <= 90; ++i) expected += lines[static_cast<size_t>(i - 1)] + std::string(62, ' ') + "\n" + blank;
  expected += blank;
  const std::string window = screen.substr(0, 24 * 81);
  EXPECT_EQ(window, expected) << screen;
}

INSTANTIATE_TEST_SUITE_P(Modes, Stream115200, ::testing::Values("-i5", "-i0"));

}  // namespace
}  // namespace korvalin::test
