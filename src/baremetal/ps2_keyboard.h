// The PC keyboard behind the 8042, as the BIOS's IRQ 1 handler presents it: the bytes of port 0x60
// in (scan code set 1, the controller's translation on, as a PC boots), BIOS key words out (scan
// code << 8 | character code), stored in the BIOS key buffer as the handler stores them; INT 16h
// gives them to the program from there.
//
// The machine's KeySource when the keys come from the PC's own keyboard.
//
// Freestanding: no exceptions, no port I/O. The IRQ 1 handler reads port 0x60 and calls ScanCode;
// the main side reads the key buffer and calls TakeBreak with interrupts off (a short CLI ... STI
// around each call), since a Ctrl+Break in IRQ 1 empties the buffer under the reader's feet, as
// the BIOS's does.
#pragma once

#include <cstdint>

#include "baremetal/key_source.h"
#include "bios/keyboard.h"

namespace korvalin::baremetal {

class Ps2Keyboard final : public KeySource {
 public:
  // Bytes of port 0x60.
  static constexpr uint8_t kExtendedPrefix = 0xE0;  // grey keys, right Ctrl and Alt
  static constexpr uint8_t kPausePrefix = 0xE1;     // Pause: E1 1D 45 E1 9D C5
  static constexpr uint8_t kReleaseBit = 0x80;      // a break code is the make code + 0x80
  // Answers of the keyboard to commands (LEDs, echo) and its error codes: never keys.
  static constexpr uint8_t kDetectionError = 0x00;
  static constexpr uint8_t kEcho = 0xEE;
  static constexpr uint8_t kAcknowledge = 0xFA;
  static constexpr uint8_t kResend = 0xFE;
  static constexpr uint8_t kOverrun = 0xFF;

  // LedState bits, in the order of the keyboard's Set LEDs command (0xED).
  static constexpr uint8_t kScrollLockLed = 0x01;
  static constexpr uint8_t kNumLockLed = 0x02;
  static constexpr uint8_t kCapsLockLed = 0x04;

  // The key word Ctrl+Break leaves in the emptied buffer.
  static constexpr uint16_t kBreakKey = 0x0000;

  // One byte from port 0x60, as IRQ 1 brings it; a key it completes goes into keys.
  void ScanCode(uint8_t code, pc::KeyboardBuffer& keys) override;

  // Scroll, Num and Caps Lock as the LEDs should show them (kScrollLockLed | ...).
  uint8_t LedState() const;
  // Sets the three lock states, for instance from the state the BIOS left at boot.
  void SetLockState(uint8_t leds);

  // True once after each Ctrl+Break (the BIOS's INT 1Bh moment); the buffer then holds kBreakKey.
  bool TakeBreak();

 private:
  enum Held : uint16_t {
    kLeftShift = 0x01,
    kRightShift = 0x02,
    kLeftCtrl = 0x04,
    kRightCtrl = 0x08,
    kLeftAlt = 0x10,
    kRightAlt = 0x20,
    kCapsKey = 0x40,    // the lock keys themselves, so that a held key toggles once
    kNumKey = 0x80,
    kScrollKey = 0x100,
  };

  bool Shift() const { return (held_ & (kLeftShift | kRightShift)) != 0; }
  bool Ctrl() const { return (held_ & (kLeftCtrl | kRightCtrl)) != 0; }
  bool Alt() const { return (held_ & (kLeftAlt | kRightAlt)) != 0; }

  // True when the byte changed a modifier or lock (and is thereby consumed); a character typed as
  // its code goes into keys when Alt goes up.
  bool Modifier(uint8_t code, bool extended, pc::KeyboardBuffer& keys);
  void Press(uint8_t scan, bool extended, pc::KeyboardBuffer& keys);
  void AltReleased(pc::KeyboardBuffer& keys);

  volatile bool breakSeen_ = false;

  // IRQ 1's own state.
  uint16_t held_ = 0;             // Held bits
  uint8_t locks_ = 0;             // LED bits
  bool extended_ = false;         // an 0xE0 came before this byte
  uint8_t pauseBytesLeft_ = 0;    // bytes of a Pause sequence still to swallow
  bool altEntry_ = false;         // Alt with keypad digits: a character code is being typed
  uint8_t altValue_ = 0;
};

}  // namespace korvalin::baremetal
