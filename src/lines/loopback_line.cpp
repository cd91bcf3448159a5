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

bool LoopbackLine::NextReceived(MachineTime& since) const {
  if (queue_.empty()) return false;
  since = queue_.front().since;
  return true;
}

void LoopbackLine::Deliver(LineReceiver& receiver) {
  while (!queue_.empty() && receiver.CanReceive(queue_.front().since)) {
    const Pending next = queue_.front();
    queue_.pop_front();
    receiver.Receive(next.byte, next.since, {});
  }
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
