// Machine time against the host clock. Machine time moves with the program's bus cycles and skips
// to device events while the program waits; the host clock only bounds it. Whatever the host does
// (waits that wake late, frames that take long, a stall far behind), the program must see the line
// at its programmed rate, lose nothing, and find a bound counted in bus cycles spanning about as
// long on the clock as on the real machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "time/clock.h"
#include "emulated/host_link.h"
#include "emulated/machine.h"
#include "emulated/uart.h"
#include "platform/machine_access.h"
#include "support/scripted_host.h"
#include "support/test_line.h"
#include "program/timing/delay.h"

namespace korvalin::test {
namespace {

constexpr uint16_t kBase = 0x300;
constexpr uint64_t kC = 86'806;  // one character at 115200 bit/s, 8N1
constexpr uint64_t kLead = pc::MachineClock::kLeadLimitNs;

// A host on a virtual clock with a host's failings: a wait ends wakeLateNs after the time asked
// for, and a call spends drawNs drawing a frame whenever frameEveryNs have passed since the last
// one (frameEveryNs 0: every call draws). stallOnceNs is spent once, at the first call after it is
// set: a process stopped or a machine swapped out.
class SlowHost final : public pc::HostLink {
 public:
  explicit SlowHost(pc::VirtualClock& clock) : clock_(clock) {}

  void ServiceHost(pc::HostTime until) override {
    ++calls;
    Work();
    const uint64_t now = clock_.Now().ns;
    if (until.ns > now) {
      ++waits;
      waitsUntil.push_back(until.ns);
      clock_.AdvanceTo(pc::HostTime{until.ns});
      clock_.Advance(wakeLateNs);
    }
  }
  void WaitForClock(pc::HostTime until) override {
    ++clockWaits;
    Work();
    clock_.AdvanceTo(pc::HostTime{until.ns});
    clock_.Advance(wakeLateNs);
  }
  [[noreturn]] void Terminate(int exitCode) override { throw ProgramEnded{exitCode}; }
  void Bell() override {}

  uint64_t wakeLateNs = 0;
  uint64_t drawNs = 0;
  uint64_t frameEveryNs = 0;
  uint64_t stallOnceNs = 0;
  int calls = 0;
  int waits = 0;
  std::vector<uint64_t> waitsUntil;
  int clockWaits = 0;

 private:
  void Work() {
    const uint64_t start = clock_.Now().ns;
    if (drawNs > 0 && start >= lastFrameNs_ + frameEveryNs) {
      lastFrameNs_ = start;
      clock_.Advance(drawNs);
    }
    clock_.Advance(stallOnceNs);
    stallOnceNs = 0;
  }

  pc::VirtualClock& clock_;
  uint64_t lastFrameNs_ = 0;
};

class MachineTimeTest : public ::testing::Test {
 protected:
  MachineTimeTest() { current_ = this; }
  ~MachineTimeTest() override {
    current_ = nullptr;
    SetMachine(nullptr);
  }

  // The card at `divisor`, 8N1, DTR, RTS and OUT2; the received-data interrupt on request.
  void ArmCard(bool interrupts, uint8_t divisor = 1) {
    M.PortOut(kBase + 3, 0x80);
    M.PortOut(kBase + 0, divisor);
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
    readAt.push_back(M.Now().ns);
  }

  // A terminal's main loop: take a byte (polling) or find the ones the handler took, spend
  // workNs of host time showing each, ask for a key. Runs until `count` bytes came.
  void RunUntil(size_t count, bool polling, uint64_t workNs) {
    size_t shown = 0;
    uint64_t last = M.Now().ns;
    for (int pass = 0; received.size() < count; ++pass) {
      ASSERT_LT(pass, 10'000'000) << "only " << received.size() << " bytes came";
      if (polling && (M.PortIn(kBase + 5) & 0x01)) Take();
      for (; shown < received.size(); ++shown) {
        clock.Advance(workNs);
        M.VideoPoke(static_cast<uint16_t>(2 * (shown % 2000)), received[shown]);
      }
      M.BiosKeyAvailable();
      ASSERT_GE(M.Now().ns, last) << "machine time went back";
      last = M.Now().ns;
    }
  }

  static void CountTick() {
    ++ticks;
    current_->M.PortOut(0x20, 0x20);
  }
  static inline int ticks = 0;

  static void Isr() {
    MachineTimeTest& t = *current_;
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
  static inline MachineTimeTest* current_ = nullptr;
};

struct StreamCase {
  const char* name;
  bool polling;
  uint64_t wakeLateNs;
  uint64_t drawNs;  // once every 16 ms
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class LineAtItsRate : public MachineTimeTest, public ::testing::WithParamInterface<StreamCase> {};

// A peer sends continuously. However late the host's wakes and however long its frames, the
// program receives every byte, one per character time of machine time, each when the line has it.
TEST_P(LineAtItsRate, WhateverTheHostDoes) {
  const StreamCase& c = GetParam();
  host.wakeLateNs = c.wakeLateNs;
  host.drawNs = c.drawNs;
  host.frameEveryNs = 16'000'000;
  ArmCard(!c.polling);
  const uint64_t t0 = M.Now().ns + 50'000;
  constexpr size_t kBytes = 3000;
  for (size_t i = 0; i < kBytes; ++i) line.Queue(static_cast<uint8_t>('A' + i % 26), t0 + i * kC);

  RunUntil(kBytes, c.polling, 20'000);

  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(received[i], 'A' + i % 26) << "byte " << i;
  EXPECT_EQ(M.PortIn(kBase + 5) & pc::Uart::kLsrOe, 0);
  for (size_t i = 0; i < kBytes; ++i) {
    // Byte i ends its frame at t0 + i characters; the program takes it within a few bus cycles.
    const uint64_t due = t0 + i * kC;
    ASSERT_GE(readAt[i], due) << "byte " << i;
    ASSERT_LE(readAt[i], due + 10'000) << "byte " << i << " came late";
  }
  // Machine time stays close to the clock: whatever the host withheld is made up in idle time.
  EXPECT_LE(M.LagNs(), c.wakeLateNs + c.drawNs + kC);
  EXPECT_LE(M.Now().ns, clock.Now().ns + kLead + 300'000) << "ahead by at most the lead and one look";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LineAtItsRate,
    ::testing::Values(StreamCase{"PollingPunctual", true, 0, 0},
                      StreamCase{"PollingWakesLate", true, 3 * kC, 0},
                      StreamCase{"InterruptWakesLate", false, 3 * kC, 0},
                      StreamCase{"InterruptSlowFrames", false, 0, 5'000'000},
                      StreamCase{"PollingWakesLateSlowFrames", true, 20 * kC, 5'000'000}),
    [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

// Bytes the host read in one go are taken at the line's rate with no wait of the host between
// them, as long as they fit in the lead: the cost of a stream is the program's work, not one
// sleep per byte.
TEST_F(MachineTimeTest, ABurstWithinTheLeadIsTakenWithoutWaiting) {
  const uint64_t hostStart = clock.Now().ns;
  const uint64_t t0 = M.Now().ns;
  constexpr size_t kBytes = 40;  // 3.5 ms at 115200 bit/s: within the lead
  for (size_t i = 0; i < kBytes; ++i) line.Queue(static_cast<uint8_t>('a' + i % 26), t0);
  ArmCard(false);
  RunUntil(kBytes, true, 0);
  EXPECT_EQ(host.waits, 0);
  EXPECT_EQ(host.clockWaits, 0);
  EXPECT_EQ(clock.Now().ns, hostStart) << "the host clock did not have to move";
  for (size_t i = 1; i < kBytes; ++i) ASSERT_GE(readAt[i] - readAt[0], i * kC - 10'000) << "faster than the line, byte " << i;
  EXPECT_LE(readAt.back() - t0, kBytes * kC + 10'000);
}

// A byte due exactly where the host's wait ends lands at its time: the wait ends, time moves to
// the byte, and the program takes it at once.
TEST_F(MachineTimeTest, ByteDueAtTheEndOfAWait) {
  ArmCard(false);
  const uint64_t due = M.Now().ns + 30'000'000;
  line.Queue('z', due);
  RunUntil(1, true, 0);
  EXPECT_EQ(host.waits, 1);
  ASSERT_EQ(host.waitsUntil.size(), 1u);
  EXPECT_EQ(host.waitsUntil.front(), due - kLead) << "one wait, until the byte is within the lead";
  EXPECT_GE(readAt[0], due);
  EXPECT_LE(readAt[0], due + 5'000);
}

// A bound counted in status reads spans as long as on the real machine, in machine time and on the
// clock: the machine never runs more than its lead ahead, and a late wake costs it nothing.
TEST_F(MachineTimeTest, BusyPortLoopIsPacedByTheClock) {
  host.wakeLateNs = 70'000;
  const uint64_t start = M.Now().ns;
  const uint64_t hostStart = clock.Now().ns;
  for (int i = 0; i < 65535; ++i) {
    M.PortIn(kBase + 5);
    ASSERT_LE(M.Now().ns, clock.Now().ns + kLead + 300'000) << i;
  }
  EXPECT_EQ(M.Now().ns - start, 65535 * pc::PcMachine::kPortCycleNs);
  EXPECT_GE(clock.Now().ns - hostStart, 65535 * pc::PcMachine::kPortCycleNs - kLead - 300'000);
  EXPECT_GE(host.clockWaits, 65535'000 / (kLead + 300'000));
  EXPECT_LE(host.clockWaits, 65535'000 / kLead + 1);
  EXPECT_EQ(host.waits, 0) << "a busy loop never waits for input";
}

// At 1200 bit/s one character takes 8.3 ms: a program that waits for the transmitter with a bound
// of 65,535 status reads sees it empty after about 8,300 reads, and on a device that never
// finishes the bound runs out after 65.5 ms of machine time, and about as long on the clock.
TEST_F(MachineTimeTest, TransmitBoundAt1200SpansItsRealTime) {
  ArmCard(false, 96);
  auto waitForTemt = [&] {
    int reads = 0;
    while (reads < 65535) {
      ++reads;
      if (M.PortIn(kBase + 5) & pc::Uart::kLsrTemt) break;
    }
    return reads;
  };
  const uint64_t hostStart = clock.Now().ns;
  M.PortOut(kBase, 'U');
  const int reads = waitForTemt();
  const uint64_t character = pc::Uart::CharacterNs(96, 0x03);
  EXPECT_GE(reads, static_cast<int>(character / 1000) - 10);
  EXPECT_LE(reads, static_cast<int>(character / 1000) + 10);
  EXPECT_GE(clock.Now().ns - hostStart, character - kLead - 300'000);

  line.busyUntilNs = pc::kMachineNever.ns;  // a host device that never reports its transmitter empty
  const uint64_t machineBefore = M.Now().ns;
  const uint64_t hostBefore = clock.Now().ns;
  M.PortOut(kBase, 'U');
  EXPECT_EQ(waitForTemt(), 65535);
  EXPECT_GE(M.Now().ns - machineBefore, 65'535'000u);
  EXPECT_GE(clock.Now().ns - hostBefore, 65'535'000u - kLead - 300'000);
  EXPECT_LE(clock.Now().ns - hostBefore, 65'535'000u + kLead + 300'000);
}

// The program's millisecond delay, measured on the interval timer, spans its machine time and
// about as long on the clock, and the receive handler serves the line meanwhile.
TEST_F(MachineTimeTest, TimerDelaySpansItsTimeAndTheLineGoesOn) {
  SetMachine(&M);
  ResetDelay();
  CalibrateDelay();
  ASSERT_EQ(TicksPerMs(), 2386) << "the BIOS leaves the timer in square-wave mode";
  const uint64_t start = M.Now().ns;
  const uint64_t hostStart = clock.Now().ns;
  for (size_t i = 0; i < 100; ++i) line.Queue('d', start + 1'000'000 + i * kC);
  ArmCard(true);
  DelayMs(50);
  const uint64_t spent = M.Now().ns - start;
  EXPECT_GE(spent, 49'900'000u) << "119,300 counts at two a clock";
  EXPECT_LE(spent, 50'000'000u + 100'000);
  EXPECT_GE(clock.Now().ns - hostStart, 50'000'000u - kLead - 300'000);
  ASSERT_EQ(received.size(), 100u) << "the handler took every byte during the delay";
  for (size_t i = 0; i < 100; ++i) EXPECT_LE(readAt[i], start + 1'000'000 + i * kC + 20'000) << i;
}

// The timer's interrupt keeps its rate, 18.2 a second, while the program is busy: each tick
// comes when machine time reaches it, not when the host happens to look.
TEST_F(MachineTimeTest, TimerTicksFollowMachineTime) {
  M.SetVector(0x08, HandlerAddress{0x1000, 0x0200, &CountTick});
  ticks = 0;
  M.EnableInterrupts();
  const uint64_t start = M.Now().ns;
  uint64_t lastTickAt = 0;
  while (M.Now().ns < start + 1'000'000'000) {
    const int before = ticks;
    M.PortIn(kBase + 5);
    if (ticks != before) {
      if (lastTickAt != 0) {
        ASSERT_NEAR(static_cast<double>(M.Now().ns - lastTickAt), 54'925'000.0, 5'000.0) << "tick " << ticks;
      }
      lastTickAt = M.Now().ns;
    }
  }
  EXPECT_NEAR(ticks, 18, 1);
}

// What the host spends drawing is the host's time, not the program's: a busy program's time goes
// on from where it was, and the next idle moment makes the difference up without a real wait.
TEST_F(MachineTimeTest, HostWorkIsWithheldAndMadeUpWhenIdle) {
  host.drawNs = 3'000'000;
  ArmCard(false);
  const uint64_t start = M.Now().ns;
  for (int i = 0; i < 2000; ++i) {  // 2 ms of program work, as long on the host: two services
    clock.Advance(1000);
    M.PortIn(kBase + 5);
  }
  EXPECT_GE(M.Now().ns - start, 2'000'000u);
  EXPECT_LT(M.Now().ns - start, 2'100'000u) << "drawing time was counted as the program's";
  EXPECT_GE(M.LagNs(), 2'500'000u);

  // A byte the clock has already passed: the idle program gets it at its time, without a wait.
  host.drawNs = 0;
  const uint64_t due = M.Now().ns + 2'000'000;
  line.Queue('q', due);
  const int waitsBefore = host.waits;
  RunUntil(1, true, 0);
  EXPECT_EQ(host.waits, waitsBefore);
  EXPECT_GE(readAt[0], due);
  EXPECT_LE(readAt[0], due + 5'000);
}

// A host stopped for seconds: machine time does not leap to follow it (the lag beyond its limit is
// withheld), nothing the line held is lost, and the bytes come at the line's rate afterwards.
TEST_F(MachineTimeTest, HostFarBehind) {
  ArmCard(true);
  const uint64_t t0 = M.Now().ns + 100'000;
  constexpr size_t kBytes = 400;
  for (size_t i = 0; i < kBytes; ++i) line.Queue(static_cast<uint8_t>(i), t0 + i * kC);
  host.stallOnceNs = 5'000'000'000;
  RunUntil(kBytes, false, 0);
  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(received[i], static_cast<uint8_t>(i)) << i;
  EXPECT_EQ(M.PortIn(kBase + 5) & pc::Uart::kLsrOe, 0);
  for (size_t i = 1; i < kBytes; ++i) ASSERT_GE(readAt[i] - readAt[i - 1], kC - 1000) << i;
  EXPECT_LE(M.LagNs(), pc::MachineClock::kLagLimitNs);
  EXPECT_LE(M.Now().ns, t0 + kBytes * kC + pc::MachineClock::kLagLimitNs + 10'000'000);
}

TEST_F(MachineTimeTest, LagHasALimit) {
  host.drawNs = 20'000'000;
  for (int i = 0; i < 200'000; ++i) {
    clock.Advance(1000);
    M.PortIn(kBase + 5);
    ASSERT_LE(M.LagNs(), pc::MachineClock::kLagLimitNs) << i;
  }
  EXPECT_GE(host.calls, 100);
}

// A program that sends bytes back to back and looks for a key between them is busy, not idle: the
// host must not sleep on its key checks while the transmitter keeps going.
TEST_F(MachineTimeTest, SendingKeepsTheKeyCheckFromIdling) {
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
  // Once it stops sending, its next key checks let the host wait again.
  for (int i = 0; i < 3; ++i) M.BiosKeyAvailable();
  EXPECT_GE(host.waits, 1);
}

// The program reads the buttons and then the position in one pass, microseconds apart on a PC:
// no wait for the host may come between them, or a later move would slip in. Only a program that
// goes on polling an unchanged held button lets the host wait.
TEST_F(MachineTimeTest, HeldButtonPassReadsWithoutWaiting) {
  M.MouseCall({0, 0, 0, 0});
  M.Mouse().HostPointer(10, 5, 1);
  while (M.MouseCall({3, 0, 0, 0}).bx == 0) {
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(M.MouseCall({3, 0, 0, 0}), (MouseRegisters{3, 1, 80, 40})) << i;
  EXPECT_EQ(host.waits, 0);
  for (int i = 0; i < 1000; ++i) M.MouseCall({3, 0, 0, 0});
  EXPECT_GE(host.waits, 10);
  // A change starts the count again.
  M.Mouse().HostPointer(11, 5, 1);
  const int waits = host.waits;
  for (int i = 0; i < 4; ++i) M.MouseCall({3, 0, 0, 0});
  EXPECT_EQ(host.waits, waits);
}

// A line with work of its own every millisecond of host time (a flush, a retry), done when the
// host serves it, and a host that serves it whenever asked.
class BusyLine final : public pc::SerialLine {
 public:
  void Transmit(uint8_t, pc::MachineTime, pc::MachineTime) override {}
  bool NextReceived(pc::MachineTime&) const override { return false; }
  void Deliver(pc::LineReceiver&) override {}
  void SetFormat(const pc::LineFormat&, pc::MachineTime) override {}
  void SetModemOutputs(const pc::ModemOutputs&, pc::MachineTime) override {}
  pc::ModemInputs Inputs() override { return {}; }
  bool Service(pc::MachineTime now) override {
    if (now >= workAt) {
      ++done;
      workAt = now + 1'000'000;
    }
    return false;
  }
  pc::MachineTime NextEvent() const override { return workAt; }
  pc::MachineTime workAt;
  int done = 0;
};

class ServingHost final : public pc::HostLink {
 public:
  ServingHost(pc::VirtualClock& clock, BusyLine& line) : clock_(clock), line_(line) {}
  void ServiceHost(pc::HostTime until) override {
    ++calls;
    // The line's work is done by host time: its machine time is the clock's level.
    if (machine != nullptr) line_.Service(machine->Time().LevelAt(clock_.Now()));
    if (until.ns > clock_.Now().ns) clock_.AdvanceTo(pc::HostTime{std::min(until.ns, HostTimeOfWork())});
  }
  [[noreturn]] void Terminate(int exitCode) override { throw ProgramEnded{exitCode}; }
  void Bell() override {}
  pc::PcMachine* machine = nullptr;
  int calls = 0;

 private:
  uint64_t HostTimeOfWork() const { return machine->Time().HostTimeOf(line_.workAt).ns; }
  pc::VirtualClock& clock_;
  BusyLine& line_;
};

// An idle program whose line has work due by the host clock hands it to the host once, without
// stepping machine time a little at a time until the host happens to look.
TEST(MachineLineWork, DueWorkIsTheHostsAndCostsNoSpinning) {
  pc::VirtualClock clock;
  BusyLine line;
  ServingHost host(clock, line);
  pc::PcMachine machine(pc::MachineConfig{}, clock, line, host);
  host.machine = &machine;
  const uint64_t start = clock.Now().ns;
  int passes = 0;
  while (clock.Now().ns < start + 100'000'000) {
    ASSERT_LT(++passes, 5'000) << "idle passes spin";
    machine.BiosKeyAvailable();
  }
  EXPECT_GE(line.done, 90);   // about once a millisecond, as the line asks
  EXPECT_LE(host.calls, 400);
}

}  // namespace
}  // namespace korvalin::test
