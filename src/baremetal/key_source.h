// Where the BIOS keyboard services of the bare-metal PC get their keys: BIOS key words
// (scan code << 8 | character code). IRQ 1 hands the source each scan code it reads from the
// keyboard controller; the program asks for keys through INT 16h-like calls.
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
  // Called from the program's side on every keyboard service call, before the keys are looked
  // at: a source that is not driven by IRQ 1 (a console on a serial port) reads its input here.
  virtual void Poll() {}
};

// The source before a keyboard driver is plugged in: scan codes are dropped, no key ever comes.
class NoKeys final : public KeySource {
 public:
  void ScanCode(uint8_t) override {}
  bool KeyAvailable() const override { return false; }
  uint16_t ReadKey() override { return 0; }
};

}  // namespace korvalin::baremetal
