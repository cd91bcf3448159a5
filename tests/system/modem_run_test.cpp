// Whole-program runs on the emulated PC: DTR and the RTS modes as the card's connector sees them,
// chosen at start (-c, -f) or by key (Alt+T, Alt+R), and RTS/CTS flow control against the loopback
// plug (RTS wired to CTS) and against a peer that sends only while RTS is on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "program/core/state.h"
#include "system/run_steps.h"

namespace korvalin::test {
namespace {

inline constexpr uint8_t kScanAltR = 0x13;
inline constexpr uint8_t kScanAltT = 0x14;
const std::string kNoCts = "Hardware transmission failure #4: no CTS, byte not sent!";

// The trace lines that start with one of the prefixes, in order.
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    for (const std::string& prefix : prefixes) {
      if (line.rfind(prefix, 0) == 0) {
        kept.push_back(line);
        break;
      }
    }
  }
  return kept;
}

// The bytes the receive handler took: each read of the data register right after a read of IIR.
std::string HandlerBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i - 1].rfind("in 0302 ", 0) == 0 && lines[i].rfind("in 0300 ", 0) == 0) {
      bytes += static_cast<char>(std::strtoul(lines[i].substr(8).c_str(), nullptr, 16));
    }
  }
  return bytes;
}

// ---------------------------------------------------------------- one key in each mode

struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  int altRPresses;                       // before the key
  std::vector<std::string> expected;     // MSR reads, MCR and THR writes while the key is sent
};

class RtsModes : public ::testing::TestWithParam<ModeCase> {};

// On the plug every mode gets the byte out and back; only what RTS does around it differs, and
// per byte keeps the order: RTS on, the byte, RTS off.
TEST_P(RtsModes, ShapeRtsAroundATypedKeyOnTheLoopbackPlug) {
  const ModeCase& c = GetParam();
  std::vector<std::string> args = {"-a300", "-i5"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  SystemRun run({.args = args});
  PortTrace trace(run, c.name);
  std::string row;
  Steps steps(run, kRunning);
  for (int i = 0; i < c.altRPresses; ++i) steps.Extended(kScanAltR);
  steps.Extended(0x2E)  // Alt+C: the notes out of the way
      .Do([&] { trace.Start(); })
      .Text("a")
      .Do([&] {
        trace.Stop();
        row = run.Row(1);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  std::vector<std::string> seen = Only(trace.Lines(), {"in 0306", "out 0304", "out 0300"});
  for (std::string& line : seen) {
    if (line.rfind("in 0306 ", 0) == 0) {
      const unsigned msr = static_cast<unsigned>(std::strtoul(line.substr(8).c_str(), nullptr, 16));
      line = (msr & 0x10) != 0 ? "CTS on" : "CTS off";
    }
  }
  EXPECT_EQ(seen, c.expected);
  EXPECT_EQ(row, Padded("aa")) << "echo and the byte back through the plug";
}

const std::vector<std::string> kPerByte = {"out 0304 0f", "out 0300 61", "out 0304 0d"};
const std::vector<std::string> kHeldOn = {"out 0304 0f", "out 0300 61", "out 0304 0f"};
const std::vector<std::string> kHeldOff = {"out 0304 0d", "out 0300 61", "out 0304 0d"};
const std::vector<std::string> kFlow = {"CTS on", "out 0304 0f", "out 0300 61", "out 0304 0f"};

INSTANTIATE_TEST_SUITE_P(Modes, RtsModes,
                         ::testing::Values(ModeCase{"PerByte", {}, 0, kPerByte},
                                           ModeCase{"PerByteByOption", {"-fB"}, 0, kPerByte},
                                           ModeCase{"PerByteAfterFourPresses", {}, 4, kPerByte},
                                           ModeCase{"OnByOption", {"-f1"}, 0, kHeldOn},
                                           ModeCase{"OnByKey", {}, 1, kHeldOn},
                                           ModeCase{"OffByOption", {"-f0"}, 0, kHeldOff},
                                           ModeCase{"OffByKey", {}, 2, kHeldOff},
                                           ModeCase{"FlowControlByOption", {"-fh"}, 0, kFlow},
                                           ModeCase{"FlowControlByKey", {}, 3, kFlow}),
                         CaseName<ModeCase>);

// ---------------------------------------------------------------- DTR and RTS from the start

struct StartCase {
  const char* name;
  std::vector<std::string> args;
  pc::ModemOutputs first;    // written by the first programming of the line
  pc::ModemOutputs running;  // once the main loop runs
};

class ModemStartOptions : public ::testing::TestWithParam<StartCase> {};

// What the options ask for is on the connector from the very first write, and nothing raises DTR
// or RTS on the way (a board whose reset or boot pin hangs on them stays where it is).
TEST_P(ModemStartOptions, HoldFromTheFirstWriteOfTheModemControlRegister) {
  const StartCase& c = GetParam();
  std::vector<std::string> args = {"-a300", "-i5"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  SystemRun run({.args = args, .loopback = false});
  std::vector<pc::ModemOutputs> outputs;
  Steps(run, kRunning).Do([&] { outputs = run.line.modemOutputs; }).Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  ASSERT_FALSE(outputs.empty());
  EXPECT_EQ(outputs.front(), c.first);
  EXPECT_EQ(outputs.back(), c.running);
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!c.running.dtr) {
      EXPECT_FALSE(outputs[i].dtr) << "write " << i;
    }
    if (!c.running.rts) {
      EXPECT_FALSE(outputs[i].rts) << "write " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ModemStartOptions,
    ::testing::Values(StartCase{"None", {}, {.dtr = true}, {.dtr = true, .out1 = true, .out2 = true}},
                      StartCase{"DtrOffRtsOff", {"-c0", "-f0"}, {}, {.out1 = true, .out2 = true}},
                      StartCase{"DtrOffPerByte", {"-c0"}, {}, {.out1 = true, .out2 = true}},
                      StartCase{"DtrOnRtsOn", {"-c1", "-f1"}, {.dtr = true, .rts = true},
                                {.dtr = true, .rts = true, .out1 = true, .out2 = true}},
                      StartCase{"FlowControl", {"-c0", "-fH"}, {.rts = true}, {.rts = true, .out1 = true, .out2 = true}},
                      StartCase{"RefusedValuesChangeNothing", {"-c", "-f2"}, {.dtr = true},
                                {.dtr = true, .out1 = true, .out2 = true}}),
    CaseName<StartCase>);

// ---------------------------------------------------------------- the keys as the line sees them

TEST(ModemKeys, ReachTheConnectorAtOnceAndLeaveANoteEach) {
  SystemRun run({.args = {"-a300", "-i5"}, .loopback = false});
  std::vector<pc::ModemOutputs> afterT, afterTT, afterR;
  std::string screen;
  uint8_t noteAttr = 0;
  Steps(run, kRunning)
      .Extended(kScanAltT)
      .Do([&] { afterT = run.line.modemOutputs; })
      .Extended(kScanAltT)
      .Do([&] { afterTT = run.line.modemOutputs; })
      .Extended(kScanAltR)
      .Do([&] {
        afterR = run.line.modemOutputs;
        screen = run.Screen();
        noteAttr = run.Attr(1, 1);
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  ASSERT_FALSE(afterT.empty());
  EXPECT_EQ(afterT.back(), (pc::ModemOutputs{.out1 = true, .out2 = true}));
  EXPECT_EQ(afterTT.back(), (pc::ModemOutputs{.dtr = true, .out1 = true, .out2 = true}));
  EXPECT_EQ(afterR.back(), (pc::ModemOutputs{.dtr = true, .rts = true, .out1 = true, .out2 = true}));
  EXPECT_EQ(screen.substr(0, 3 * 81), Padded("DTR off") + "\n" + Padded("DTR on") + "\n" + Padded("RTS on") + "\n");
  EXPECT_EQ(noteAttr, kTerminalAttr);
}

// ---------------------------------------------------------------- flow control

// Alt+U on the plug in interrupt mode: the main loop shows nothing while the pattern runs, so the
// bytes coming back fill the receive buffer. RTS drops at the high-water mark, CTS with it, and
// the next pattern byte waits for CTS in vain; it is not sent. The key that ends the pattern lets
// the main loop drain, RTS rises and the key goes out and comes back. Every byte sent came back.
TEST(FlowControl, BurstIntoABusyProgramDropsRtsAndLosesNothing) {
  SystemRun run({.args = {"-a300", "-i5", "-fH"}});
  run.host.SetTimeLimit(Ms(20'000));
  PortTrace trace(run, "flow-burst");
  std::string screen;
  uint8_t mcrWhileFull = 0, mcrAfter = 0;
  Steps(run, kRunning)
      .Do([&] { trace.Start(); })
      .Extended(kScanAltU)
      .After(Ms(1500))
      .Do([&] { mcrWhileFull = run.machine->Card().Mcr(); })
      .Text("z")
      .After(Ms(2000))
      .Do([&] {
        trace.Stop();
        mcrAfter = run.machine->Card().Mcr();
        screen = run.Screen();
      })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  const std::vector<std::string> lines = trace.Lines();
  std::string sent;
  for (const std::string& line : lines) {
    if (line.rfind("out 0300 ", 0) == 0) sent += static_cast<char>(std::strtoul(line.substr(9).c_str(), nullptr, 16));
  }
  const std::string received = HandlerBytes(lines);
  ASSERT_GE(sent.size(), 200u);
  EXPECT_EQ(received, sent) << "every byte sent came back and was taken";
  EXPECT_EQ(sent.back(), 'z');
  EXPECT_LE(sent.size() - 1, static_cast<size_t>(korvalin::kRxBufferSize)) << "the buffer never overflowed";
  EXPECT_EQ(mcrWhileFull, 0x0D) << "RTS off while the buffer was full";
  EXPECT_EQ(mcrAfter, 0x0F) << "RTS on again after the drain";
  EXPECT_NE(screen.find(kNoCts), std::string::npos) << screen;
  std::vector<std::string> writes = Only(lines, {"out 0304"});
  writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
  EXPECT_EQ(writes, (std::vector<std::string>{"out 0304 0f", "out 0304 0d", "out 0304 0f"}))
      << "RTS dropped once, and raised once";
}

// CTS held off by the far side: the byte waits a second of machine time, then the failure line
// comes and the byte stays unsent. CTS that comes during the wait lets the byte go at once.
TEST(FlowControl, SendWaitsOneSecondForCts) {
  SystemRun run({.args = {"-a300", "-i5", "-fH"}, .loopback = false});
  run.line.inputs.cts = false;
  uint64_t ctsAt = 0;
  std::string row1, row2;
  bool noteBefore = true, noteAfter = false;
  size_t sentBefore = 1, sentAfter = 1;
  Steps steps(run, kRunning, Ms(100));
  steps.Text("a").After(Ms(950)).Do([&] {
    noteBefore = run.ScreenHas(kNoCts);
    sentBefore = run.line.sent.size();
  });
  steps.After(Ms(150)).Do([&] {
    noteAfter = run.ScreenHas(kNoCts);
    sentAfter = run.line.sent.size();
  });
  steps.Text("b").After(Ms(300)).Do([&] {
    run.line.inputs.cts = true;
    ctsAt = run.machine->Now().ns;
  });
  steps.After(Ms(300)).Do([&] {
    row1 = run.Row(1);
    row2 = run.Row(2);
  });
  steps.Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_FALSE(noteBefore);
  EXPECT_EQ(sentBefore, 0u);
  EXPECT_TRUE(noteAfter);
  EXPECT_EQ(sentAfter, 0u) << "the byte CTS held back is not sent";
  ASSERT_EQ(run.line.SentBytes(), (std::vector<uint8_t>{'b'}));
  EXPECT_GE(run.line.sent[0].startNs, ctsAt);
  EXPECT_LT(run.line.sent[0].startNs, ctsAt + Ms(5)) << "sent as soon as CTS came";
  EXPECT_EQ(row1, Padded(kNoCts));
  EXPECT_EQ(row2, Padded("b"));
}

// A peer that sends only while RTS is on, into a program held up by a prompt: RTS drops before the
// receive buffer is full, the peer waits, and after the prompt every byte arrives in order.
TEST(FlowControl, PeerHeldByRtsLosesNothingWhileAPromptIsOpen) {
  SystemRun run({.args = {"-a300", "-i5", "-fH"}, .loopback = false});
  run.host.SetTimeLimit(Ms(20'000));
  run.line.holdWhileRtsOff = true;
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(100 + i) + " ..\r";
  ASSERT_GT(text.size(), 2u * korvalin::kRxBufferSize);
  PortTrace trace(run, "flow-prompt");
  bool rtsWhileOpen = true;
  size_t waitingWhileOpen = 0;
  Steps(run, kRunning)
      .Do([&] { trace.Start(); })
      .Extended(kScanAltI)
      .Do([&] { run.line.Queue(text, run.machine->Now().ns); })
      .After(Ms(1000))
      .Do([&] {
        rtsWhileOpen = run.line.modemOutputs.back().rts;
        waitingWhileOpen = run.line.Waiting();
      })
      .Key(kEnter)
      .After(Ms(2000))
      .Do([&] { trace.Stop(); })
      .Extended(kScanAltX);

  ASSERT_EQ(run.Run(), 0);
  EXPECT_FALSE(rtsWhileOpen);
  EXPECT_GE(waitingWhileOpen, text.size() - korvalin::kRxBufferSize) << "the peer held the rest back";
  EXPECT_EQ(run.line.Waiting(), 0u);
  EXPECT_EQ(HandlerBytes(trace.Lines()), text);
  EXPECT_TRUE(run.line.modemOutputs.back().rts);
}

}  // namespace
}  // namespace korvalin::test
