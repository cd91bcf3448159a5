#include "linux/lines/stream_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvalin::host {

namespace {

constexpr uint64_t kFlushRetryNs = 1'000'000;  // queued bytes: look again after 1 ms

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

void StreamLine::Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) {
  (void)start;
  if (quiet_) return;  // nothing is connected: the byte goes nowhere, as on an unplugged cable
  lastTxEnd_ = std::max(lastTxEnd_, end);
  // A far side that takes nothing for long (a peer that never reads) cannot make the queue grow
  // without end: past kTransmitCapacity a byte goes out on the wire with nobody listening.
  if (QueuedForTransmit() >= kTransmitCapacity) {
    ++txDropped_;
    return;
  }
  QueueTransmitted(byte);
  if (!Flush()) GoQuiet(now_);
}

bool StreamLine::NextReceived(pc::MachineTime& since) const {
  if (rxCount_ == 0) return false;
  since = rxSince_[rxHead_];
  return true;
}

void StreamLine::Deliver(pc::LineReceiver& receiver) {
  while (rxCount_ > 0 && receiver.CanReceive(rxSince_[rxHead_])) {
    const uint8_t byte = rxBytes_[rxHead_];
    const pc::MachineTime since = rxSince_[rxHead_];
    const pc::LineConditions conditions = rxConditions_[rxHead_];
    rxHead_ = (rxHead_ + 1) % kRingSlots;
    --rxCount_;
    receiver.Receive(byte, since, conditions);
  }
}

int StreamLine::WaitDescriptor() const { return quiet_ || ReadRoom() == 0 ? -1 : fd_; }

bool StreamLine::Service(pc::MachineTime now) {
  now_ = std::max(now_, now);
  serviced_ = true;
  if (quiet_) {
    if (now_ < retryAt_) return false;
    const pc::MachineTime before = retryAt_;
    if (!TryTakeUp(now_)) {
      if (retryAt_ == before) retryAt_ = now_ + retryIntervalNs_;
      return false;
    }
    quiet_ = false;
  }
  size_t received = 0;
  const bool readAll = ReadAvailable(received);
  StampReceived(received, now_);
  if (!readAll || !Flush()) GoQuiet(now_);
  if (!quiet_) everConnected_ = true;
  return received > 0;
}

pc::MachineTime StreamLine::NextEvent() const {
  if (quiet_) return retryAt_;
  if (txHead_ < tx_.size()) return now_ + kFlushRetryNs;
  return pc::kMachineNever;
}

void StreamLine::GoQuiet(pc::MachineTime now) {
  quiet_ = true;
  retryAt_ = now + retryIntervalNs_;
  DropQueuedTransmit();
}

ssize_t StreamLine::WriteSome(const uint8_t* data, size_t size) { return write(fd_, data, size); }

bool StreamLine::Flush() {
  bool wrote = false;
  while (txHead_ < tx_.size()) {
    const ssize_t n = WriteSome(tx_.data() + txHead_, tx_.size() - txHead_);
    if (n > 0) {
      txHead_ += static_cast<size_t>(n);
      wrote = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock(errno)) break;
    return false;  // EIO, ENXIO, EPIPE, ECONNRESET...: the far side has gone
  }
  if (txHead_ == tx_.size()) {
    tx_.clear();
    txHead_ = 0;
  } else if (txHead_ > 4096 && txHead_ * 2 > tx_.size()) {
    tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(txHead_));
    txHead_ = 0;
  }
  if (wrote) Written(std::max(lastTxEnd_, now_));
  return true;
}

void StreamLine::StampReceived(size_t count, pc::MachineTime now) {
  if (count == 0) return;
  const pc::MachineTime first = now - (count - 1) * characterNs_;
  for (size_t k = rxCount_ - count; k < rxCount_; ++k) rxSince_[(rxHead_ + k) % kRingSlots] = first;
}

void StreamLine::Put(uint8_t byte, pc::LineConditions conditions) {
  const size_t tail = Tail();
  rxBytes_[tail] = byte;
  rxConditions_[tail] = conditions;
  ++rxCount_;
}

ssize_t StreamLine::ReadPlain(size_t room) {
  const ssize_t n = read(fd_, rxBytes_.data() + Tail(), room);
  if (n > 0) rxCount_ += static_cast<size_t>(n);
  return n;
}

void StreamLine::Decode(const uint8_t* raw, size_t size) {
  marks_.Decode(raw, size, [this](uint8_t byte, bool marked) {
    Put(byte, marked ? MarkConditions(byte) : pc::LineConditions{});
  });
}

ssize_t StreamLine::ReadDecoded(size_t room, size_t& decoded) {
  uint8_t raw[kReceiveCapacity];
  const ssize_t n = read(fd_, raw, room);
  if (n <= 0) return n;
  const size_t before = rxCount_;
  Decode(raw, static_cast<size_t>(n));
  decoded += rxCount_ - before;
  return n;
}

bool StreamLine::ReadAvailable(size_t& received) {
  // Never more than there is room for: what does not fit stays with the kernel, which holds the
  // peer once its own buffer is full.
  while (ReadRoom() > 0) {
    // A plain read goes straight into the ring, up to its end; another is decoded into it.
    const size_t room = decoded_ ? ReadRoom() : std::min(ReadRoom(), kRingSlots - Tail());
    size_t decoded = 0;
    const ssize_t n = decoded_ ? ReadDecoded(room, decoded) : ReadPlain(room);
    if (n > 0) {
      received += decoded_ ? decoded : static_cast<size_t>(n);
      // A read that did not fill the room took all there was: the rest waits for the next batch,
      // without another read or a look for a hang-up (a far side that goes away is seen when the
      // descriptor next reports ready with nothing to read).
      if (static_cast<size_t>(n) < room) return true;
      continue;
    }
    if (n == 0) {
      if (ZeroReadEnds()) return false;
      break;
    }
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) return false;  // EIO (a pty whose other side closed), ENXIO...
    break;
  }
  if (ReadRoom() == 0) return true;
  // A terminal that has been hung up (an adapter unplugged) reads as empty: poll tells.
  pollfd p{fd_, POLLIN, 0};
  return !(poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)));
}

}  // namespace korvalin::host
