// A UART on a TestLine with the time kept by the test, and the interrupt output's edges recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulated/uart.h"
#include "support/machine_times.h"
#include "support/test_line.h"

namespace korvalin::test {

class UartFixture : public ::testing::Test {
 protected:
  using Uart = pc::Uart;

  UartFixture() {
    uart.SetIrqOutput([this](bool level) { edges.push_back(level); });
  }

  uint8_t Rd(uint8_t offset) { return uart.Read(offset, AtNs(now)); }
  void Wr(uint8_t offset, uint8_t value) { uart.Write(offset, value, AtNs(now)); }
  // Move the machine time forward (never back) and let the UART catch up.
  void At(uint64_t ns) {
    ASSERT_GE(ns, now);
    now = ns;
    uart.AdvanceTo(AtNs(now));
  }
  void Program(uint16_t divisor, uint8_t lcr) {
    Wr(Uart::kLcr, Uart::kLcrDlab);
    Wr(Uart::kDll, static_cast<uint8_t>(divisor & 0xFF));
    Wr(Uart::kDlm, static_cast<uint8_t>(divisor >> 8));
    Wr(Uart::kLcr, lcr);
  }
  uint8_t Lsr() { return Rd(Uart::kLsr); }
  uint8_t Iir() { return Rd(Uart::kIirFcr); }

  TestLine line;
  Uart uart{line};
  uint64_t now = 0;
  std::vector<bool> edges;
};

}  // namespace korvalin::test
