#include "lines/loopback_line.h"

namespace korvalin::pc {

void LoopbackLine::Transmit(uint8_t byte, MachineTime start, MachineTime end) {
  (void)start;
  if (queue_.size() >= kMaxQueued) {
    ++dropped_;
    return;
  }
  // The byte is back on RX once its stop bit has gone out.
  queue_.push_back(Pending{byte, end});
}

bool LoopbackLine::PeekReceived(uint8_t& byte, MachineTime& since) {
  if (queue_.empty()) return false;
  byte = queue_.front().byte;
  since = queue_.front().since;
  return true;
}

void LoopbackLine::PopReceived() {
  if (!queue_.empty()) queue_.pop_front();
}

void LoopbackLine::SetFormat(uint16_t divisor, uint8_t lineControl) {
  // Both ends of the plug are the same UART: rate and frame always match.
  (void)divisor;
  (void)lineControl;
}

void LoopbackLine::SetModemControl(uint8_t mcr) { mcr_ = mcr; }

uint8_t LoopbackLine::ModemStatus() {
  uint8_t status = 0;
  if ((mcr_ & 0x02) != 0) status |= 0x10;         // RTS -> CTS
  if ((mcr_ & 0x01) != 0) status |= 0x20 | 0x80;  // DTR -> DSR and DCD
  return status;
}

}  // namespace korvalin::pc
