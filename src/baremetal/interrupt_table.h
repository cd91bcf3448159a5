// The protected-mode interrupt descriptor table: all 256 vectors lead to the entry stubs of
// boot.S. Processor exceptions (0..31) stop the machine with a message; the two interrupt
// controllers deliver at kIrqBase..kIrqBase+15, clear of the exceptions, and each is handed to the
// IRQ handler with its line number 0..15.
#pragma once

#include <cstdint>

namespace korvalin::baremetal {

// The stack as the entry stub leaves it: PUSHAL's registers, the vector, the error code (0 where
// the processor gives none), and what the processor pushed.
struct InterruptFrame {
  uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  uint32_t vector;
  uint32_t errorCode;
  uint32_t eip, cs, eflags;
};

class InterruptTable {
 public:
  static constexpr uint8_t kExceptions = 32;
  static constexpr uint8_t kIrqBase = 0x20;  // master at 0x20..0x27, slave at 0x28..0x2F
  static constexpr uint8_t kIrqLines = 16;

  // Called with interrupts off for each line's interrupt.
  using IrqHandler = void (*)(uint8_t line);

  // Loads the table. Interrupts stay as they are.
  static void Install(IrqHandler handler);
};

}  // namespace korvalin::baremetal

extern "C" void InterruptEntry(korvalin::baremetal::InterruptFrame* frame);
