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

void LoopbackLine::SetFormat(const LineFormat& format) {
  // Both ends of the plug are the same UART: rate and frame always match.
  (void)format;
}

void LoopbackLine::SetModemOutputs(const ModemOutputs& outputs) { outputs_ = outputs; }

ModemInputs LoopbackLine::Inputs() {
  ModemInputs inputs;
  inputs.cts = outputs_.rts;
  inputs.dsr = outputs_.dtr;
  inputs.dcd = outputs_.dtr;
  return inputs;
}

}  // namespace korvalin::pc
