// The last resort of the bare-metal PC: a message on the top row of the screen, then a halt.
#pragma once

#include <cstdint>

namespace korvalin::baremetal {

// Shows "korvalin: " + message (and the values in hex when given) and halts with interrupts off.
[[noreturn]] void Panic(const char* message);
[[noreturn]] void Panic(const char* message, uint32_t value);
[[noreturn]] void Panic(const char* message, uint32_t value, const char* second, uint32_t secondValue);

}  // namespace korvalin::baremetal
