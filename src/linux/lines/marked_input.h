// Input from a terminal device that marks what its receiver saw besides the bytes (termios INPCK
// and PARMRK, without IGNPAR, IGNBRK, BRKINT or ISTRIP). The kernel then hands over
//   \377 \0 \0   a break (or a 0x00 received with a parity or framing error),
//   \377 \0 X    X received with a parity or framing error,
//   \377 \377    a byte 0xFF,
// and every other byte as it is. A mark may be split across reads: its beginning is kept until the
// rest comes.
//
// The marks do not say which error came: the device's counts (TIOCGICOUNT), where the driver keeps
// them, tell parity from framing errors and a break from a 0x00 with an error (see ClassifyMark).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lines/line_format.h"

namespace korvalin::host {

class MarkedInputDecoder {
 public:
  // Calls emit(byte, marked) for each character decoded from count bytes read from the device,
  // in order; marked: the kernel marked it (\377 \0 X). At most one character more than count
  // comes out of a call: a \377 left over from the last read that turns out to stand alone (a
  // byte that came in before the marking was set) comes out as 0xFF with the next byte.
  template <typename Emit>
  void Decode(const uint8_t* data, size_t count, Emit&& emit) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t byte = data[i];
      switch (state_) {
        case State::Plain:
          if (byte == 0xFF) {
            state_ = State::Escape;
          } else {
            emit(byte, false);
          }
          break;
        case State::Escape:
          state_ = State::Plain;
          if (byte == 0x00) {
            state_ = State::Marked;
          } else if (byte == 0xFF) {
            emit(uint8_t{0xFF}, false);
          } else {
            emit(uint8_t{0xFF}, false);
            emit(byte, false);
          }
          break;
        case State::Marked:
          state_ = State::Plain;
          emit(byte, true);
          break;
      }
    }
  }

  // Bytes of a mark waiting for the rest (0 to 2).
  size_t Held() const { return static_cast<size_t>(state_); }
  // A new descriptor: nothing of the old one's marks is waiting.
  void Reset() { state_ = State::Plain; }

 private:
  enum class State : uint8_t { Plain = 0, Escape = 1, Marked = 2 };
  State state_ = State::Plain;
};

// What a device's receiver counted (the break, framing and parity counts of TIOCGICOUNT).
struct ReceiveErrorCounts {
  uint64_t breaks = 0;
  uint64_t framing = 0;
  uint64_t parity = 0;
  bool operator==(const ReceiveErrorCounts&) const = default;
};

// What a marked character stands for. unmatched: what the device has counted that no marked
// character has been matched to yet, and the count matched is taken off it; null where the device
// keeps no counts. A marked 0x00 is a break where a break is counted; otherwise a character is a
// parity error where one is counted, else a framing error where one is counted. With nothing
// counted to go by, it is what is more likely: a marked 0x00 a break (a receiver sees a break as a
// 0x00 without its stop bit), another character a parity error while the frame has parity, else a
// framing error.
pc::LineConditions ClassifyMark(uint8_t byte, pc::Parity parity, ReceiveErrorCounts* unmatched);

}  // namespace korvalin::host
