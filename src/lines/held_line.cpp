/*
 * HoldArrivals drains the wrapped line into held_ through a local receiver while the line is
 * closed. Once it is open, Deliver hands the held bytes to the card first, oldest first, and then
 * passes the receiver on to the wrapped line.
 */
#include "lines/held_line.h"

namespace korvalin::pc {

void HeldLine::HoldArrivals() {
  MachineTime since;
  // Does nothing once the line is open, while the queue is full, or when nothing is waiting.
  if (open_ || held_.size() >= kHeldBytes || !line_.NextReceived(since)) return;
  struct Holding final : LineReceiver {
    std::deque<Byte>& held;
    explicit Holding(std::deque<Byte>& h) : held(h) {}
    // Refusing at kHeldBytes leaves the rest of the bytes on the wrapped line.
    bool CanReceive(MachineTime) const override { return held.size() < kHeldBytes; }
    void Receive(uint8_t byte, MachineTime at, LineConditions conditions) override {
      held.push_back(Byte{byte, at, conditions});
    }
  } holding(held_);
  line_.Deliver(holding);
}

bool HeldLine::NextReceived(MachineTime& since) const {
  if (!open_) return false;
  if (held_.empty()) return line_.NextReceived(since);
  since = held_.front().since;
  return true;
}

void HeldLine::Deliver(LineReceiver& receiver) {
  if (!open_) return;
  while (!held_.empty()) {
    const Byte& next = held_.front();
    // Stops as soon as the receiver refuses. The byte stays at the front, and the line's own bytes
    // are not offered, which keeps the order.
    if (!receiver.CanReceive(next.since)) return;
    // Copied before pop_front, because the reference would no longer be valid after it.
    const Byte byte = next;
    held_.pop_front();
    receiver.Receive(byte.value, byte.since, byte.conditions);
  }
  line_.Deliver(receiver);
}

}  // namespace korvalin::pc
