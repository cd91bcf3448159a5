// Where IRQ 1's scan codes go on the bare-metal PC: a keyboard driver that makes BIOS key words
// (scan code << 8 | character code) of them. IRQ 1 hands the source each scan code it reads from
// the keyboard controller and moves the keys it has made into the BIOS key buffer.
#pragma once

#include <cstdint>

namespace korvalin::baremetal {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // IRQ 1 brings one scan code (from port 0x60), with interrupts off.
  virtual void ScanCode(uint8_t code) = 0;
  virtual bool KeyAvailable() const = 0;
  // The oldest key, removed; only called when KeyAvailable() is true.
  virtual uint16_t ReadKey() = 0;
};

// The source before a keyboard driver is plugged in: scan codes are dropped, no key ever comes.
class NoKeys final : public KeySource {
 public:
  void ScanCode(uint8_t) override {}
  bool KeyAvailable() const override { return false; }
  uint16_t ReadKey() override { return 0; }
};

}  // namespace korvalin::baremetal
