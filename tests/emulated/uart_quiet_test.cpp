// A UART whose owner tells it when the line may have changed skips the look at the line on
// register accesses before its next event. Whatever a program does, it must answer exactly as one
// that looks every time: the same sequence of random accesses, bytes and modem changes is played
// on both and every read and the interrupt output compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "emulated/uart.h"
#include "support/machine_times.h"
#include "support/test_line.h"

namespace korvalin::test {
namespace {

using pc::Uart;

struct Side {
  TestLine line;
  Uart uart{line};
  bool irq = false;
  explicit Side(bool notified) {
    uart.SetLineChangesNotified(notified);
    uart.SetIrqOutput([this](bool level) { irq = level; });
  }
};

TEST(UartQuietTime, AnswersAsIfItLookedAtEveryAccess) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    Side looking(false);
    Side notified(true);
    auto both = [&](auto&& step) {
      step(looking);
      step(notified);
    };
    const uint16_t divisor = static_cast<uint16_t>(1 + random() % 12);
    both([&](Side& s) {
      s.uart.Write(Uart::kLcr, Uart::kLcrDlab, AtNs(0));
      s.uart.Write(Uart::kDll, static_cast<uint8_t>(divisor), AtNs(0));
      s.uart.Write(Uart::kLcr, 0x03, AtNs(0));
    });
    const uint64_t c = Uart::CharacterNs(divisor, 0x03);
    uint64_t now = 0;
    for (int step = 0; step < 3000; ++step) {
      now += random() % (c / 3);
      const auto what = static_cast<uint32_t>(random() % 100);
      if (what < 10) {
        // The line brings bytes (the host served it), or its modem inputs change.
        const int count = 1 + static_cast<int>(random() % 20);
        const uint64_t since = now + random() % (5 * c);
        const auto status = static_cast<uint8_t>(random() & 0xF0);
        const bool modem = random() % 4 == 0;
        both([&](Side& s) {
          for (int i = 0; i < count; ++i) s.line.Queue(static_cast<uint8_t>(step + i), since);
          if (modem) s.line.inputs = InputsOfMsr(status);
        });
        notified.uart.LineMayHaveChanged();
      } else if (what < 20) {
        const uint8_t offset = static_cast<uint8_t>(random() % 8);
        uint8_t value = static_cast<uint8_t>(random());
        if (offset == Uart::kLcr) value &= 0x7F;                // keep DLAB clear
        if (offset == Uart::kIirFcr) value &= 0xC7;
        both([&](Side& s) { s.uart.Write(offset, value, AtNs(now)); });
      } else {
        // Mostly the registers a polling program reads.
        const uint8_t offset = what < 70 ? Uart::kLsr : static_cast<uint8_t>(random() % 8);
        const uint8_t a = looking.uart.Read(offset, AtNs(now));
        const uint8_t b = notified.uart.Read(offset, AtNs(now));
        ASSERT_EQ(a, b) << "read of offset " << int{offset} << " at step " << step;
      }
      ASSERT_EQ(looking.irq, notified.irq) << "step " << step;
      ASSERT_EQ(looking.uart.NextEvent().ns, notified.uart.NextEvent().ns) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace korvalin::test
