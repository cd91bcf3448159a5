/*
 * Declares two free functions, one taking no arguments and one taking a byte code.
 */
#pragma once

#include <cstdint>

namespace korvalin {

void DrainReceived();
void EchoTyped(uint8_t code);

}  // namespace korvalin
