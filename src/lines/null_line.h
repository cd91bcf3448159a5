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
  void SetFormat(const LineFormat& format) override;
  void SetModemOutputs(const ModemOutputs& outputs) override;
  ModemInputs Inputs() override;
};

}  // namespace korvalin::pc
