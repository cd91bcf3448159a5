// Where IRQ 1's scan codes go on the bare-metal PC: a keyboard driver that makes BIOS key words
// (scan code << 8 | character code) of them. IRQ 1 hands the source each scan code it reads from
// the keyboard controller, with the BIOS key buffer that the keys it makes go into.
#pragma once

#include <cstdint>

#include "bios/keyboard.h"

namespace korvalin::baremetal {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // IRQ 1 brings one scan code (from port 0x60), with interrupts off.
  virtual void ScanCode(uint8_t code, pc::KeyboardBuffer& keys) = 0;
};

// The source before a keyboard driver is plugged in: scan codes are dropped, no key ever comes.
class NoKeys final : public KeySource {
 public:
  void ScanCode(uint8_t, pc::KeyboardBuffer&) override {}
};

}  // namespace korvalin::baremetal
