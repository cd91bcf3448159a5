// The machine as the program sees it: I/O ports, the processor's interrupt flag, the interrupt
// vector table, the mouse driver's service interrupt, colour text video memory, the BIOS keyboard
// and speaker, and the process services (arguments, termination).
#pragma once

#include <cstdint>
#include <string>

namespace korvalin {

// An interrupt handler of the program: entered with the interrupt flag clear, returns like an IRET.
using InterruptRoutine = void (*)();

// What an interrupt vector holds. A BIOS default handler is a segment:offset with no routine; a
// handler installed by the program carries its routine. Putting a saved value back restores the
// previous handler exactly.
struct HandlerAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;
  InterruptRoutine routine = nullptr;
  bool operator==(const HandlerAddress&) const = default;
};

// Registers in and out of the mouse driver's service interrupt 33h.
struct MouseRegisters {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  bool operator==(const MouseRegisters&) const = default;
};

class MachineAccess {
 public:
  virtual ~MachineAccess() = default;

  virtual uint8_t PortIn(uint16_t port) = 0;
  // One 16-bit input: on an 8-bit card the low byte comes from port, the high byte from port + 1.
  virtual uint16_t PortInWord(uint16_t port) = 0;
  virtual void PortOut(uint16_t port, uint8_t value) = 0;

  virtual void DisableInterrupts() = 0;  // CLI
  virtual void EnableInterrupts() = 0;   // STI
  virtual void SaveInterruptState() = 0;     // PUSHF
  virtual void RestoreInterruptState() = 0;  // POPF

  virtual HandlerAddress GetVector(uint8_t vector) = 0;
  virtual void SetVector(uint8_t vector, HandlerAddress handler) = 0;

  // INT 33h. With no driver installed nothing changes: function 0 comes back with AX = 0.
  virtual MouseRegisters MouseCall(MouseRegisters in) = 0;

  // Colour text video memory at B800:0, 160 bytes a row, row 1 at offset 0.
  virtual uint8_t VideoPeek(uint16_t offset) = 0;
  virtual void VideoPoke(uint16_t offset, uint8_t value) = 0;
  // Copies count bytes of video memory from `from` to `to` in one block move (a REP MOVSB, in the
  // direction that suits an overlap). A machine that has no quicker way does it byte by byte.
  virtual void VideoMove(uint16_t to, uint16_t from, uint16_t count) {
    if (to <= from) {
      for (uint16_t i = 0; i < count; ++i) {
        VideoPoke(static_cast<uint16_t>(to + i), VideoPeek(static_cast<uint16_t>(from + i)));
      }
    } else {
      for (uint16_t i = count; i-- > 0;) {
        VideoPoke(static_cast<uint16_t>(to + i), VideoPeek(static_cast<uint16_t>(from + i)));
      }
    }
  }

  [[noreturn]] virtual void Terminate(int exitCode) = 0;
  virtual int ArgCount() = 0;
  virtual std::string ArgText(int index) = 0;  // 1 .. ArgCount()

  // BIOS services under the text console.
  virtual bool BiosKeyAvailable() = 0;  // INT 16h AH=01: a key is waiting (not removed)
  virtual uint16_t BiosReadKey() = 0;   // INT 16h AH=00: waits; scan code << 8 | character code
  virtual uint8_t BiosScreenRows() = 0;  // rows of the text screen (25, 43 or 50)
  virtual void BiosSetCursor(uint8_t column, uint8_t row) = 0;  // hardware cursor, 0-based absolute
  virtual void SpeakerOn(uint16_t hz) = 0;
  virtual void SpeakerOff() = 0;
  virtual void ConsoleBeep() = 0;  // the short beep of the console's code 7
};

// The machine the program runs on. Installed once at start-up (or by a test).
MachineAccess& Machine();
void SetMachine(MachineAccess* machine);

}  // namespace korvalin
