// A card outside the machine (a real chip on the host's bus, here a script): its eight ports, the
// host time its accesses take, its interrupt line looked at while the program works and waits, and
// the host's work held off while it asks.
#include <gtest/gtest.h>

#include <vector>

#include "machine_fixture.h"

namespace korvalin::test {
namespace {

class ScriptedCard final : public pc::ExternalCard {
 public:
  explicit ScriptedCard(pc::VirtualClock& clock) : clock_(clock) {}

  struct Access {
    bool write;
    uint8_t offset;
    uint8_t value;
    bool operator==(const Access&) const = default;
  };

  uint8_t Read(uint8_t offset, pc::MachineTime) override {
    clock_.Advance(accessNs);
    accesses.push_back({false, offset, readValue});
    return readValue;
  }
  void Write(uint8_t offset, uint8_t value, pc::MachineTime) override {
    clock_.Advance(accessNs);
    accesses.push_back({true, offset, value});
  }
  void Sense(pc::MachineTime) override {
    ++senses;
    if (output_ && level != shownLevel_) output_(shownLevel_ = level);
  }
  uint64_t SenseIntervalNs() const override { return 50'000; }
  void SetIrqOutput(IrqOutput output) override { output_ = std::move(output); }
  uint64_t Generation() const override { return generation; }
  bool HoldsHostOff(pc::MachineTime) const override { return holdsHostOff; }
  void ProgramEnded() override { ended = true; }

  uint64_t accessNs = 1000;
  uint8_t readValue = 0x60;
  bool level = false;  // the chip's interrupt output, seen at the next Sense
  bool holdsHostOff = false;
  uint64_t generation = 0;
  int senses = 0;
  bool ended = false;
  std::vector<Access> accesses;

 private:
  pc::VirtualClock& clock_;
  IrqOutput output_;
  bool shownLevel_ = false;
};

class ExternalCardTest : public MachineTest {
 protected:
  ExternalCardTest() { config.externalCard = &card; }
  ScriptedCard card{clock};
};

TEST_F(ExternalCardTest, TheCardsEightPortsGoToItAndNothingElse) {
  M().PortOut(kBase + 4, 0x0B);
  EXPECT_EQ(M().PortIn(kBase + 5), 0x60);
  EXPECT_EQ(M().PortInWord(kBase), 0x6060);
  EXPECT_EQ(M().PortIn(kBase + 8), 0xFF);
  EXPECT_EQ(M().PortIn(kBase - 1), 0xFF);
  EXPECT_EQ(M().PortIn(0x21), 0xB8) << "the controllers stay the machine's";
  const std::vector<ScriptedCard::Access> expected = {
      {true, 4, 0x0B}, {false, 5, 0x60}, {false, 0, 0x60}, {false, 1, 0x60}};
  EXPECT_EQ(card.accesses, expected);
  EXPECT_EQ(M().Card().Mcr(), 0x00) << "the emulated UART is not touched";
}

TEST_F(ExternalCardTest, AnAccessCostsTheHostTimeItTakesNotABusCycle) {
  card.accessNs = 7'000;
  M();
  const uint64_t start = M().Now().ns;
  M().PortIn(kBase + 5);
  EXPECT_EQ(M().Now().ns - start, 7'000u);
  M().PortOut(kBase + 4, 0x0B);
  EXPECT_EQ(M().Now().ns - start, 14'000u);
  M().PortIn(kEmptyPort);
  EXPECT_EQ(M().Now().ns - start, 14'000u + pc::PcMachine::kPortCycleNs) << "other ports as before";
  // A program polling the card for a long time stays level with the host clock.
  for (int i = 0; i < 20'000; ++i) M().PortIn(kBase + 5);
  EXPECT_LE(M().LagNs(), 7'000u);
}

TEST_F(ExternalCardTest, ItsInterruptOutputReachesItsLineAtTheNextPlatformCall) {
  config.cardIrq = 10;
  Install(0x72, 0, [&] {
    card.level = false;  // the handler serves the chip
    M().PortOut(0x20, 0x20);
    M().PortOut(0xA0, 0x20);
  });
  M().PortOut(0xA1, static_cast<uint8_t>(M().PortIn(0xA1) & ~0x04));
  M().EnableInterrupts();
  card.level = true;
  for (int i = 0; i < 100 && calls.empty(); ++i) M().VideoPeek(0);
  EXPECT_EQ(calls, std::vector<int>{0});
}

TEST_F(ExternalCardTest, IsLookedAtWhileTheProgramWorksAndAfterEveryWait) {
  M();
  card.senses = 0;
  for (int i = 0; i < 320; ++i) M().VideoPeek(0);
  EXPECT_GE(card.senses, 10) << "a program drawing makes no bus cycle";
  // Idle: each wait is one sense interval at most, and the card is looked at after it.
  EXPECT_LE(M().NextDeviceEvent().ns, M().Now().ns + card.SenseIntervalNs());
  host.Key(Ms(50), 'k');
  const int before = card.senses;
  EXPECT_EQ(M().BiosReadKey(), 'k');
  ASSERT_FALSE(host.Waits().empty());
  for (const ScriptedHost::HostWait& wait : host.Waits()) {
    EXPECT_LE(wait.waitUntilNs - wait.nowNs, card.SenseIntervalNs());
  }
  EXPECT_GE(card.senses - before, static_cast<int>(host.Waits().size()));
}

TEST_F(ExternalCardTest, ABusyProgramCatchesTheClockUpInStepsItsCardCanWait) {
  M();
  Busy(3 * pc::MachineClock::kLeadLimitNs);
  ASSERT_FALSE(host.Waits().empty()) << "the lead ran out and the host let the clock catch up";
  for (const ScriptedHost::HostWait& wait : host.Waits()) {
    EXPECT_LE(wait.waitUntilNs - wait.nowNs, card.SenseIntervalNs());
  }
}

TEST_F(ExternalCardTest, TheHostWaitsWhileTheCardHoldsItOff) {
  M();
  card.holdsHostOff = true;
  const uint64_t served = host.ServiceCount();
  Busy(3 * pc::MachineClock::kLeadLimitNs);
  EXPECT_EQ(host.ServiceCount(), served) << "nothing of the host's while RTS is up for a byte";
  card.holdsHostOff = false;
  Busy(2 * pc::MachineClock::kLeadLimitNs);
  EXPECT_GT(host.ServiceCount(), served);
}

TEST_F(ExternalCardTest, ReceiverReadsCountAsActivityAndTheEndIsTold) {
  M();
  M().BiosKeyAvailable();
  const size_t waits = host.Waits().size();
  card.generation = 1;  // the program took a byte: it looks again at once
  host.Key(Ms(10), 'k');
  EXPECT_FALSE(M().BiosKeyAvailable());
  EXPECT_EQ(host.Waits().size(), waits);
  EXPECT_THROW(M().Terminate(0), ProgramEnded);
  EXPECT_TRUE(card.ended);
}

}  // namespace
}  // namespace korvalin::test
