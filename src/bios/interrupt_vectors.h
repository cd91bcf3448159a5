// The interrupts as a PC's BIOS hands them to a program, the same on both machines: the numbering
// of the two controllers' lines (0..7 at vectors 0x08..0x0F, 8..15 at 0x70..0x77) and the masks it
// leaves on them, the vector table with one of its own handlers in every entry, and what those
// handlers do with a hardware interrupt: end it at the controllers, and pass IRQ 9, where a card on
// bus line 2 arrives, on to vector 0x0A.
//
// Freestanding: no allocation, no exceptions.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine_access.h"

namespace korvalin::pc {

// What the BIOS's handlers need of the machine: the controllers' end-of-interrupt and in-service
// registers, and the BIOS's own work for a line (the tick count, the keyboard's scan code).
class BiosInterruptHardware {
 public:
  virtual void EndOfInterruptMaster() = 0;
  virtual void EndOfInterruptSlave() = 0;
  // Whether the line (0..15) is in service; a spurious request on input 7 leaves its bit clear.
  virtual bool InService(uint8_t line) = 0;
  // The BIOS's work for an interrupt on the line, before its end of interrupt and after it (with
  // the controllers free for the next one, interrupts still off).
  virtual void BeforeEndOfInterrupt(uint8_t /*line*/) {}
  virtual void AfterEndOfInterrupt(uint8_t /*line*/) {}

 protected:
  ~BiosInterruptHardware() = default;
};

class InterruptVectors {
 public:
  // The BIOS's own handlers live in its ROM segment, each at its own offset.
  static constexpr uint16_t kBiosSegment = 0xF000;
  static constexpr uint16_t kBiosHandlerBase = 0xE000;
  static constexpr uint16_t kBiosHandlerStride = 4;
  static constexpr uint8_t kMasterVectorBase = 0x08;
  static constexpr uint8_t kSlaveVectorBase = 0x70;
  static constexpr uint8_t kTimerLine = 0;
  static constexpr uint8_t kCascadeLine = 2;      // the master's input that the slave drives
  static constexpr uint8_t kSpuriousInput = 7;    // of either controller
  // A card on bus line 2 reaches the slave's input 1 (IRQ 9); the BIOS passes it on to 0x0A.
  static constexpr uint8_t kRedirectedLine = 9;
  static constexpr uint8_t kRedirectVector = 0x0A;
  // The controllers' masks as the BIOS leaves them. Master: timer, keyboard, cascade and input 6
  // open; 3, 4, 5 and 7 (where add-in cards sit) closed. Slave: IRQ 9 (served for cards on bus
  // line 2) and IRQ 12-14 open; IRQ 8, 10, 11 and 15 closed.
  static constexpr uint8_t kMasterBiosMask = 0xB8;
  static constexpr uint8_t kSlaveBiosMask = 0x8D;

  // Every vector holds the BIOS's own handler.
  InterruptVectors();

  static HandlerAddress BiosHandler(uint8_t vector);
  static uint8_t VectorOfLine(uint8_t line);
  // The line whose interrupts come through the vector; -1 when none does.
  static int LineOfVector(uint8_t vector);
  // The controller line a card's interrupt reaches from its bus line (2..15).
  static uint8_t LineOfBusLine(uint8_t busLine);

  const HandlerAddress& Get(uint8_t vector) const { return vectors_[vector]; }
  void Set(uint8_t vector, const HandlerAddress& handler) { vectors_[vector] = handler; }
  // The program put a handler of its own there.
  bool Hooked(uint8_t vector) const { return vectors_[vector].routine != nullptr; }

  // A hardware interrupt through the vector the controllers gave: the handler there runs. True when
  // that was one of the program's, directly or through the BIOS's redirect of IRQ 9.
  bool Interrupt(uint8_t vector, BiosInterruptHardware& hardware) const;

 private:
  bool RunProgramHandler(uint8_t vector) const;

  std::array<HandlerAddress, 256> vectors_;
};

}  // namespace korvalin::pc
