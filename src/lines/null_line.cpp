#include "lines/null_line.h"

namespace korvalin::pc {

void NullLine::Transmit(uint8_t byte, MachineTime start, MachineTime end) {
  (void)byte;
  (void)start;
  (void)end;
}

bool NullLine::NextReceived(MachineTime& since) const {
  (void)since;
  return false;
}

void NullLine::Deliver(LineReceiver& receiver) { (void)receiver; }

void NullLine::SetFormat(const LineFormat& format, MachineTime now) {
  (void)format;
  (void)now;
}

void NullLine::SetModemOutputs(const ModemOutputs& outputs, MachineTime now) {
  (void)outputs;
  (void)now;
}

ModemInputs NullLine::Inputs() { return {}; }

}  // namespace korvalin::pc
