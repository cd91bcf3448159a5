// Machine time against the host clock when the host is not punctual: waits that wake late, pumps
// that spend time drawing, a program busy on port cycles. The program must see the line at its
// programmed rate whatever the host does, and machine time must stay close to the clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/host_link.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "support/scripted_host.h"
#include "support/test_line.h"

namespace korvalin::test {
namespace {

constexpr uint16_t kBase = 0x300;
constexpr uint64_t kC = 86'806;  // one character at 115200 bit/s, 8N1

// A host on a virtual clock with a host's failings: a wait for input ends wakeLateNs after the
// time asked for, and a pump spends drawNs drawing a frame whenever frameEveryNs have passed since
// the last one (drawNs with frameEveryNs 0: every pump draws).
class SlowHost final : public pc::HostLink {
 public:
  explicit SlowHost(pc::VirtualClock& clock) : clock_(clock) {}

  void Pump(uint64_t nowNs, uint64_t waitUntilNs) override {
    const uint64_t start = clock_.NowNs();
    if (drawNs > 0 && start >= lastFrameNs_ + frameEveryNs) {
      lastFrameNs_ = start;
      clock_.Advance(drawNs);
    }
    if (waitUntilNs > nowNs) {
      ++waits;
      clock_.AdvanceTo(start + (waitUntilNs - nowNs));
      clock_.Advance(wakeLateNs);
    }
  }
  void WaitForClock(uint64_t hostNs) override {
    ++clockWaits;
    clock_.AdvanceTo(hostNs + wakeLateNs);
  }
  [[noreturn]] void Terminate(int exitCode) override { throw ProgramEnded{exitCode}; }
  void Bell() override {}

  uint64_t wakeLateNs = 0;
  uint64_t drawNs = 0;
  uint64_t frameEveryNs = 0;
  int waits = 0;
  int clockWaits = 0;

 private:
  pc::VirtualClock& clock_;
  uint64_t lastFrameNs_ = 0;
};

class MachineClock : public ::testing::Test {
 protected:
  MachineClock() { current_ = this; }
  ~MachineClock() override { current_ = nullptr; }

  // The card at 115200 bit/s, 8N1, DTR, RTS and OUT2; the received-data interrupt on request.
  void ArmCard(bool interrupts) {
    M.PortOut(kBase + 3, 0x80);
    M.PortOut(kBase + 0, 1);
    M.PortOut(kBase + 1, 0);
    M.PortOut(kBase + 3, 0x03);
    M.PortOut(kBase + 1, interrupts ? 0x01 : 0x00);
    M.PortOut(kBase + 4, 0x0B);
    if (interrupts) {
      M.SetVector(0x0D, HandlerAddress{0x1000, 0x0120, &Isr});
      M.PortOut(0x21, 0x98);  // IRQ5 open
    }
  }

  // The byte taken from the card, and when.
  void Take() {
    received.push_back(M.PortIn(kBase));
    readAt.push_back(M.NowNs());
  }

  // A terminal's main loop: take a byte (polling) or find the ones the handler took, spend
  // workNs of host time showing each, ask for a key. Runs until `count` bytes came.
  void RunUntil(size_t count, bool polling, uint64_t workNs) {
    size_t shown = 0;
    for (int pass = 0; received.size() < count; ++pass) {
      ASSERT_LT(pass, 10'000'000) << "only " << received.size() << " bytes came";
      if (polling && (M.PortIn(kBase + 5) & 0x01)) Take();
      for (; shown < received.size(); ++shown) {
        clock.Advance(workNs);
        M.VideoPoke(static_cast<uint16_t>(2 * (shown % 2000)), received[shown]);
      }
      M.BiosKeyAvailable();
    }
  }

  static void Isr() {
    MachineClock& t = *current_;
    if ((t.M.PortIn(kBase + 2) & 0x0F) == 0x04) t.Take();
    t.M.PortOut(0x20, 0x20);
  }

  pc::VirtualClock clock;
  TestLine line;
  SlowHost host{clock};
  pc::PcMachine M{pc::MachineConfig{}, clock, line, host};
  std::vector<uint8_t> received;
  std::vector<uint64_t> readAt;

 private:
  static inline MachineClock* current_ = nullptr;
};

struct StreamCase {
  const char* name;
  bool polling;
  uint64_t wakeLateNs;
  uint64_t drawNs;  // once every 16 ms
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class LineAtItsRate : public MachineClock, public ::testing::WithParamInterface<StreamCase> {};

// A peer sends continuously. However late the host's wakes and however long its frames, the
// program receives every byte, one per character time of machine time, each when the line has it.
TEST_P(LineAtItsRate, WhateverTheHostDoes) {
  const StreamCase& c = GetParam();
  host.wakeLateNs = c.wakeLateNs;
  host.drawNs = c.drawNs;
  host.frameEveryNs = 16'000'000;
  ArmCard(!c.polling);
  const uint64_t t0 = M.NowNs() + 50'000;
  constexpr size_t kBytes = 3000;
  for (size_t i = 0; i < kBytes; ++i) line.Queue(static_cast<uint8_t>('A' + i % 26), t0 + i * kC);

  RunUntil(kBytes, c.polling, 20'000);

  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(received[i], 'A' + i % 26) << "byte " << i;
  EXPECT_EQ(M.PortIn(kBase + 5) & pc::Uart::kLsrOe, 0);
  for (size_t i = 0; i < kBytes; ++i) {
    // Byte i ends its frame at t0 + i characters (the first lands as soon as it is there); the
    // program takes it within a few port cycles.
    const uint64_t due = t0 + i * kC;
    ASSERT_GE(readAt[i], due) << "byte " << i;
    ASSERT_LE(readAt[i], due + 10'000) << "byte " << i << " came late";
  }
  // Machine time stays close to the clock: whatever the host withheld is made up in idle time.
  EXPECT_LE(M.LagNs(), c.wakeLateNs + c.drawNs);
  EXPECT_LE(M.NowNs(), clock.NowNs() + pc::PcMachine::kLeadLimitNs);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LineAtItsRate,
    ::testing::Values(StreamCase{"PollingPunctual", true, 0, 0},
                      StreamCase{"PollingWakesLate", true, 3 * kC, 0},
                      StreamCase{"InterruptWakesLate", false, 3 * kC, 0},
                      StreamCase{"InterruptSlowFrames", false, 0, 5'000'000},
                      StreamCase{"PollingWakesLateSlowFrames", true, 20 * kC, 5'000'000}),
    [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

// A bound counted in status reads spans as long as on the real machine, in machine time and on the
// clock: the machine never runs more than its lead ahead, and a late wake costs it nothing.
TEST_F(MachineClock, BusyPortLoopIsPacedByTheClock) {
  host.wakeLateNs = 70'000;
  const uint64_t start = M.NowNs();
  for (int i = 0; i < 65535; ++i) {
    M.PortIn(kBase + 5);
    ASSERT_LE(M.NowNs(), clock.NowNs() + pc::PcMachine::kLeadLimitNs + pc::PcMachine::kPortCycleNs) << i;
  }
  EXPECT_EQ(M.NowNs() - start, 65535 * pc::PcMachine::kPortCycleNs);
  EXPECT_GE(clock.NowNs(), 65535 * pc::PcMachine::kPortCycleNs - pc::PcMachine::kLeadLimitNs);
  EXPECT_GE(host.clockWaits, 60);
  EXPECT_LE(host.clockWaits, 70);
  EXPECT_EQ(host.waits, 0) << "a busy loop never waits for input";
}

// What a pump spends drawing is the host's time, not the program's: a busy program's time goes on
// from where it was, and the next idle moment makes the difference up without a real wait.
TEST_F(MachineClock, HostWorkIsWithheldAndMadeUpWhenIdle) {
  host.drawNs = 3'000'000;
  const uint64_t start = M.NowNs();
  for (int i = 0; i < 2000; ++i) {  // 2 ms of program work: two pumps, 6 ms of drawing
    clock.Advance(1000);
    M.VideoPoke(0, 'x');
  }
  EXPECT_GE(M.NowNs() - start, 2'000'000u);
  EXPECT_LT(M.NowNs() - start, 2'100'000u) << "drawing time was counted as the program's";
  EXPECT_GE(M.LagNs(), 6'000'000u);

  // A byte the clock has already passed: the idle program gets it at its time, without a wait.
  host.drawNs = 0;
  ArmCard(false);
  const uint64_t due = M.NowNs() + 4'000'000;
  line.Queue('q', due);
  RunUntil(1, true, 0);
  EXPECT_EQ(host.waits, 0);
  EXPECT_GE(readAt[0], due);
  EXPECT_LE(readAt[0], due + 5'000);
  EXPECT_LE(M.LagNs(), 3'000'000u);
}

// A program that sends bytes back to back and looks for a key between them is busy, not idle: the
// host must not sleep on its key checks while the transmitter keeps going.
TEST_F(MachineClock, SendingKeepsTheKeyCheckFromIdling) {
  ArmCard(false);
  for (int i = 0; i < 20; ++i) {
    M.PortOut(kBase, 0x55);
    while (!(M.PortIn(kBase + 5) & pc::Uart::kLsrTemt)) {
    }
    ASSERT_FALSE(M.BiosKeyAvailable());
  }
  EXPECT_EQ(host.waits, 0);
  EXPECT_EQ(line.sent.size(), 20u);
  EXPECT_LT(line.sent.back().endNs - line.sent.front().startNs, 21 * kC);
  // Once it stops sending, its next key check lets the host wait again.
  M.BiosKeyAvailable();
  EXPECT_EQ(host.waits, 1);
}

// The program reads the buttons and then the position in one pass, microseconds apart on a PC:
// no wait for the host may come between them, or a later move would slip in. Only a program that
// goes on polling an unchanged held button lets the host wait.
TEST_F(MachineClock, HeldButtonPassReadsWithoutWaiting) {
  M.MouseCall({0, 0, 0, 0});
  M.Mouse().HostPointer(10, 5, 1);
  while (M.MouseCall({3, 0, 0, 0}).bx == 0) {
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(M.MouseCall({3, 0, 0, 0}), (MouseRegisters{3, 1, 80, 40})) << i;
  EXPECT_EQ(host.waits, 0);
  for (int i = 0; i < 20; ++i) M.MouseCall({3, 0, 0, 0});
  EXPECT_GE(host.waits, 10);
  // A change starts the count again.
  M.Mouse().HostPointer(11, 5, 1);
  const int waits = host.waits;
  for (int i = 0; i < 4; ++i) M.MouseCall({3, 0, 0, 0});
  EXPECT_EQ(host.waits, waits);
}

TEST_F(MachineClock, LagHasALimit) {
  host.drawNs = 20'000'000;
  for (int i = 0; i < 20'000; ++i) {
    clock.Advance(1000);
    M.VideoPoke(0, 'x');
    ASSERT_LE(M.LagNs(), pc::PcMachine::kLagLimitNs) << i;
    ASSERT_LE(clock.NowNs() - M.NowNs(), pc::PcMachine::kLagLimitNs) << i;
  }
}

}  // namespace
}  // namespace korvalin::test
