// Nothing on the card's connector: transmitted bytes vanish, nothing arrives, all inputs low.
#pragma once

#include <cstdint>

#include "lines/serial_line.h"

namespace korvalin::pc {

class NullLine final : public SerialLine {
 public:
  void Transmit(uint8_t byte, MachineTime start, MachineTime end) override;
  bool PeekReceived(uint8_t& byte, MachineTime& since) override;
  void PopReceived() override;
  void SetFormat(uint16_t divisor, uint8_t lineControl) override;
  void SetModemControl(uint8_t mcr) override;
  uint8_t ModemStatus() override;
};

}  // namespace korvalin::pc
