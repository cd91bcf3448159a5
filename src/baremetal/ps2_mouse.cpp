#include "baremetal/ps2_mouse.h"

namespace korvalin::baremetal {

namespace {

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// One axis of a packet: 9-bit two's complement motion. An overflow means the mouse moved farther
// than 9 bits hold since the last packet; it counts as the largest motion that way, so a fast
// swipe still reaches the edge of the screen.
int Motion(uint8_t low, bool negative, bool overflow) {
  if (overflow) return negative ? -256 : 255;
  return negative ? low - 256 : low;
}

}  // namespace

Ps2MouseDecoder::Ps2MouseDecoder(uint8_t rows) : rows_(rows < 1 ? 1 : rows) {
  MoveTo(kColumns / 2, rows_ / 2);
}

void Ps2MouseDecoder::MoveTo(int column, int row) {
  column = Clamp(column, 0, kColumns - 1);
  row = Clamp(row, 0, rows_ - 1);
  // The middle of the cell, so that a small jitter does not flicker between two cells.
  x_ = column * kCountsPerColumn + kCountsPerColumn / 2;
  y_ = row * kCountsPerRow + kCountsPerRow / 2;
  pointer_.column = column;
  pointer_.row = row;
  // Changes still waiting lead from the old place: they are dropped, and the next one starts
  // from here.
  taken_ = pointer_;
  head_ = static_cast<std::size_t>(tail_);
}

bool Ps2MouseDecoder::Byte(uint8_t value) {
  if (received_ == 0 && !(value & kAlwaysOne)) {
    ++dropped_;  // not the start of a packet: a byte was lost on the way, or a stray answer
    return false;
  }
  if (received_ == 1 && packet_[0] == kSelfTestPassed && value == kStandardMouseId) {
    // The mouse announced a reset of its own: it is in its default state, reports off.
    received_ = 0;
    reconnect_ = true;
    return false;
  }
  packet_[received_++] = value;
  if (received_ < kPacketBytes) return false;
  received_ = 0;
  const PointerCell before = pointer_;
  Packet();
  if (pointer_ == before) return false;
  Queue(pointer_);
  return true;
}

void Ps2MouseDecoder::PacketTimeout() {
  dropped_ += static_cast<uint32_t>(received_);
  received_ = 0;
}

void Ps2MouseDecoder::Packet() {
  const uint8_t flags = packet_[0];
  const int dx = Motion(packet_[1], flags & kXNegative, flags & kXOverflow);
  const int dy = Motion(packet_[2], flags & kYNegative, flags & kYOverflow);
  x_ = Clamp(x_ + dx, 0, kColumns * kCountsPerColumn - 1);
  y_ = Clamp(y_ - dy, 0, rows_ * kCountsPerRow - 1);  // the mouse counts up, rows count down
  pointer_.column = x_ / kCountsPerColumn;
  pointer_.row = y_ / kCountsPerRow;
  pointer_.buttons = static_cast<uint8_t>(flags & kButtonMask);
}

void Ps2MouseDecoder::Queue(const PointerCell& cell) {
  const std::size_t head = head_;
  const std::size_t tail = tail_;
  if (head != tail) {
    // Motion collapses into the last change waiting, unless that one changed the buttons: a
    // press keeps the cell where it happened.
    const std::size_t last = (tail + kQueueSlots - 1) % kQueueSlots;
    const PointerCell& before = last == head ? taken_ : queue_[(last + kQueueSlots - 1) % kQueueSlots];
    const bool lastIsMotion = queue_[last].buttons == before.buttons;
    const bool full = (tail + 1) % kQueueSlots == head;
    if ((lastIsMotion && queue_[last].buttons == cell.buttons) || full) {
      queue_[last] = cell;
      return;
    }
  }
  queue_[tail] = cell;
  tail_ = (tail + 1) % kQueueSlots;
}

bool Ps2MouseDecoder::NextChange(PointerCell& change) {
  const std::size_t head = head_;
  if (head == tail_) return false;
  change = queue_[head];
  taken_ = change;
  head_ = (head + 1) % kQueueSlots;
  return true;
}

bool Ps2MouseDecoder::TakeReconnect() {
  const bool seen = reconnect_;
  reconnect_ = false;
  return seen;
}

Ps2MouseResult Ps2MouseSetup::Run() {
  // Whatever waits at the data port (a keystroke, a stray mouse byte) is not an answer to us.
  for (int i = 0; i < kFlushLimit && (ports_.In(kStatusPort) & kOutputFull); ++i) {
    const bool aux = (ports_.In(kStatusPort) & kAuxData) != 0;
    const uint8_t value = ports_.In(kDataPort);
    if (!aux) ports_.KeyboardByte(value);
  }
  if (!WriteCommand(kEnableAux)) return Ps2MouseResult::kNoController;

  if (Ps2MouseResult r = MouseCommand(kReset); r != Ps2MouseResult::kFound) return Fail(r);
  uint8_t value = 0;
  if (Read(true, kSelfTestWaitMs, value) == Got::kNothing) return Fail(Ps2MouseResult::kNoAnswer);
  if (value != Ps2MouseDecoder::kSelfTestPassed) return Fail(Ps2MouseResult::kSelfTestFailed);
  // Its identity follows (0 for a standard mouse); a mouse that leaves it out is taken all the same.
  Read(true, kAnswerWaitMs, value);

  if (Ps2MouseResult r = MouseCommand(kSetDefaults); r != Ps2MouseResult::kFound) return Fail(r);
  if (Ps2MouseResult r = MouseCommand(kEnableReporting); r != Ps2MouseResult::kFound) return Fail(r);

  // The mouse reports now: let its bytes raise IRQ 12.
  if (!WriteCommand(kReadCommandByte)) return Fail(Ps2MouseResult::kNoController);
  uint8_t commandByte = 0;
  if (Read(false, kControllerWaitMs, commandByte) == Got::kNothing) {
    return Fail(Ps2MouseResult::kNoController);
  }
  commandByte = static_cast<uint8_t>((commandByte | kAuxIrq) & ~kAuxClockOff);
  if (!WriteCommand(kWriteCommandByte) || !WriteData(commandByte)) {
    return Fail(Ps2MouseResult::kNoController);
  }
  return Ps2MouseResult::kFound;
}

Ps2MouseResult Ps2MouseSetup::Fail(Ps2MouseResult result) {
  WriteCommand(kDisableAux);
  return result;
}

bool Ps2MouseSetup::WaitInputEmpty() {
  for (int waited = 0;; ++waited) {
    if (!(ports_.In(kStatusPort) & kInputFull)) return true;
    if (waited == kControllerWaitMs) return false;
    ports_.WaitMillisecond();
  }
}

bool Ps2MouseSetup::WriteCommand(uint8_t command) {
  if (!WaitInputEmpty()) return false;
  ports_.Out(kCommandPort, command);
  return true;
}

bool Ps2MouseSetup::WriteData(uint8_t value) {
  if (!WaitInputEmpty()) return false;
  ports_.Out(kDataPort, value);
  return true;
}

Ps2MouseSetup::Got Ps2MouseSetup::Read(bool aux, int limitMs, uint8_t& value) {
  int waited = 0;
  int others = 0;
  for (;;) {
    const uint8_t status = ports_.In(kStatusPort);
    if (status & kOutputFull) {
      const uint8_t byte = ports_.In(kDataPort);
      const bool fromAux = (status & kAuxData) != 0;
      if (aux == fromAux) {
        value = byte;
        return Got::kByte;
      }
      if (!fromAux) ports_.KeyboardByte(byte);
      // A controller that never stops offering the other device's bytes ends the wait too.
      if (++others >= kFlushLimit) return Got::kNothing;
      continue;
    }
    if (waited++ >= limitMs) return Got::kNothing;
    ports_.WaitMillisecond();
  }
}

Ps2MouseResult Ps2MouseSetup::MouseCommand(uint8_t command) {
  for (int attempt = 0; attempt <= kResends; ++attempt) {
    if (!WriteCommand(kWriteToAux) || !WriteData(command)) return Ps2MouseResult::kNoController;
    // Bytes of a report still under way are not the answer: wait on for one, a bounded number.
    uint8_t answer = 0;
    int reportBytes = 0;
    do {
      if (Read(true, kAnswerWaitMs, answer) == Got::kNothing) return Ps2MouseResult::kNoAnswer;
    } while (answer != kAcknowledge && answer != kResend && answer != kError &&
             ++reportBytes < kFlushLimit);
    if (answer == kAcknowledge) return Ps2MouseResult::kFound;
    if (answer == kError) return Ps2MouseResult::kRefused;
    if (answer != kResend) return Ps2MouseResult::kNoAnswer;
  }
  return Ps2MouseResult::kRefused;  // a resend asked for every time
}

}  // namespace korvalin::baremetal
