// A 16550 for --real-card's tests: the emulated Uart behind the chip's port interface, living on the
// host's clock as a real chip does. Each access takes accessNs of that clock, as a bus cycle takes
// real time, and is recorded.
#pragma once

#include <cstdint>
#include <vector>

#include "emulated/uart.h"
#include "linux/real_card.h"
#include "time/clock.h"

namespace korvalin::test {

class UartChip final : public host::ChipPorts {
 public:
  static constexpr uint64_t kAccessNs = 1000;

  struct Access {
    bool write = false;
    uint8_t offset = 0;
    uint8_t value = 0;
    bool operator==(const Access&) const = default;
  };

  UartChip(pc::Uart& uart, pc::VirtualClock& clock, uint64_t accessNs = kAccessNs)
      : uart_(uart), clock_(clock), accessNs_(accessNs) {}

  uint8_t In(uint8_t offset) override {
    clock_.Advance(accessNs_);
    const uint8_t value = uart_.Read(offset, pc::MachineTime{clock_.Now().ns});
    accesses.push_back({false, offset, value});
    return value;
  }
  void Out(uint8_t offset, uint8_t value) override {
    clock_.Advance(accessNs_);
    uart_.Write(offset, value, pc::MachineTime{clock_.Now().ns});
    accesses.push_back({true, offset, value});
  }

  // Reads of one offset recorded since the list was last cleared.
  int Reads(uint8_t offset) const {
    int count = 0;
    for (const Access& access : accesses) count += !access.write && access.offset == offset;
    return count;
  }

  std::vector<Access> accesses;

 private:
  pc::Uart& uart_;
  pc::VirtualClock& clock_;
  uint64_t accessNs_;
};

}  // namespace korvalin::test
