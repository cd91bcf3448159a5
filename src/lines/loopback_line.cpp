#include "lines/loopback_line.h"

namespace korvalin::pc {

std::optional<SpaceCharacter> SpaceReceivedAs(uint64_t spaceNs, const LineFormat& format) {
  const unsigned parityBits = format.parity == Parity::None ? 0u : 1u;
  // Bit i (0: the start bit) is sampled in its middle, at (i + 1/2) bit times.
  const auto atSpace = [&](unsigned i) { return (2 * i + 1) * format.bitNs < 2 * spaceNs; };
  if (!atSpace(0)) return std::nullopt;
  SpaceCharacter got;
  // The receiver takes a character whose first stop bit is at space, with all before it, as a
  // break.
  if (atSpace(1 + format.dataBits + parityBits)) {
    got.conditions.breakReceived = true;
    return got;
  }
  unsigned ones = 0;
  for (unsigned bit = 0; bit < format.dataBits; ++bit) {
    if (atSpace(1 + bit)) continue;
    got.byte = static_cast<uint8_t>(got.byte | (1u << bit));
    ++ones;
  }
  const bool parityBit = !atSpace(1 + format.dataBits);
  switch (format.parity) {
    case Parity::None: break;
    case Parity::Odd: got.conditions.parityError = parityBit == (ones % 2 == 1); break;
    case Parity::Even: got.conditions.parityError = parityBit != (ones % 2 == 1); break;
    case Parity::Mark: got.conditions.parityError = !parityBit; break;
    case Parity::Space: got.conditions.parityError = parityBit; break;
  }
  return got;
}

void LoopbackLine::Push(const Pending& pending) {
  if (queue_.size() >= kMaxQueued) {
    ++dropped_;
    return;
  }
  queue_.push_back(pending);
}

void LoopbackLine::Transmit(uint8_t byte, MachineTime start, MachineTime end) {
  (void)start;
  // While the transmitter holds the line at space its bytes never reach the wire.
  if (breakOn_) return;
  // The byte is back on RX once its stop bit has gone out.
  Push(Pending{byte, end, {}});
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
    receiver.Receive(next.byte, next.since, next.conditions);
  }
}

void LoopbackLine::SetFormat(const LineFormat& format, MachineTime now) {
  // Both ends of the plug are the same UART: rate and frame always match. Only a break changes
  // what is on the wire.
  if (format.breakOn && !breakOn_) {
    // A byte still on its way is cut short by the break.
    while (!queue_.empty() && queue_.back().since > now) queue_.pop_back();
    breakOn_ = true;
    breakStart_ = now;
    format_ = format;
    // Received as a break unless it ends too soon (see below): the receiver's time for it has not
    // come before then.
    const size_t before = queue_.size();
    Push(Pending{0x00, now + format.characterNs, {.breakReceived = true}});
    breakQueued_ = queue_.size() > before;
  } else if (!format.breakOn && breakOn_) {
    breakOn_ = false;
    const std::optional<SpaceCharacter> got = SpaceReceivedAs(NsAfter(now, breakStart_), format_);
    if (breakQueued_ && !(got && got->conditions.breakReceived)) {
      queue_.pop_back();
      if (got) Push(Pending{got->byte, breakStart_ + format_.characterNs, got->conditions});
    }
    breakQueued_ = false;
  }
}

void LoopbackLine::SetModemOutputs(const ModemOutputs& outputs, MachineTime now) {
  (void)now;
  outputs_ = outputs;
}

ModemInputs LoopbackLine::Inputs() {
  ModemInputs inputs;
  inputs.cts = outputs_.rts;
  inputs.dsr = outputs_.dtr;
  inputs.dcd = outputs_.dtr;
  return inputs;
}

}  // namespace korvalin::pc
