#pragma once

#include <cstdint>

namespace korvalin {

using EchoRoutine = void (*)(uint8_t value);

// Under RTS/CTS flow control, the line for a byte that CTS kept from leaving.
inline constexpr const char* kNoCtsLine = "Hardware transmission failure #4: no CTS, byte not sent!";

void SendByte(uint8_t value, EchoRoutine echo);
void SendTestPattern();
void WaitLineStatus(uint8_t mask, uint8_t number);

}  // namespace korvalin
