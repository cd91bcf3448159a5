#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "machine_fixture.h"

namespace korvalin::test {
namespace {

constexpr uint64_t kCharNs9600 = 12 * 86'806;  // one 10-bit character at divisor 12, roughly

// ---- port decode and cost ----

TEST_F(MachineTest, UndecodedPortsReadAllOnes) {
  for (uint16_t port : std::vector<uint16_t>{0x0000, 0x0061, 0x0278, 0x02F8, 0x03F8, 0x0308, 0xFFFF}) {
    EXPECT_EQ(M().PortIn(port), 0xFF) << std::hex << port;
    EXPECT_EQ(M().PortInWord(port), 0xFFFF) << std::hex << port;
  }
  M().PortOut(0x0278, 0x55);  // goes nowhere
  EXPECT_EQ(M().PortIn(0x0278), 0xFF);
}

TEST_F(MachineTest, SystemPortsReachTheirDevices) {
  EXPECT_EQ(M().PortIn(0x21), 0xB8);
  EXPECT_EQ(M().PortIn(0xA1), 0x8D);
  M().PortOut(0x21, 0x5A);
  EXPECT_EQ(M().PortIn(0x21), 0x5A);
  EXPECT_EQ(M().Pics().Master().Imr(), 0x5A);
  // The timer: a latched count is even (square wave).
  M().PortOut(0x43, 0x00);
  const uint8_t low = M().PortIn(0x40);
  M().PortIn(0x40);
  EXPECT_EQ(low % 2, 0);
}

TEST_F(MachineTest, CardAnswersAtItsEightPortsOnly) {
  config.cardBase = 0x2E8;
  M().PortOut(0x2E8 + 7, 0xA5);  // scratch register
  EXPECT_EQ(M().PortIn(0x2E8 + 7), 0xA5);
  EXPECT_EQ(M().PortIn(0x2E8 + 3), 0x00) << "LCR after reset";
  EXPECT_EQ(M().PortIn(0x2E8 + 8), 0xFF);
  EXPECT_EQ(M().PortIn(0x2E8 - 1), 0xFF);
}

TEST_F(MachineTest, WordReadFromTheCardIsTwoByteCycles) {
  // Divisor latch: DLL then DLM.
  M().PortOut(kBase + 3, 0x80);
  M().PortOut(kBase + 0, 0x0C);
  M().PortOut(kBase + 1, 0x00);
  EXPECT_EQ(M().PortInWord(kBase), 0x000C);
  // Receiver buffer then interrupt enable; the receiver read takes the waiting byte.
  M().PortOut(kBase + 3, 0x03);
  M().PortOut(kBase + 1, 0x01);
  line.Queue('Z', M().Now().ns);
  Busy(2 * kCharNs9600);
  ASSERT_EQ(M().PortIn(kBase + 5) & 0x01, 0x01);
  EXPECT_EQ(M().PortInWord(kBase), 0x0100 | 'Z');
  EXPECT_EQ(M().PortIn(kBase + 5) & 0x01, 0x00) << "the presence read consumed the byte";
  EXPECT_NE(M().PortInWord(kBase), 0xFFFF);
}

TEST_F(MachineTest, EveryPortAccessCostsMachineTime) {
  const uint64_t start = M().Now().ns;
  for (int i = 0; i < 65535; ++i) M().PortIn(kBase + 5);
  EXPECT_GE(M().Now().ns - start, 65'000'000u);
  EXPECT_LE(M().Now().ns - clock.Now().ns, pc::MachineClock::kLeadLimitNs + 300'000)
      << "the host clock kept up, within the lead";
  const uint64_t before = M().Now().ns;
  M().PortInWord(0x278);
  EXPECT_EQ(M().Now().ns - before, 2 * pc::PcMachine::kPortCycleNs);
  M().VideoPeek(0);
  M().GetVector(8);
  EXPECT_EQ(M().Now().ns - before, 2 * pc::PcMachine::kPortCycleNs) << "only port cycles cost time";
}

// Machine time moves with the program's work, not with the host clock: a program whose host work
// took long has had no more machine time for it. It makes the difference up when it next waits.
TEST_F(MachineTest, MachineTimeMovesWithTheProgramNotTheHostClock) {
  M();
  clock.Advance(5'000'000);
  M().VideoPeek(0);
  M().PortIn(kEmptyPort);
  EXPECT_EQ(M().Now().ns, pc::PcMachine::kPortCycleNs);
  host.Key(Ms(20), 0x1E61);
  M().BiosReadKey();
  EXPECT_GE(M().Now().ns, Ms(20));
  EXPECT_LE(M().Now().ns, Ms(20) + pc::MachineClock::kLeadLimitNs);
}

// ---- vectors ----

TEST_F(MachineTest, BiosVectorsAreDistinctRomAddressesWithoutRoutines) {
  std::set<uint16_t> offsets;
  for (int v = 0; v < 256; ++v) {
    const HandlerAddress h = M().GetVector(static_cast<uint8_t>(v));
    EXPECT_EQ(h.segment, 0xF000) << v;
    EXPECT_EQ(h.routine, nullptr) << v;
    offsets.insert(h.offset);
  }
  EXPECT_EQ(offsets.size(), 256u);
}

TEST_F(MachineTest, SavedVectorPutBackIsExactlyTheOriginal) {
  const HandlerAddress saved = M().GetVector(0x0D);
  M().SetVector(0x0D, Routine(0));
  EXPECT_EQ(M().GetVector(0x0D), Routine(0));
  M().SetVector(0x0D, saved);
  EXPECT_EQ(M().GetVector(0x0D), saved);
  EXPECT_EQ(M().GetVector(0x0D), pc::InterruptVectors::BiosHandler(0x0D));
  EXPECT_EQ(M().GetVector(0x0C), pc::InterruptVectors::BiosHandler(0x0C)) << "neighbours untouched";
}

// ---- interrupt delivery ----

TEST_F(MachineTest, RequestIsDeliveredAtTheNextPlatformCall) {
  Install(0x0B, 0, [this] { M().PortOut(0x20, 0x20); });
  M().PortOut(0x21, 0xB0);  // open line 3
  M().Pics().SetIrqLevel(3, true);
  EXPECT_TRUE(calls.empty()) << "nothing runs between platform calls";
  M().VideoPeek(0);
  EXPECT_EQ(calls, std::vector<int>({0}));
  EXPECT_TRUE(M().Processor().InterruptFlag()) << "IRET sets the flag again";
  EXPECT_EQ(MasterIsr(), 0x00);
}

TEST_F(MachineTest, NothingIsDeliveredInsideAMaskedSection) {
  Install(0x0B, 0, [this] { M().PortOut(0x20, 0x20); });
  M().DisableInterrupts();
  M().PortOut(0x21, 0xB0);
  M().Pics().SetIrqLevel(3, true);
  for (int i = 0; i < 100; ++i) M().PortIn(0x21);
  M().VideoPoke(0, 'x');
  M().GetVector(0);
  M().MouseCall({3, 0, 0, 0});
  EXPECT_TRUE(calls.empty());
  M().EnableInterrupts();
  EXPECT_EQ(calls, std::vector<int>({0})) << "taken right after the flag is set";
}

TEST_F(MachineTest, RestoredFlagDecidesDelivery) {
  Install(0x0B, 0, [this] { M().PortOut(0x20, 0x20); });
  M().PortOut(0x21, 0xB0);
  // Saved while set: restoring it delivers what waited.
  M().SaveInterruptState();
  M().DisableInterrupts();
  M().Pics().SetIrqLevel(3, true);
  M().PortIn(0x21);
  EXPECT_TRUE(calls.empty());
  M().RestoreInterruptState();
  EXPECT_EQ(calls, std::vector<int>({0}));
  // Saved while clear: the caller stays masked.
  M().DisableInterrupts();
  M().SaveInterruptState();
  M().DisableInterrupts();
  M().Pics().SetIrqLevel(3, false);
  M().Pics().SetIrqLevel(3, true);
  M().RestoreInterruptState();
  M().PortIn(0x21);
  EXPECT_EQ(calls.size(), 1u);
  M().EnableInterrupts();
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(MachineTest, HandlerIsNeverReenteredAndHigherPriorityWaitsForItsReturn) {
  M().PortOut(0x21, 0x00);
  bool first = true;
  Install(0x0D, 0, [this, &first] {
    if (first) {
      first = false;
      M().Pics().SetIrqLevel(3, true);  // a higher-priority request while line 5 is served
      M().PortIn(0x21);
      M().PortIn(0x21);
      M().Pics().SetIrqLevel(5, false);
      M().Pics().SetIrqLevel(5, true);  // and the same line again
      M().PortIn(0x21);
    }
    M().PortOut(0x20, 0x20);
  });
  Install(0x0B, 1, [this] { M().PortOut(0x20, 0x20); });
  M().Pics().SetIrqLevel(5, true);
  M().VideoPeek(0);
  EXPECT_EQ(maxDepth, 1);
  // The higher-priority line next, once the first handler returned; then line 5's new request.
  EXPECT_EQ(calls, std::vector<int>({0, 1, 0}));
}

TEST_F(MachineTest, HandlerThatSetsTheFlagIsStillNotInterrupted) {
  M().PortOut(0x21, 0x00);
  Install(0x0D, 0, [this] {
    M().EnableInterrupts();
    M().Pics().SetIrqLevel(1, true);
    M().PortIn(0x21);
    M().VideoPeek(0);
    M().PortOut(0x20, 0x20);
  });
  Install(0x09, 1, [this] { M().PortOut(0x20, 0x20); });
  M().Pics().SetIrqLevel(5, true);
  M().VideoPeek(0);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(calls, std::vector<int>({0, 1}));
}

TEST_F(MachineTest, HandlerWithoutEoiBlocksItsLineAndLowerOnes) {
  M().PortOut(0x21, 0x00);
  Install(0x0C, 0, nullptr);  // line 4, never acknowledges
  Install(0x0E, 1, [this] { M().PortOut(0x20, 0x20); });
  M().Pics().SetIrqLevel(4, true);
  M().VideoPeek(0);
  M().Pics().SetIrqLevel(6, true);
  M().VideoPeek(0);
  EXPECT_EQ(calls, std::vector<int>({0}));
  M().PortOut(0x20, 0x20);
  M().VideoPeek(0);
  EXPECT_EQ(calls, std::vector<int>({0, 1}));
}

TEST_F(MachineTest, BiosHandlersAcknowledgeTheirControllers) {
  for (uint8_t irq : std::vector<uint8_t>{1, 6, 10, 11, 12, 14}) {
    M().PortOut(0x21, 0x00);
    M().PortOut(0xA1, 0x00);
    M().Pics().SetIrqLevel(irq, true);
    M().VideoPeek(0);
    EXPECT_EQ(MasterIsr(), 0x00) << int(irq);
    EXPECT_EQ(SlaveIsr(), 0x00) << int(irq);
    M().Pics().SetIrqLevel(irq, false);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(MachineTest, SlaveInputOneIsHandedToTheLineTwoVector) {
  // A card on bus line 2 reaches IRQ9; the BIOS sends the slave's EOI and calls vector 0x0A,
  // whose handler acknowledges the master as for any line below 8.
  Install(0x0A, 0, [this] { M().PortOut(0x20, 0x20); });
  M().Pics().SetIrqLevel(9, true);
  M().VideoPeek(0);
  EXPECT_EQ(calls, std::vector<int>({0}));
  EXPECT_EQ(MasterIsr(), 0x00);
  EXPECT_EQ(SlaveIsr(), 0x00);
}

TEST_F(MachineTest, TimerTicksReachVectorEightAboutEighteenTimesASecond) {
  Install(0x08, 0, [this] { M().PortOut(0x20, 0x20); });
  Busy(1'000'000'000);
  EXPECT_GE(calls.size(), 18u);
  EXPECT_LE(calls.size(), 19u);
}

// A program that hooked the timer's interrupt gets each tick at its time while it idles: time skips
// to the tick, not over it.
TEST_F(MachineTest, HookedTimerTicksComeAtTheirTimeWhileIdle) {
  std::vector<uint64_t> at;
  Install(0x08, 0, [this, &at] {
    at.push_back(M().Now().ns);
    M().PortOut(0x20, 0x20);
  });
  host.Key(Ms(200), 0x1E61);
  while (!M().BiosKeyAvailable()) {
  }
  ASSERT_EQ(at.size(), 3u) << "rising edges at 54.9, 109.8 and 164.8 ms";
  for (size_t i = 0; i < at.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(at[i]), 54'925'000.0 * static_cast<double>(i + 1), 10'000.0) << i;
  }
}

struct CardLine {
  uint8_t irq;
  uint8_t vector;
  uint16_t maskPort;
  uint8_t mask;  // the BIOS mask with the line opened
};

class CardLineTest : public MachineTest, public ::testing::WithParamInterface<CardLine> {};

TEST_P(CardLineTest, CardInterruptReachesTheHandlerOnItsLine) {
  const CardLine c = GetParam();
  config.cardIrq = c.irq;
  std::vector<uint8_t> received;
  Install(c.vector, 0, [this, &received, c] {
    if (M().PortIn(kBase + 2) & 0x04) received.push_back(M().PortIn(kBase));
    M().PortOut(0x20, 0x20);
    if (c.irq >= 8) M().PortOut(0xA0, 0x20);
  });
  M().PortOut(c.maskPort, c.mask);
  ArmCard();
  line.Queue("OK", M().Now().ns);
  Busy(10'000'000);
  EXPECT_EQ(received, std::vector<uint8_t>({'O', 'K'}));
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(MasterIsr(), 0x00);
  EXPECT_EQ(SlaveIsr(), 0x00);
}

TEST_P(CardLineTest, WithoutOut2TheCardDrivesNoInterrupt) {
  const CardLine c = GetParam();
  config.cardIrq = c.irq;
  Install(c.vector, 0, [this] { M().PortOut(0x20, 0x20); });
  M().PortOut(c.maskPort, c.mask);
  ArmCard();
  M().PortOut(kBase + 4, 0x03);  // DTR and RTS, OUT2 clear
  line.Queue('x', M().Now().ns);
  Busy(10 * kCharNs9600);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(M().PortIn(kBase + 5) & 0x01, 0x01);
}

INSTANTIATE_TEST_SUITE_P(Lines, CardLineTest,
                         ::testing::Values(CardLine{4, 0x0C, 0x21, 0xA8}, CardLine{7, 0x0F, 0x21, 0x38},
                                           CardLine{11, 0x73, 0xA1, 0x85}, CardLine{15, 0x77, 0xA1, 0x0D},
                                           CardLine{2, 0x0A, 0x21, 0xB8}));

}  // namespace
}  // namespace korvalin::test
