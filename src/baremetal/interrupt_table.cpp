/*
 * Builds and loads the protected-mode interrupt descriptor table and sends each vector onward.
 * Install points every one of the 256 gates at its own boot.S stub, 16 bytes apart, and stores the
 * IRQ handler. It then loads the table with LIDT. The stubs save registers and call InterruptEntry
 * with the frame they built. InterruptEntry decides by vector number.
 */
#include "baremetal/interrupt_table.h"

#include "baremetal/panic.h"

extern "C" char interrupt_stubs[];  // boot.S: 256 stubs, kStubBytes apart

namespace korvalin::baremetal {

namespace {

constexpr uint32_t kStubBytes = 16;
constexpr uint16_t kCodeSelector = 0x08;
constexpr uint8_t kInterruptGate = 0x8E;  // present, ring 0, 32-bit interrupt gate (clears IF)
constexpr int kVectors = 256;

struct [[gnu::packed]] GateDescriptor {
  uint16_t offsetLow;
  uint16_t selector;
  uint8_t zero;
  uint8_t typeAttributes;
  uint16_t offsetHigh;
};

struct [[gnu::packed]] TablePointer {
  uint16_t limit;
  uint32_t base;
};

alignas(8) GateDescriptor g_table[kVectors];
InterruptTable::IrqHandler g_irqHandler = nullptr;

}  // namespace

void InterruptTable::Install(IrqHandler handler) {
  g_irqHandler = handler;
  const auto stubs = reinterpret_cast<uintptr_t>(interrupt_stubs);
  for (int vector = 0; vector < kVectors; ++vector) {
    // Stub addresses are taken as 32-bit, so each gate's offset is split into its low and high
    // halves below.
    const auto entry = static_cast<uint32_t>(stubs + static_cast<uint32_t>(vector) * kStubBytes);
    g_table[vector] = GateDescriptor{static_cast<uint16_t>(entry & 0xFFFF), kCodeSelector, 0, kInterruptGate,
                                     static_cast<uint16_t>(entry >> 16)};
  }
  // The limit is the table's size minus one: 256 gates of 8 bytes give 2047.
  const TablePointer pointer{static_cast<uint16_t>(sizeof g_table - 1), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_table))};
  asm volatile("lidt %0" : : "m"(pointer) : "memory");
}

}  // namespace korvalin::baremetal

using korvalin::baremetal::InterruptTable;

extern "C" void InterruptEntry(korvalin::baremetal::InterruptFrame* frame) {
  const uint32_t vector = frame->vector;
  if (vector < InterruptTable::kExceptions) {
    korvalin::baremetal::Panic("processor exception", vector, "at", frame->eip);
  }
  if (vector >= InterruptTable::kIrqBase && vector < uint32_t{InterruptTable::kIrqBase} + InterruptTable::kIrqLines) {
    korvalin::baremetal::g_irqHandler(static_cast<uint8_t>(vector - InterruptTable::kIrqBase));
    return;
  }
  // Vectors from 0x30 up have no meaning here.
  korvalin::baremetal::Panic("unexpected interrupt", vector);
}
