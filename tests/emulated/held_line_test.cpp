// Received bytes held until the program has set the card up: the UART's reading of the program's
// register accesses, the line that holds the bytes, and the two together in the emulated PC.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulated/uart.h"
#include "lines/held_line.h"
#include "machine_fixture.h"
#include "support/test_line.h"
#include "uart_fixture.h"

namespace korvalin::test {
namespace {

// ---------------------------------------------------------------- when the card is set up

// One register access: a write of value, or a read (value unused).
struct Step {
  bool write;
  uint8_t offset;
  uint8_t value = 0;
};

struct SetUpCase {
  const char* name;
  std::vector<std::vector<Step>> parts;  // run one after the other
  bool setUp;
};

class CardSetUp : public UartFixture, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(CardSetUp, IsSeenInTheRegisterAccesses) {
  for (const std::vector<Step>& part : GetParam().parts) {
    for (const Step& step : part) {
      if (step.write) {
        Wr(step.offset, step.value);
      } else {
        Rd(step.offset);
      }
    }
  }
  EXPECT_EQ(uart.SetUpToReceive(), GetParam().setUp);
}

using U = pc::Uart;
const std::vector<Step> kDivisor = {{true, U::kLcr, U::kLcrDlab}, {true, U::kDll, 12}, {true, U::kDlm, 0}};
const std::vector<Step> kFormat = {{true, U::kLcr, 0x03}};
const std::vector<Step> kDataInterrupt = {{true, U::kIer, U::kIerData}};
const std::vector<Step> kStatusRead = {{false, U::kLsr}};

INSTANTIATE_TEST_SUITE_P(
    Accesses, CardSetUp,
    ::testing::Values(
        SetUpCase{"Nothing", {}, false}, SetUpCase{"FormatOnly", {kDivisor, kFormat}, false},
        // The program empties the receiver while it sets the card up: that is no reading.
        SetUpCase{"FormatAndReceiverReads", {kDivisor, kFormat, {{false, U::kRbrThr}, {false, U::kRbrThr}}}, false},
        SetUpCase{"FormatThenDataInterrupt", {kDivisor, kFormat, kDataInterrupt}, true},
        SetUpCase{"DataInterruptThenFormat", {kDataInterrupt, kDivisor, kFormat}, true},
        SetUpCase{"OtherInterruptsOnly", {kDivisor, kFormat, {{true, U::kIer, 0x0E}}}, false},
        // With DLAB set, offset 1 is the divisor's high byte, not the interrupt enable.
        SetUpCase{"DivisorHighByteIsNoInterruptEnable", {{{true, U::kLcr, U::kLcrDlab}, {true, U::kDlm, 0x01}}},
                  false},
        SetUpCase{"FormatThenStatusRead", {kDivisor, kFormat, kStatusRead}, true},
        SetUpCase{"StatusReadBeforeTheFormat", {kStatusRead, kDivisor, kFormat}, false},
        SetUpCase{"DlabStillSet", {kDivisor, kStatusRead}, false},
        // Once set up, the card stays set up, whatever the program does after.
        SetUpCase{"StaysSetUp",
                  {kDivisor, kFormat, kDataInterrupt, {{true, U::kIer, 0}, {true, U::kLcr, U::kLcrDlab}}},
                  true}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- the line that holds

TEST(HeldLine, ShowsNothingUntilOpenThenTheHeldBytesFirstWithTheirStamps) {
  TestLine line;
  pc::HeldLine held(line);
  line.Queue(std::string("He"), 1000);
  line.Queue('l', 5000, pc::LineConditions{.parityError = true});
  held.HoldArrivals();
  line.Queue(std::string("lo"), 9000);  // came after the last look: still on the line

  pc::MachineTime since;
  EXPECT_FALSE(held.NextReceived(since));
  TakingReceiver early;
  held.Deliver(early);
  EXPECT_EQ(early.bytes, "");
  EXPECT_EQ(held.Held(), 3u);
  EXPECT_EQ(line.Waiting(), 2u);

  held.Open();
  ASSERT_TRUE(held.NextReceived(since));
  EXPECT_EQ(since.ns, 1000u);
  TakingReceiver receiver;
  held.Deliver(receiver);
  EXPECT_EQ(receiver.bytes, "Hello");
  EXPECT_EQ(receiver.stamps, (std::vector<uint64_t>{1000, 1000, 5000, 9000, 9000}));
  held.HoldArrivals();  // open: a look takes nothing
  line.Queue('!', 12000);
  held.HoldArrivals();
  EXPECT_EQ(held.Held(), 0u);
  held.Deliver(receiver);
  EXPECT_EQ(receiver.bytes, "Hello!");
}

TEST(HeldLine, HoldsAtMostItsShareAndLeavesTheRestOnTheLine) {
  TestLine line;
  pc::HeldLine held(line);
  const std::string flood(pc::HeldLine::kHeldBytes + 100, 'x');
  line.Queue(flood, 1000);
  held.HoldArrivals();
  EXPECT_EQ(held.Held(), pc::HeldLine::kHeldBytes);
  EXPECT_EQ(line.Waiting(), 100u);

  held.Open();
  TakingReceiver some(10);  // a receiver that fills up stops the delivery where it is
  held.Deliver(some);
  EXPECT_EQ(some.bytes.size(), 10u);
  TakingReceiver rest;
  held.Deliver(rest);
  EXPECT_EQ(some.bytes.size() + rest.bytes.size(), flood.size());
}

// ---------------------------------------------------------------- in the emulated PC

using HeldUntilSetUp = MachineTest;

// Bytes that came before the card was set up land once it is, in order, and none is lost to the
// reads that empty the receiver while the card is being set up.
TEST_F(HeldUntilSetUp, BytesWaitForTheCardAndSurviveTheSetUpReads) {
  line.Queue(std::string("Hello"), 0);
  Busy(2'000'000);
  M().PortOut(kBase + 3, 0x80);
  M().PortOut(kBase + 0, 12);
  M().PortOut(kBase + 1, 0);
  M().PortOut(kBase + 3, 0x03);
  Busy(2'000'000);
  EXPECT_EQ(M().PortIn(kBase), 0) << "nothing landed before the card was set up";
  EXPECT_FALSE(M().Card().DataReady());
  EXPECT_EQ(M().CardSideOfLine().Held(), 5u);

  // Polling begins: the bytes land one after another, at the line's pace.
  std::string received;
  for (int pass = 0; pass < 100'000 && received.size() < 5; ++pass) {
    if (M().PortIn(kBase + 5) & pc::Uart::kLsrDr) received += static_cast<char>(M().PortIn(kBase));
  }
  EXPECT_EQ(received, "Hello");
  EXPECT_EQ(M().PortIn(kBase + 5) & pc::Uart::kLsrOe, 0);
}

}  // namespace
}  // namespace korvalin::test
