/*
 * Tests PcMachine through the MachineTest fixture, whose ScriptedHost delivers keys, pointer moves
 * and clicks at scripted machine times and records every wait it is asked for. The first group
 * checks the idle rule: a key check lets the host wait only when nothing new happened since the
 * last one, and busy loops, tones and held-button polls are served without long waits. Loops that
 * would run forever end when the host throws ScriptExhausted, either because its script is used up
 * or because its time limit has passed. The later groups check video memory, cursor, rows,
 * arguments, speaker, termination and the trace log's text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "linux/trace.h"
#include "support/recording_machine.h"

namespace korvalin::test {
namespace {

// ---- the idle rule ----

TEST_F(MachineTest, IdleKeyChecksLetTheHostWaitUntilTheKeyArrives) {
  // The loop may take fewer than 100 passes to reach a key at 1000 ms, so idle checks must hand
  // time to the host in waits instead of stepping machine time a little at a time.
  host.Key(Ms(1000), 0x1E61);
  int passes = 0;
  while (!M().BiosKeyAvailable()) {
    ++passes;
    ASSERT_LT(passes, 100) << "the loop spins instead of waiting";
  }
  EXPECT_GE(M().Now().ns, Ms(1000));
  EXPECT_LE(M().Now().ns, Ms(1001)) << "the key did not wait for the end of a wait";
  ASSERT_FALSE(host.Waits().empty());
  // Each wait moves forward and lasts at most 250 ms, so reaching 1000 ms takes at least four of
  // them.
  for (const auto& w : host.Waits()) {
    EXPECT_GT(w.waitUntilNs, w.nowNs);
    EXPECT_LE(w.waitUntilNs - w.nowNs, Ms(250));
  }
  EXPECT_EQ(M().BiosReadKey(), 0x1E61);
}

TEST_F(MachineTest, KeyCheckAfterSomethingHappenedDoesNotWait) {
  host.Key(Ms(5000), 0x1E61);  // keeps the script alive
  Install(0x0B, 0, [this] { M().PortOut(0x20, 0x20); });
  // Mask 0xB0 leaves bit 3 clear, which opens IRQ3; its vector is 0x0B, where the routine above is
  // installed.
  M().PortOut(0x21, 0xB0);
  // Two idle checks first, so the count of waits has a baseline above zero.
  M().BiosKeyAvailable();
  M().BiosKeyAvailable();
  const std::size_t waits = host.Waits().size();
  ASSERT_GT(waits, 0u);
  M().Pics().SetIrqLevel(3, true);
  M().BiosKeyAvailable();  // the interrupt is taken at this call
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(host.Waits().size(), waits) << "an interrupt was just handled";
  M().Mouse().HostPointer(3, 3, 0);
  M().BiosKeyAvailable();
  EXPECT_EQ(host.Waits().size(), waits) << "the pointer just moved";
  M().BiosKeyAvailable();
  // The second check after the pointer move finds nothing new, so exactly one more wait is
  // recorded.
  EXPECT_EQ(host.Waits().size(), waits + 1) << "nothing new: wait";
}

// What the program does at the card is activity as well; its status polls are not.
TEST_F(MachineTest, KeyCheckAfterCardActivityDoesNotWait) {
  host.Key(Ms(5000), 0x1E61);  // keeps the script alive
  ArmCard();
  M().PortOut(kBase + 1, 0x00);  // polling: no interrupt
  const auto waited = [&] {
    const std::size_t before = host.Waits().size();
    M().BiosKeyAvailable();
    return host.Waits().size() > before;
  };
  // The result of the first call is ignored: it only absorbs whatever the card setup counted as
  // activity.
  waited();
  EXPECT_TRUE(waited()) << "nothing new: wait";
  M().PortIn(kBase + 5);
  EXPECT_TRUE(waited()) << "a status poll is nothing new";
  M().PortOut(kBase, 'x');
  EXPECT_FALSE(waited()) << "a byte was handed to the card";
  line.Queue('A', M().Now().ns);
  // The byte is due at the present moment, so the card takes it in during this call.
  waited();  // the card takes the byte in
  ASSERT_TRUE(M().Card().DataReady());
  EXPECT_FALSE(waited()) << "a byte became ready";
  EXPECT_EQ(M().PortIn(kBase), 'A');
  EXPECT_FALSE(waited()) << "a byte was taken from the card";
  // After the byte is taken nothing is new, so the host may wait again.
  EXPECT_TRUE(waited());
}

TEST_F(MachineTest, NoWaitingWhileATonePlays) {
  host.Key(Ms(5000), 0x1E61);
  M().SpeakerOn(500);
  // With the tone on, 2500 checks in a row never wait.
  for (int i = 0; i < 2500; ++i) M().BiosKeyAvailable();
  EXPECT_TRUE(host.Waits().empty());
  M().SpeakerOff();
  M().BiosKeyAvailable();
  M().BiosKeyAvailable();
  EXPECT_FALSE(host.Waits().empty());
}

TEST_F(MachineTest, PolledByteDueWakesTheIdleLoopInTime) {
  ArmCard();
  M().PortOut(kBase + 1, 0x00);  // polling: no interrupt
  const uint64_t since = Ms(100);
  line.Queue('A', since);
  std::vector<uint8_t> got;
  uint64_t readAt = 0;
  int passes = 0;
  EXPECT_THROW(
      {
        for (;;) {
          ++passes;
          // The script is empty, so the loop ends only through ScriptExhausted after the byte has
          // been read.
          ASSERT_LT(passes, 1000);
          if (M().PortIn(kBase + 5) & 0x01) {
            got.push_back(M().PortIn(kBase));
            readAt = M().Now().ns;
          }
          M().BiosKeyAvailable();
        }
      },
      ScriptExhausted);
  EXPECT_EQ(got, std::vector<uint8_t>({'A'}));
  EXPECT_GE(readAt, since);
  EXPECT_LE(readAt, since + Ms(1));
}

TEST_F(MachineTest, InterruptByteDueWakesTheIdleLoopInTime) {
  std::vector<uint64_t> at;
  Install(0x0D, 0, [this, &at] {
    // An identification value with bit 2 set means received data is available.
    if (M().PortIn(kBase + 2) & 0x04) {
      M().PortIn(kBase);
      at.push_back(M().Now().ns);
    }
    M().PortOut(0x20, 0x20);
  });
  // Mask 0x98 leaves bit 5 clear, which opens IRQ5 at vector 0x0D.
  M().PortOut(0x21, 0x98);
  ArmCard();
  line.Queue('A', Ms(300));
  line.Queue('B', Ms(700));
  EXPECT_THROW(
      {
        for (int pass = 0; pass < 1000; ++pass) M().BiosKeyAvailable();
      },
      ScriptExhausted);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_GE(at[0], Ms(300));
  EXPECT_LE(at[0], Ms(301));
  EXPECT_GE(at[1], Ms(700));
  EXPECT_LE(at[1], Ms(701));
}

TEST_F(MachineTest, ReadKeyWaitsInTheHostUntilAKeyComes) {
  host.Text(Ms(300), "q");
  EXPECT_EQ(M().BiosReadKey(), 'q');
  EXPECT_GE(M().Now().ns, Ms(300));
  // Reaching a key at 300 ms takes no more than four waits.
  EXPECT_LE(host.Waits().size(), 4u);
}

TEST_F(MachineTest, WaitingForInputThatNeverComesFailsInsteadOfHanging) {
  // With nothing scripted, the read would wait forever, so the host throws instead.
  EXPECT_THROW(M().BiosReadKey(), ScriptExhausted);
}

TEST_F(MachineTest, HostIsServedDuringBusyWaits) {
  host.Key(Ms(2), 0x1E61);
  host.Pointer(Ms(3), 12, 24, 0);
  // The clock advances by one port cycle per read, so host time keeps pace and the key at 2 ms and
  // the pointer at 3 ms arrive through services, not waits.
  for (int i = 0; i < 5000; ++i) {  // 5 ms of status reads, as long on the host clock
    clock.Advance(pc::PcMachine::kPortCycleNs);
    M().PortIn(kBase + 5);
  }
  EXPECT_EQ(M().Keyboard().BiosCount(), 1u);
  EXPECT_EQ(M().Mouse().Generation(), 1u);
  EXPECT_TRUE(host.Waits().empty()) << "busy loops are never made to wait";
  EXPECT_GE(host.ServiceCount(), 4u);
}

TEST_F(MachineTest, HeldButtonPollLetsTheHostWaitBriefly) {
  M().MouseCall({0, 0, 0, 0});
  // Function 8 sets the vertical range to 192..192, which pins the pointer's row.
  M().MouseCall({8, 0, 192, 192});
  host.Pointer(Ms(10), 20, 24, 1);
  host.Pointer(Ms(500), 20, 24, 0);
  int polls = 0;
  bool seenDown = false;
  for (;;) {
    ++polls;
    ASSERT_LT(polls, 1000);
    const MouseRegisters out = M().MouseCall({3, 0, 0, 0});
    if (out.bx != 0) seenDown = true;
    if (seenDown && out.bx == 0) break;
    // Idle checks run only until the press is seen; after that, the loop polls the held button
    // alone until the release at 500 ms.
    if (!seenDown) M().BiosKeyAvailable();
  }
  EXPECT_GE(M().Now().ns, Ms(500));
  for (const auto& w : host.Waits()) {
    EXPECT_LE(w.waitUntilNs - w.nowNs, Ms(250));
  }
  // While held, each wait is short: at least (500 - 10) / 10 of them.
  EXPECT_GE(host.Waits().size(), 49u);
}

// A button held with no release in the script eventually lets the host wait, finds nothing left
// and throws.
TEST_F(MachineTest, HeldButtonWithNoReleaseInTheScriptFails) {
  M().MouseCall({0, 0, 0, 0});
  host.Pointer(Ms(1), 20, 10, 1);
  M().BiosKeyAvailable();  // idle until the press arrives
  ASSERT_EQ(M().MouseCall({3, 0, 0, 0}).bx, 1);
  EXPECT_THROW(
      {
        for (int i = 0; i < 100'000; ++i) M().MouseCall({3, 0, 0, 0});
      },
      ScriptExhausted);
}

TEST_F(MachineTest, BusyLoopThatNeverEndsFailsAtTheTimeLimit) {
  host.SetTimeLimit(Ms(50));
  EXPECT_THROW(
      {
        for (;;) M().PortIn(kBase + 5);
      },
      ScriptExhausted);
  // A busy loop is stopped by the time limit, and machine time may then run past that limit by no
  // more than the lead.
  EXPECT_LE(M().Now().ns, Ms(50) + pc::MachineClock::kLeadLimitNs);  // ahead by the lead at most
}

TEST_F(MachineTest, ScriptedQuickClickIsSeenPressedThenReleased) {
  M().MouseCall({0, 0, 0, 0});
  host.Click(Ms(5), 40, 12, 2);
  while (!M().BiosKeyAvailable() && M().Mouse().Generation() == 0) {
  }
  // The click at column 40 and row 12 reads back as 320 and 96: 8 pixels per text cell, with
  // button 2 down.
  EXPECT_EQ(M().MouseCall({3, 0, 0, 0}), (MouseRegisters{3, 2, 320, 96}));
  MouseRegisters out{};
  for (int i = 0; i < 20; ++i) out = M().MouseCall({3, 0, 0, 0});
  EXPECT_EQ(out.bx, 0);
}

// ---- video, cursor, arguments, speaker, termination ----

TEST_F(MachineTest, VideoMemoryStartsBlankAndCountsChanges) {
  // Even offsets hold the blank character 0x20 and odd ones the attribute 0x07, up to 32767; a
  // read beyond that gives 0xFF.
  for (uint16_t offset : std::vector<uint16_t>{0, 1, 3998, 3999, 7998, 7999, 32766, 32767}) {
    EXPECT_EQ(M().VideoPeek(offset), offset % 2 ? 0x07 : 0x20) << offset;
  }
  EXPECT_EQ(M().VideoPeek(32768), 0xFF);
  const uint64_t g = M().Video().Generation();
  M().VideoPoke(160, 'A');
  M().VideoPoke(161, 0x1E);
  // Two bytes changed, so the generation rises by two; rewriting a byte with its own value or
  // writing out of range leaves it unchanged.
  EXPECT_EQ(M().Video().Generation(), g + 2);
  M().VideoPoke(160, 'A');  // same value
  M().VideoPoke(40000, 1);  // beyond the text memory
  EXPECT_EQ(M().Video().Generation(), g + 2);
  // Offset 160 is 80 columns times 2 bytes, so it is the first cell of row 1.
  EXPECT_EQ(M().Video().Character(1, 0), 'A');
  EXPECT_EQ(M().Video().Attribute(1, 0), 0x1E);
}

// A block move gives what the byte-by-byte copy of the platform's default gives, overlapping
// either way and running off the end of the text memory.
TEST_F(MachineTest, VideoMoveIsTheByteByByteCopy) {
  struct ByteByByte final : RecordingMachine {};
  ByteByByte reference;
  reference.video.assign(pc::VideoMemory::kSize, 0);
  for (uint16_t i = 0; i < 4000; ++i) {
    // The pattern varies from byte to byte and from row to row, so a move by a wrong offset shows
    // up as a mismatch.
    const auto value = static_cast<uint8_t>(i * 7 + i / 160);
    M().VideoPoke(i, value);
    reference.video[i] = value;
  }
  // The rest of the memory is copied from the machine, so both copies start out equal.
  for (uint16_t i = 4000; i < pc::VideoMemory::kSize; ++i) reference.video[i] = M().VideoPeek(i);
  struct Move {
    uint16_t to, from, count;
  };
  // The moves cover overlap in both directions, a move onto itself, ranges that run past 32767 at
  // either end, and a count of zero.
  for (const Move m : {Move{0, 160, 3840}, Move{160, 0, 3840}, Move{10, 10, 50}, Move{32760, 100, 20},
                       Move{100, 32760, 20}, Move{7, 3, 0}}) {
    const uint64_t generation = M().Video().Generation();
    M().VideoMove(m.to, m.from, m.count);
    // The call goes to the base class's default byte-by-byte move, not to any override.
    reference.MachineAccess::VideoMove(m.to, m.from, m.count);
    for (uint32_t i = 0; i < pc::VideoMemory::kSize; ++i) {
      ASSERT_EQ(M().VideoPeek(static_cast<uint16_t>(i)), reference.video[i]) << "move " << m.to << " " << m.from;
    }
    if (m.to == m.from || m.count == 0) EXPECT_EQ(M().Video().Generation(), generation);
    else EXPECT_GT(M().Video().Generation(), generation);
  }
}

TEST_F(MachineTest, CursorRowsAndArgumentsComeFromTheMachine) {
  // The config is set before the first M() call, because M() builds the machine from config on
  // first use.
  config.rows = 43;
  config.args = {"-a3F8", "-i4"};
  M().BiosSetCursor(79, 42);
  EXPECT_EQ(M().Cursor().column, 79);
  EXPECT_EQ(M().Cursor().row, 42);
  EXPECT_EQ(M().BiosScreenRows(), 43);
  EXPECT_EQ(M().ArgCount(), 2);
  EXPECT_EQ(M().ArgText(1), "-a3F8");
  EXPECT_EQ(M().ArgText(2), "-i4");
  // Index 0 and any index past the count give an empty string.
  EXPECT_EQ(M().ArgText(0), "");
  EXPECT_EQ(M().ArgText(3), "");
  // The mouse driver's whole screen follows the rows.
  M().MouseCall({0, 0, 0, 0});
  // 43 rows at 8 pixels each make 344 pixels, so the maximum is 343.
  EXPECT_EQ(M().Mouse().YMax(), 343);
}

TEST_F(MachineTest, ToneStartAndConsoleBeepRingTheHostBell) {
  M().SpeakerOn(500);
  M().SpeakerOn(500);  // still sounding: no new ring
  EXPECT_EQ(host.Bells(), 1);
  EXPECT_TRUE(M().PcSpeaker().On());
  M().SpeakerOff();
  M().SpeakerOn(440);
  EXPECT_EQ(host.Bells(), 2);
  EXPECT_EQ(M().PcSpeaker().Frequency(), 440);
  M().ConsoleBeep();
  EXPECT_EQ(host.Bells(), 3);
}

TEST_F(MachineTest, TerminateEndsThroughTheHost) {
  try {
    M().Terminate(3);
    FAIL() << "returned";
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.exitCode, 3);
  }
}

TEST_F(MachineTest, MouseWithoutDriverAnswersNothing) {
  config.mouseInstalled = false;
  EXPECT_EQ(M().MouseCall({0, 0, 0, 0}).ax, 0);
  EXPECT_EQ(M().MouseCall({3, 5, 6, 7}), (MouseRegisters{3, 5, 6, 7}));
}

// ---- trace ----

class TraceTest : public MachineTest {
 protected:
  TraceTest() {
    // The name joins the random seed with this object's address so that concurrent tests do not
    // share a file; it is removed both before and after the test.
    path_ = (std::filesystem::temp_directory_path() /
             ("machine_trace_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt"))
                .string();
    std::filesystem::remove(path_);
  }
  ~TraceTest() override { std::filesystem::remove(path_); }
  std::vector<std::string> Lines() {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string path_;
};

TEST_F(TraceTest, PortsVectorsAndInterruptsAreTracedInLowerCaseHex) {
  {
    // The line is written before Open and is still first in the file afterwards, so Open keeps
    // earlier contents.
    std::ofstream(path_) << "earlier run\n";
  }
  pc::TraceLog trace;
  std::string error;
  ASSERT_TRUE(trace.Open(path_, error)) << error;
  M().SetTrace(&trace);
  // Mask 0x85 written to the slave leaves bit 3 clear, which opens IRQ11.
  M().PortOut(0xA1, 0x85);  // open IRQ11
  M().PortIn(0x21);
  M().PortInWord(0x2E8);
  M().PortOut(0x43, 0x00);  // timer ports are not traced
  M().PortIn(0x40);
  M().PortIn(0x40);
  Install(0x73, 0, [this] {
    M().Pics().EndOfInterruptMaster();
    M().Pics().EndOfInterruptSlave();
  });
  Install(0x08, 1, [this] { M().Pics().EndOfInterruptMaster(); });
  // Tracing is off and interrupts are disabled through 60 ms of busy time, so a timer tick is left
  // pending unlogged.
  M().SetTrace(nullptr);
  M().DisableInterrupts();
  Busy(Ms(60));  // a timer tick falls due meanwhile
  M().SetTrace(&trace);
  M().Pics().SetIrqLevel(11, true);
  // On enable, the pending timer routine (slot 1) runs before IRQ11's routine (slot 0), and the
  // only line logged is "irq b" from raising the level.
  M().EnableInterrupts();
  M().SetTrace(nullptr);
  trace.Flush();
  // The log is written in the background, so the test waits, with a bound, before reading the
  // file.
  ASSERT_TRUE(trace.File().WaitWritten(10'000'000'000));
  EXPECT_EQ(calls, std::vector<int>({1, 0}));
  EXPECT_EQ(Lines(), std::vector<std::string>({"earlier run", "out 00a1 85", "in 0021 b8", "inw 02e8 ffff",
                                                "vec 73", "vec 08", "irq b"}));
}

TEST_F(TraceTest, OpeningAnUnwritablePathGivesTheReason) {
  pc::TraceLog trace;
  std::string error;
  // The path runs through the trace file's own name as if it were a directory, so it cannot be
  // created.
  EXPECT_FALSE(trace.Open(path_ + "/no/such/dir/file", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(trace.Enabled());
}

}  // namespace
}  // namespace korvalin::test
