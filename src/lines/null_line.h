// Nothing on the card's connector: transmitted bytes vanish, nothing arrives, all inputs low.
#pragma once

#include <cstdint>

#include "lines/serial_line.h"

namespace korvalin::pc {

class NullLine final : public SerialLine {
 public:
  void Transmit(uint8_t byte, MachineTime start, MachineTime end) override;
  bool NextReceived(MachineTime& since) const override;
  void Deliver(LineReceiver& receiver) override;
  void SetFormat(const LineFormat& format, MachineTime now) override;
  void SetModemOutputs(const ModemOutputs& outputs, MachineTime now) override;
  ModemInputs Inputs() override;
  LineCarriage Carriage(const LineFormat& asked) const override { return {.told = false, .held = asked}; }
};

}  // namespace korvalin::pc
