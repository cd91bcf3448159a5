#include "lines/null_line.h"

namespace korvalin::pc {

void NullLine::Transmit(uint8_t byte, MachineTime start, MachineTime end) {
  (void)byte;
  (void)start;
  (void)end;
}

bool NullLine::PeekReceived(uint8_t& byte, MachineTime& since) {
  (void)byte;
  (void)since;
  return false;
}

void NullLine::PopReceived() {}

void NullLine::SetFormat(const LineFormat& format) { (void)format; }

void NullLine::SetModemOutputs(const ModemOutputs& outputs) { (void)outputs; }

ModemInputs NullLine::Inputs() { return {}; }

}  // namespace korvalin::pc
