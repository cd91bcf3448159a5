// Whole-program runs on the emulated PC of the commands added to the original set: every frame
// by -p and Alt+F, -b115200, the break of Alt+K timed on the virtual clock, and the hex bytes of
// Alt+H, seen on the card's registers, on the line and on the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/run_steps.h"

namespace korvalin::test {
namespace {

constexpr uint8_t kScanAltF = 0x21;
constexpr uint8_t kScanAltH = 0x23;
constexpr uint8_t kScanAltK = 0x25;

// ---------------------------------------------------------------- frames and rates from the command line

struct StartCase {
  const char* name;
  std::vector<std::string> args;
  const char* rateShown;
  const char* frameShown;
  uint16_t divisor;
  uint8_t lcr;
  pc::LineFormat format;  // rate, data bits, parity and stop bits as the line gets them
};

class StartOptions : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartOptions, ProgramTheCardShowTheSettingsAndReachTheLine) {
  const StartCase& c = GetParam();
  std::vector<std::string> args = {"-a300", "-i5"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  SystemRun run({.args = args, .loopback = false});
  CardSeen seen;
  pc::LineFormat format;
  Steps(run, kRunning)
      .Do(SeeCard(run, seen))
      .Do([&] { format = run.line.formats.back(); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(seen.status.substr(0, 79), StatusText("0300", "5", c.rateShown, c.frameShown));
  EXPECT_EQ(seen.divisor, c.divisor);
  EXPECT_EQ(seen.lcr, c.lcr);
  EXPECT_EQ(format.rate, c.format.rate);
  EXPECT_EQ(format.dataBits, c.format.dataBits);
  EXPECT_EQ(format.parity, c.format.parity);
  EXPECT_EQ(format.stopBits, c.format.stopBits);
  EXPECT_FALSE(format.breakOn);
}

using P = pc::Parity;
using S = pc::StopBits;

INSTANTIATE_TEST_SUITE_P(
    Options, StartOptions,
    ::testing::Values(
        StartCase{"Frame8E1", {"-p8E1"}, " 9600", "8E1", 12, 0x1B, {.rate = 9600, .dataBits = 8, .parity = P::Even}},
        StartCase{"Frame8N2", {"-p8n2"}, " 9600", "8N2", 12, 0x07, {.rate = 9600, .dataBits = 8, .stopBits = S::Two}},
        StartCase{"Frame7O1", {"-p7O1"}, " 9600", "7O1", 12, 0x0A, {.rate = 9600, .dataBits = 7, .parity = P::Odd}},
        StartCase{"Frame5S2", {"-pX5s2"},
                  " 9600",
                  "5S2",
                  12,
                  0x3C,
                  {.rate = 9600, .dataBits = 5, .parity = P::Space, .stopBits = S::OneAndHalf}},
        StartCase{"NoFrameKeeps7E1", {"-p9E1"}, " 9600", "7E1", 12, 0x1A, {.rate = 9600, .dataBits = 7, .parity = P::Even}},
        StartCase{"Rate115200", {"-b115200", "-p8N1"}, "    0", "8N1", 1, 0x03, {.rate = 115200, .dataBits = 8}},
        StartCase{"Rate115200InHex", {"-b$1C200", "-p6M1"},
                  "    0",
                  "6M1",
                  1,
                  0x29,
                  {.rate = 115200, .dataBits = 6, .parity = P::Mark}},
        StartCase{"LowBitsOf115200AreNoRate", {"-b49664"}, " 9600", "7E1", 12, 0x1A,
                  {.rate = 9600, .dataBits = 7, .parity = P::Even}}),
    CaseName<StartCase>);

// ---------------------------------------------------------------- Alt+F

// The frame prompt over the running terminal: a frame typed is programmed at the rate in use and
// the terminal comes back from its snapshot; ENTER alone programs the frame again; ESC writes no
// register of the line.
TEST(FrameKey, SetsKeepsOrLeavesTheFrame) {
  SystemRun run({.args = {"-a300", "-i5", "-b19200", "-p7E1"}, .loopback = false});
  PortTrace trace(run, "frame-key");
  CardSeen typed, kept, cancelled;
  std::string rowBefore, rowTyped, promptLine;
  Steps(run, kRunning)
      .Text("hi")
      .Do([&] { rowBefore = run.Row(1); })
      .Extended(kScanAltF)
      .Do([&] { promptLine = run.Row(12); })
      .Text("8e2\r")
      .Do(SeeCard(run, typed))
      .Do([&] { rowTyped = run.Row(1); })
      .Extended(kScanAltF)
      .Text("\r")
      .Do(SeeCard(run, kept))
      .Do([&] { trace.Start(); })
      .Extended(kScanAltF)
      .Text("7o1\x1b")
      .Do(SeeCard(run, cancelled))
      .Do([&] { trace.Stop(); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(promptLine, Padded("         or press ENTER for 7E1."));
  EXPECT_EQ(typed.status.substr(0, 79), StatusText("0300", "5", "19200", "8E2"));
  EXPECT_EQ(typed.lcr, 0x1F);
  EXPECT_EQ(typed.divisor, 6);
  EXPECT_EQ(rowTyped, rowBefore) << "the terminal is back from its snapshot";
  EXPECT_EQ(kept.lcr, 0x1F);
  EXPECT_EQ(kept.status, typed.status);
  EXPECT_EQ(cancelled.lcr, 0x1F);
  EXPECT_EQ(cancelled.divisor, 6);
  EXPECT_EQ(trace.Count("out 0303"), 0) << "ESC writes no line control value";
  const pc::LineFormat& format = run.line.formats.back();
  EXPECT_EQ(format.dataBits, 8);
  EXPECT_EQ(format.parity, P::Even);
  EXPECT_EQ(format.stopBits, S::Two);
  EXPECT_TRUE(run.line.SentBytes() == (std::vector<uint8_t>{'h', 'i'})) << "the prompt's keys are not sent";
}

// ---------------------------------------------------------------- Alt+K

// 250 ms of break on the machine's clock, then the frame as before; the line sees the break
// start and end with the frame and rate unchanged, and no byte.
TEST(BreakKey, HoldsTheLineAtSpaceFor250MillisecondsOfMachineTime) {
  SystemRun run({.args = {"-a300", "-i5", "-b2400", "-p8E1"}, .loopback = false});
  run.host.SetTimeLimit(Ms(10'000));
  size_t formatsBefore = 0;
  CardSeen during, after;
  Steps(run, kRunning)
      .Do([&] { formatsBefore = run.line.formats.size(); })
      .Extended(kScanAltK)
      .After(Ms(100))
      .Do(SeeCard(run, during))
      .After(Ms(500))
      .Do(SeeCard(run, after))
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(during.lcr, 0x5B);
  EXPECT_EQ(after.lcr, 0x1B);
  EXPECT_EQ(after.status.substr(0, 79), StatusText("0300", "5", " 2400", "8E1"));

  ASSERT_EQ(run.line.formats.size(), formatsBefore + 2);
  pc::LineFormat held = run.line.formats[formatsBefore];
  const pc::LineFormat released = run.line.formats[formatsBefore + 1];
  EXPECT_TRUE(held.breakOn);
  EXPECT_FALSE(released.breakOn);
  held.breakOn = false;
  EXPECT_EQ(held, released) << "only the break changes";
  EXPECT_EQ(released.rate, 2400u);
  EXPECT_EQ(released.dataBits, 8);
  EXPECT_EQ(released.parity, P::Even);
  // The wait is measured on the interval timer: 250 ms of machine time, and the timer read that
  // ends it a few microseconds later.
  const uint64_t heldNs = run.line.formatNs[formatsBefore + 1] - run.line.formatNs[formatsBefore];
  EXPECT_GE(heldNs, Ms(250) - 100'000) << heldNs;
  EXPECT_LE(heldNs, Ms(250) + 100'000) << heldNs;
  EXPECT_TRUE(run.line.sent.empty());
}

// ---------------------------------------------------------------- Alt+H

// The bytes leave as typed keys do: each a send of its own with RTS around it, echoed in green.
TEST(HexBytesKey, SendsTheBytesAsTypedKeysAreSent) {
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false});
  size_t controlsBefore = 0;
  std::vector<pc::ModemOutputs> controls;
  std::string row1, row2;
  uint8_t echoAttr = 0;
  Steps(run, kRunning)
      .Do([&] { controlsBefore = run.line.modemOutputs.size(); })
      .Extended(kScanAltH)
      .Text("41 42 0d43\r")
      .Do([&] {
        controls = run.line.modemOutputs;
        row1 = run.Row(1);
        row2 = run.Row(2);
        echoAttr = run.Attr(2, 1);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(run.line.SentBytes(), (std::vector<uint8_t>{0x41, 0x42, 0x0D, 0x43}));
  ExpectRtsAroundEachByte(controls, controlsBefore, 4);
  EXPECT_EQ(row1, Padded("AB"));
  EXPECT_EQ(row2, Padded("C"));
  EXPECT_EQ(echoAttr, kEchoAttr);
}

// On the loopback plug what is sent comes back: the echoes first, then, once the main loop runs
// again, the bytes received meanwhile.
TEST(HexBytesKey, ComeBackOnTheLoopbackPlug) {
  SystemRun run({.args = {"-a300", "-i5"}});
  std::string row;
  Steps(run, kRunning).Extended(kScanAltH).Text("6b4F\r").Do([&] { row = run.Row(1); }).Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(row, Padded("kOkO"));
}

TEST(HexBytesKey, RefusedEntrySendsNothingAndSaysWhy) {
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false});
  std::string row1, row2;
  Steps(run, kRunning)
      .Text("x")
      .Extended(kScanAltH)
      .Text("41 4\r")
      .Do([&] {
        row1 = run.Row(1);
        row2 = run.Row(2);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(run.line.SentBytes(), (std::vector<uint8_t>{'x'}));
  EXPECT_EQ(row1, Padded("x"));
  EXPECT_EQ(row2, Padded("Hex bytes not sent: the digits from column 4 end half way through a byte."));
  EXPECT_EQ(run.host.Bells(), 1);
}

}  // namespace
}  // namespace korvalin::test
