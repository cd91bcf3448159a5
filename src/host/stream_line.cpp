#include "host/stream_line.h"

#include "pc/uart.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvalin::host {

namespace {

constexpr uint64_t kFlushRetryNs = 1'000'000;  // queued bytes: look again after 1 ms

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

void StreamLine::Transmit(uint8_t byte, uint64_t startNs, uint64_t endNs) {
  (void)startNs;
  if (quiet_) return;  // nothing is connected: the byte goes nowhere, as on an unplugged cable
  lastTxEndNs_ = std::max(lastTxEndNs_, endNs);
  // A far side that takes nothing for long (a peer that never reads) cannot make the queue grow
  // without end: past kTransmitCapacity a byte goes out on the wire with nobody listening.
  if (QueuedForTransmit() >= kTransmitCapacity) return;
  tx_.push_back(byte);
  if (!Flush()) GoQuiet(nowNs_);
}

bool StreamLine::PeekReceived(uint8_t& byte, uint64_t& sinceNs) {
  if (rxCount_ == 0) return false;
  byte = rxBytes_[rxHead_];
  sinceNs = rxSinceNs_[rxHead_];
  return true;
}

void StreamLine::PopReceived() {
  if (rxCount_ == 0) return;
  rxHead_ = (rxHead_ + 1) % kReceiveCapacity;
  --rxCount_;
}

int StreamLine::WaitDescriptor() const { return quiet_ || rxCount_ == kReceiveCapacity ? -1 : fd_; }

bool StreamLine::Service(uint64_t nowNs) {
  nowNs_ = std::max(nowNs_, nowNs);
  if (quiet_) {
    if (nowNs_ < retryAtNs_) return false;
    const uint64_t before = retryAtNs_;
    if (!TryTakeUp(nowNs_)) {
      if (retryAtNs_ == before) retryAtNs_ = nowNs_ + retryIntervalNs_;
      return false;
    }
    quiet_ = false;
  }
  size_t received = 0;
  if (!ReadAvailable(nowNs_, received) || !Flush()) GoQuiet(nowNs_);
  return received > 0;
}

uint64_t StreamLine::NextEventNs() const {
  if (quiet_) return retryAtNs_;
  if (txHead_ < tx_.size()) return nowNs_ + kFlushRetryNs;
  return pc::kNever;
}

void StreamLine::GoQuiet(uint64_t nowNs) {
  quiet_ = true;
  retryAtNs_ = nowNs + retryIntervalNs_;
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
  if (wrote) Written(std::max(lastTxEndNs_, nowNs_));
  return true;
}

void StreamLine::NoteFormat(uint16_t divisor, uint8_t lineControl) {
  characterNs_ = pc::Uart::CharacterNs(divisor, lineControl);
}

bool StreamLine::ReadAvailable(uint64_t nowNs, size_t& received) {
  // Never more than there is room for: what does not fit stays with the kernel, which holds the
  // peer once its own buffer is full.
  while (rxCount_ < kReceiveCapacity) {
    const size_t tail = (rxHead_ + rxCount_) % kReceiveCapacity;
    const size_t room = std::min(kReceiveCapacity - rxCount_, kReceiveCapacity - tail);
    const ssize_t n = read(fd_, rxBytes_.data() + tail, room);
    if (n > 0) {
      // Bytes read together were on the wire one after the other, the last of them by now: each
      // is stamped a character after the one before it, ending now. The card then takes them on
      // the line's own schedule, catching up where it was behind, instead of starting the whole
      // batch late (at a line rate equal to the peer's, that delay would never be made up). More
      // than the line could have carried since the last byte came a little faster than the card's
      // rate (a far side whose clock runs fast, a peer that wrote late and then all at once): they
      // are stamped up to a sixteenth of a character closer, so the delay they cause is made up.
      const auto count = static_cast<uint64_t>(n);
      const uint64_t closest = characterNs_ - characterNs_ / kFastFarSide;
      for (uint64_t k = 0; k < count; ++k) {
        const uint64_t back = (count - 1 - k) * characterNs_;
        lastSinceNs_ = std::max(lastSinceNs_ + closest, nowNs > back ? nowNs - back : 0);
        rxSinceNs_[tail + k] = lastSinceNs_;
      }
      rxCount_ += static_cast<size_t>(n);
      received += static_cast<size_t>(n);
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
  if (rxCount_ == kReceiveCapacity) return true;
  // A terminal that has been hung up (an adapter unplugged) reads as empty: poll tells.
  pollfd p{fd_, POLLIN, 0};
  return !(poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)));
}

}  // namespace korvalin::host
