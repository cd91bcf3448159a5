// The whole program on --real-card's path, proven without hardware: the chip behind the port
// interface is the emulated UART living on the host's clock, each access taking 5 us of it as on a
// slow bus, with its connector on a TestLine. In interrupt mode the card's line comes from IIR as
// the machine looks at it; in polling mode the program reads the chip's LSR itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulated/uart.h"
#include "linux/real_card.h"
#include "support/system_run.h"
#include "support/uart_chip.h"

namespace korvalin::test {
namespace {

constexpr uint64_t kSlowBusNs = 5'000;

// The chip, its connector and the card, made with the run's clock.
struct RealCardRig {
  TestLine peer;
  pc::Uart chipUart{peer};
  std::unique_ptr<UartChip> chip;
  std::unique_ptr<host::RealCard> card;

  RunOptions Options(std::vector<std::string> args) {
    return RunOptions{.args = std::move(args), .externalCard = [this](pc::VirtualClock& clock) {
                        chip = std::make_unique<UartChip>(chipUart, clock, kSlowBusNs);
                        card = std::make_unique<host::RealCard>(*chip);
                        return card.get();
                      }};
  }
};

struct ModeCase {
  const char* name;
  const char* irqArg;
};

class OnARealCard : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OnARealCard, ShowsWhatComesAndSendsWhatIsTyped) {
  RealCardRig rig;
  SystemRun run(rig.Options({"-a300", GetParam().irqArg, "-b9600", "-p8N1"}));
  run.host.SetTimeLimit(Ms(10'000));
  rig.peer.Queue("Hello from the peer\r\n", Ms(1000));
  std::string greeting, typed, screen;
  uint8_t greetingAttr = 0;
  run.host.Text(Ms(1500), "hi")
      .At(Ms(2500),
          [&] {
            greeting = run.Row(1);
            greetingAttr = run.Attr(1, 1);
            typed = run.Row(3);  // below the greeting and the blank row its CR LF leaves
            screen = run.Screen();
          })
      .Extended(Ms(2600), kScanAltX);

  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(greeting.substr(0, 20), "Hello from the peer ");
  EXPECT_EQ(greetingAttr, kReceivedAttr);
  EXPECT_EQ(typed.substr(0, 3), "hi ") << screen;
  EXPECT_EQ(rig.peer.SentBytes(), (std::vector<uint8_t>{'h', 'i'}));
  // The program's way out left the chip as it leaves it: no interrupt enabled, RTS off.
  EXPECT_EQ(rig.chipUart.Ier(), 0x00);
  EXPECT_EQ(rig.chipUart.Mcr() & 0x02, 0x00);
}

// A burst at 115200 bit/s, a character every 87 us, to a chip without FIFO: the machine looks at
// the card often enough that the program takes every byte before the next lands.
TEST_P(OnARealCard, TakesEveryByteOfABurstAt115200) {
  RealCardRig rig;
  SystemRun run(rig.Options({"-a300", GetParam().irqArg, "-b115200", "-p8N1"}));
  run.host.SetTimeLimit(Ms(10'000));
  std::string burst;
  for (int i = 0; i < 150; ++i) burst += static_cast<char>('A' + i % 26);
  rig.peer.Queue(burst, Ms(1000));
  std::string rows;
  run.host.At(Ms(1500), [&] { rows = run.Row(1) + run.Row(2); }).Extended(Ms(1600), kScanAltX);

  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(rows.substr(0, 150), burst);
  EXPECT_EQ(rig.chipUart.ReceiverCount(), 0u);
}

// RTS goes up before each byte and down once the chip says its transmitter is empty: nothing of
// the host's comes between, so it drops a few status reads after the stop bit.
TEST_P(OnARealCard, DropsRtsRightAfterEachStopBit) {
  RealCardRig rig;
  SystemRun run(rig.Options({"-a300", GetParam().irqArg, "-b9600", "-p8N1"}));
  run.host.SetTimeLimit(Ms(10'000));
  run.host.Text(Ms(1000), "abc").Extended(Ms(1500), kScanAltX);
  EXPECT_EQ(run.Run(), 0);

  ASSERT_EQ(rig.peer.sent.size(), 3u);
  std::vector<uint64_t> drops;
  for (size_t i = 1; i < rig.peer.modemOutputs.size(); ++i) {
    if (rig.peer.modemOutputs[i - 1].rts && !rig.peer.modemOutputs[i].rts) drops.push_back(rig.peer.modemOutputNs[i]);
  }
  ASSERT_EQ(drops.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(drops[i], rig.peer.sent[i].endNs);
    EXPECT_LE(drops[i] - rig.peer.sent[i].endNs, 10 * kSlowBusNs) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, OnARealCard,
                         ::testing::Values(ModeCase{"Interrupts", "-i5"}, ModeCase{"Polling", "-i0"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace korvalin::test
