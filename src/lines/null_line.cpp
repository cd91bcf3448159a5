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

void NullLine::SetFormat(uint16_t divisor, uint8_t lineControl) {
  (void)divisor;
  (void)lineControl;
}

void NullLine::SetModemControl(uint8_t mcr) { (void)mcr; }

uint8_t NullLine::ModemStatus() { return 0; }

}  // namespace korvalin::pc
