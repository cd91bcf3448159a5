/*
 * A serial line with nothing attached: transmitted bytes are dropped, format and modem-control
 * settings are ignored, nothing is ever received and modem status reads 0.
 */
#include "pc/null_line.h"

namespace korvalin::pc {

void NullLine::Transmit(uint8_t byte, uint64_t startNs, uint64_t endNs) {
  (void)byte;
  (void)startNs;
  (void)endNs;
}

bool NullLine::PeekReceived(uint8_t& byte, uint64_t& sinceNs) {
  (void)byte;
  (void)sinceNs;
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
