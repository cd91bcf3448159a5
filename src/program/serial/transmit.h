#pragma once

#include <cstdint>

namespace korvalin {

using EchoRoutine = void (*)(uint8_t value);

void SendByte(uint8_t value, EchoRoutine echo);
void SendTestPattern();
void WaitLineStatus(uint8_t mask, uint8_t number);

}  // namespace korvalin
