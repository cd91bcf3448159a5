// --real-card's chip side: the interrupt line taken from IIR and gated by OUT2, the THRE interrupt a
// look at IIR clears kept for the program, RTS holding the host off, and the card put back on
// every way out but the program's own. The chip is the emulated Uart behind the port interface.
#include <gtest/gtest.h>

#include <vector>

#include "emulated/uart.h"
#include "linux/card_ports.h"
#include "linux/real_card.h"
#include "support/test_line.h"
#include "support/uart_chip.h"

namespace korvalin::test {
namespace {

using pc::Uart;

constexpr uint64_t kCharNs = 12 * 86'806 + 20'000;  // one 10-bit character at divisor 12, and some

class RealCardTest : public ::testing::Test {
 protected:
  RealCardTest() {
    // 9600 bit/s, 8N1, as a program leaves the chip before it arms its interrupts.
    chip.Out(Uart::kLcr, 0x80);
    chip.Out(Uart::kDll, 12);
    chip.Out(Uart::kDlm, 0);
    chip.Out(Uart::kLcr, 0x03);
  }

  pc::MachineTime Now() { return pc::MachineTime{clock.Now().ns}; }
  host::RealCard& Card() {
    if (!card_) {
      card_.emplace(chip);
      card_->SetIrqOutput([this](bool level) { levels.push_back(level); });
      chip.accesses.clear();
    }
    return *card_;
  }
  void Write(uint8_t offset, uint8_t value) { Card().Write(offset, value, Now()); }
  uint8_t Read(uint8_t offset) { return Card().Read(offset, Now()); }
  // A byte from the line that has landed in the receiver by now.
  void Receive(uint8_t byte) {
    line.Queue(byte, clock.Now().ns);
    clock.Advance(kCharNs);
  }
  // IER and MCR as given and a byte waiting, the accesses so far forgotten.
  void ByteWaitingWith(uint8_t ier, uint8_t mcr) {
    Write(Uart::kIer, ier);
    Write(Uart::kMcr, mcr);
    Receive('A');
    chip.accesses.clear();
  }

  pc::VirtualClock clock;
  TestLine line;
  pc::Uart uart{line};
  UartChip chip{uart, clock};
  std::vector<bool> levels;  // every change of the card's interrupt output, in order

 private:
  std::optional<host::RealCard> card_;
};

// ---- the interrupt line ----

TEST_F(RealCardTest, TheLineFollowsIirGatedByOut2) {
  Write(Uart::kIer, Uart::kIerData);
  Receive('A');
  Card().Sense(Now());
  EXPECT_FALSE(Card().InterruptOutput()) << "OUT2 clear: the card drives no line";
  Write(Uart::kMcr, Uart::kMcrDtr | Uart::kMcrOut2);
  EXPECT_TRUE(Card().InterruptOutput()) << "OUT2 set with data waiting";
  Write(Uart::kMcr, Uart::kMcrDtr);
  EXPECT_FALSE(Card().InterruptOutput());
  Write(Uart::kMcr, Uart::kMcrDtr | Uart::kMcrOut2);
  EXPECT_EQ(Read(Uart::kRbrThr), 'A');
  EXPECT_FALSE(Card().InterruptOutput()) << "the receiver read took the interrupt away";
  EXPECT_EQ(levels, (std::vector<bool>{true, false, true, false}));
}

TEST_F(RealCardTest, ABytePendingAgainAfterTheReceiverReadIsANewEdge) {
  Write(Uart::kIer, Uart::kIerData);
  Write(Uart::kMcr, Uart::kMcrDtr | Uart::kMcrOut2);
  Receive('A');
  Card().Sense(Now());
  ASSERT_TRUE(Card().InterruptOutput());
  // The next byte lands before the handler reads the first: without FIFO it overwrites nothing
  // here (the model holds it back), and the line must still show a fresh request after the read.
  line.Queue('B', clock.Now().ns);
  levels.clear();
  EXPECT_EQ(Read(Uart::kRbrThr), 'A');
  clock.Advance(kCharNs);
  Card().Sense(Now());
  EXPECT_EQ(levels, (std::vector<bool>{false, true}));
  EXPECT_EQ(Read(Uart::kRbrThr), 'B');
}

TEST_F(RealCardTest, PollingModeCostsNoLookAtTheChip) {
  // IER 0 (the program polls LSR itself), OUT2 set.
  ByteWaitingWith(0x00, 0x0D);
  for (int i = 0; i < 10; ++i) Card().Sense(Now());
  EXPECT_TRUE(chip.accesses.empty());
  EXPECT_FALSE(Card().InterruptOutput());
  // Nor with OUT2 clear and interrupts enabled.
  Write(Uart::kIer, Uart::kIerData);
  Write(Uart::kMcr, 0x01);
  chip.accesses.clear();
  Card().Sense(Now());
  EXPECT_TRUE(chip.accesses.empty());
}

TEST_F(RealCardTest, TheMachineReadsOnlyIir) {
  ByteWaitingWith(0x0F, 0x0B);
  for (int i = 0; i < 5; ++i) Card().Sense(Now());
  for (const UartChip::Access& access : chip.accesses) {
    EXPECT_FALSE(access.write);
    EXPECT_EQ(access.offset, Uart::kIirFcr);
  }
  EXPECT_EQ(chip.Reads(Uart::kIirFcr), 5);
  EXPECT_EQ(uart.ReceiverCount(), 1u) << "the byte is still the program's";
}

// ---- THRE kept for the program ----

// The chip with the transmitter-empty interrupt pending, and the machine's look has cleared it.
class KeptThreTest : public RealCardTest {
 protected:
  void SetUp() override {
    Write(Uart::kMcr, 0x0B);
    Write(Uart::kIer, Uart::kIerThre);
    Card().Sense(Now());
    ASSERT_EQ(uart.PeekIir() & 0x0F, Uart::kIirNone) << "the machine's read cleared it on the chip";
    ASSERT_TRUE(Card().KeepsThre());
    ASSERT_TRUE(Card().InterruptOutput());
  }
};

TEST_F(KeptThreTest, TheProgramsNextIirReadGetsIt) {
  levels.clear();
  EXPECT_EQ(Read(Uart::kIirFcr), Uart::kIirThre);
  EXPECT_FALSE(Card().KeepsThre());
  EXPECT_FALSE(Card().InterruptOutput());
  EXPECT_EQ(Read(Uart::kIirFcr), Uart::kIirNone) << "given once";
  EXPECT_EQ(levels, (std::vector<bool>{false}));
}

TEST_F(KeptThreTest, KeptWithTheFifoBitsTheChipShows) {
  Write(Uart::kIirFcr, Uart::kFcrEnable);
  EXPECT_EQ(Read(Uart::kIirFcr), Uart::kIirFifoOn | Uart::kIirThre);
}

TEST_F(KeptThreTest, AHigherPriorityInterruptComesFirstAndTheThreAfter) {
  Write(Uart::kIer, Uart::kIerThre | Uart::kIerData);  // enabling again: the chip's own THRE now
  Card().Sense(Now());
  ASSERT_TRUE(Card().KeepsThre());
  Receive('A');
  EXPECT_EQ(Read(Uart::kIirFcr), Uart::kIirData);
  EXPECT_TRUE(Card().KeepsThre());
  EXPECT_EQ(Read(Uart::kRbrThr), 'A');
  EXPECT_TRUE(Card().InterruptOutput()) << "the kept THRE still asks";
  EXPECT_EQ(Read(Uart::kIirFcr), Uart::kIirThre);
  EXPECT_EQ(Read(Uart::kIirFcr), Uart::kIirNone);
}

struct Invalidation {
  const char* name;
  uint8_t offset;
  uint8_t value;
  uint8_t iir;  // what the program's next read of IIR shows, a character time later
};

class ThreInvalidationTest : public KeptThreTest, public ::testing::WithParamInterface<Invalidation> {};

// A byte written, or IER written (the THRE bit cleared, or set again, which the chip answers
// itself), ends what was kept: the program's reads show the chip as it is, once.
TEST_P(ThreInvalidationTest, EndsTheKeptInterrupt) {
  Write(GetParam().offset, GetParam().value);
  clock.Advance(kCharNs);
  EXPECT_EQ(Read(Uart::kIirFcr), GetParam().iir);
  EXPECT_EQ(Read(Uart::kIirFcr), Uart::kIirNone);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ThreInvalidationTest,
    ::testing::Values(Invalidation{"ByteWrittenAndGone", Uart::kRbrThr, 'x', Uart::kIirThre},
                      Invalidation{"ThreDisabled", Uart::kIer, Uart::kIerData, Uart::kIirNone},
                      Invalidation{"ThreEnabledAgain", Uart::kIer, Uart::kIerThre, Uart::kIirThre}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(KeptThreTest, DivisorWritesWithDlabSetLeaveItKept) {
  Write(Uart::kLcr, 0x83);
  Write(Uart::kDll, 6);
  Write(Uart::kDlm, 0);
  Write(Uart::kLcr, 0x03);
  EXPECT_TRUE(Card().KeepsThre());
  EXPECT_EQ(Read(Uart::kIirFcr), Uart::kIirThre);
}

// ---- what the machine counts and when the host waits ----

TEST_F(RealCardTest, GenerationCountsReceiverReadsAndBytesWrittenNotTheDivisor) {
  const uint64_t start = Card().Generation();
  Read(Uart::kRbrThr);
  Write(Uart::kRbrThr, 'x');
  Read(Uart::kLsr);
  Read(Uart::kIirFcr);
  EXPECT_EQ(Card().Generation(), start + 2);
  Write(Uart::kLcr, 0x83);
  Read(Uart::kDll);
  Write(Uart::kDll, 12);
  EXPECT_EQ(Card().Generation(), start + 2);
}

TEST_F(RealCardTest, RtsRaisedForAByteHoldsTheHostOffUntilItDrops) {
  Write(Uart::kMcr, 0x0D);
  EXPECT_FALSE(Card().HoldsHostOff(Now()));
  const pc::MachineTime raised = Now();
  Write(Uart::kMcr, 0x0F);
  EXPECT_TRUE(Card().HoldsHostOff(raised + 1'000'000));
  Write(Uart::kMcr, 0x0F);  // written again with RTS on: the hold still counts from the raise
  EXPECT_FALSE(Card().HoldsHostOff(raised + host::RealCard::kRtsHoldLimitNs))
      << "RTS left on (flow control, -f1) holds the host off only so long";
  Write(Uart::kMcr, 0x0D);
  EXPECT_FALSE(Card().HoldsHostOff(Now()));
  Write(Uart::kMcr, 0x0F);
  Card().ProgramEnded();
  EXPECT_FALSE(Card().HoldsHostOff(Now()));
}

// Looked at within half a character time of the rate and frame the program set.
TEST_F(RealCardTest, TheSenseIntervalFollowsTheRateTheProgramSets) {
  const uint64_t fastest = Card().SenseIntervalNs();
  EXPECT_LE(fastest, Uart::CharacterNs(1, 0x03) / 2) << "before the program sets a rate: 115200 bit/s";
  struct Rate {
    uint16_t divisor;
    uint8_t lcr;
    uint64_t intervalNs;
  };
  for (const Rate& rate : {Rate{12, 0x03, Uart::CharacterNs(12, 0x03) / 2}, Rate{3, 0x1A, Uart::CharacterNs(3, 0x1A) / 2},
                           Rate{96, 0x03, host::RealCard::kLongestSenseIntervalNs}}) {
    Write(Uart::kLcr, 0x80);
    Write(Uart::kDll, static_cast<uint8_t>(rate.divisor));
    Write(Uart::kDlm, static_cast<uint8_t>(rate.divisor >> 8));
    Write(Uart::kLcr, rate.lcr);
    EXPECT_EQ(Card().SenseIntervalNs(), rate.intervalNs) << rate.divisor;
  }
  EXPECT_NEAR(static_cast<double>(Uart::CharacterNs(12, 0x03) / 2), 520'833.0, 1'000.0);
}

TEST_F(RealCardTest, StartsFromWhatTheChipHolds) {
  Write(Uart::kMcr, 0x0B);
  Write(Uart::kIer, Uart::kIerData);
  Receive('A');
  host::RealCard again(chip);
  EXPECT_EQ(again.StartMcr(), 0x0B);
  again.Sense(Now());
  EXPECT_TRUE(again.InterruptOutput()) << "the IER read at the start says interrupts matter";
}

// ---- checks before the ports are taken ----

// Ports where nothing answers: every read is 0xFF, writes go nowhere.
struct EmptyBus final : host::ChipPorts {
  uint8_t In(uint8_t) override { return 0xFF; }
  void Out(uint8_t, uint8_t) override {}
};

TEST_F(RealCardTest, AUartAnswersAndKeepsItsScratchValue) {
  chip.Out(Uart::kScr, 0x3C);
  EXPECT_TRUE(host::ChipAnswers(chip));
  EXPECT_EQ(chip.In(Uart::kScr), 0x3C);
  EmptyBus empty;
  EXPECT_FALSE(host::ChipAnswers(empty));
}

TEST_F(RealCardTest, AScratchRegisterThatForgetsIsNoUart) {
  struct NoScratch final : host::ChipPorts {
    uint8_t In(uint8_t offset) override { return offset == Uart::kScr ? 0x00 : 0x00; }
    void Out(uint8_t, uint8_t) override {}
  } noScratch;
  EXPECT_FALSE(host::ChipAnswers(noScratch));
  // A device that keeps the scratch value but shows bits in IER's upper half is not an 8250 kind.
  struct HighIer final : host::ChipPorts {
    uint8_t scr = 0;
    uint8_t In(uint8_t offset) override { return offset == Uart::kScr ? scr : offset == Uart::kIer ? 0x30 : 0x00; }
    void Out(uint8_t offset, uint8_t value) override {
      if (offset == Uart::kScr) scr = value;
    }
  } highIer;
  EXPECT_FALSE(host::ChipAnswers(highIer));
}

// ---- every way out but the program's own ----

TEST_F(RealCardTest, TheRestoreClearsIerAndPutsBackMcrOnce) {
  chip.Out(Uart::kMcr, 0x01);
  host::RealCard& card = Card();
  host::ArmCardRestore(chip, card.StartMcr());
  Write(Uart::kIer, Uart::kIerData);
  Write(Uart::kMcr, 0x0F);
  Write(Uart::kLcr, 0x83);  // caught in the middle of a divisor change
  host::RestoreCardForExit();
  EXPECT_EQ(uart.Lcr(), 0x03);
  EXPECT_EQ(uart.Ier(), 0x00);
  EXPECT_EQ(uart.Mcr(), 0x01);
  chip.accesses.clear();
  host::RestoreCardForExit();
  EXPECT_TRUE(chip.accesses.empty()) << "once";
}

TEST_F(RealCardTest, TheProgramsOwnWayOutLeavesTheCardAsItWants) {
  host::ArmCardRestore(chip, Card().StartMcr());
  Write(Uart::kIer, 0x00);
  Write(Uart::kMcr, 0x0D);
  Card().ProgramEnded();
  chip.accesses.clear();
  host::RestoreCardForExit();
  EXPECT_TRUE(chip.accesses.empty());
  EXPECT_EQ(uart.Mcr(), 0x0D);
}

}  // namespace
}  // namespace korvalin::test
