// The processor instructions the bare-metal PC needs: port I/O, the interrupt flag, HLT.
#pragma once

#include <cstdint>

namespace korvalin::baremetal::x86 {

constexpr uint32_t kInterruptFlag = 1u << 9;  // IF in EFLAGS

inline uint8_t In8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void Out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

inline uint32_t Flags() {
  uint32_t flags;
  asm volatile("pushfl; popl %0" : "=r"(flags) : : "memory");
  return flags;
}

inline void Cli() { asm volatile("cli" : : : "memory"); }
inline void Sti() { asm volatile("sti" : : : "memory"); }
inline bool InterruptsEnabled() { return (Flags() & kInterruptFlag) != 0; }

// Enables interrupts and waits for one: STI holds them off for one more instruction, so an
// interrupt that is already pending wakes the HLT instead of slipping in before it.
inline void EnableAndHalt() { asm volatile("sti; hlt" : : : "memory"); }

[[noreturn]] inline void HaltForever() {
  for (;;) asm volatile("cli; hlt" : : : "memory");
}

// Holds interrupts off for its lifetime and puts the flag back as it found it.
class InterruptsOff {
 public:
  InterruptsOff() : wereOn_(InterruptsEnabled()) { Cli(); }
  ~InterruptsOff() {
    if (wereOn_) Sti();
  }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool wereOn_;
};

}  // namespace korvalin::baremetal::x86
