// Where the user's terminal hands what the user typed and pointed at: the machine's BIOS key
// buffer and its INT 33h driver.
#pragma once

#include <cstdint>

namespace korvalin::host {

class ConsoleSink {
 public:
  // A BIOS key word, scan code << 8 | character code (the platform's BIOS key buffer takes it).
  virtual void EnqueueKey(uint16_t key) = 0;
  // The user's pointer: 0-based screen cell, buttons bit 0 left, bit 1 right, bit 2 middle (as
  // the INT 33h driver's HostPointer takes it).
  virtual void HostPointer(int column, int row, uint8_t buttons) = 0;

 protected:
  ~ConsoleSink() = default;
};

}  // namespace korvalin::host
