#pragma once

#include <cstdint>

namespace korvalin {

void SetLine(uint16_t rate, uint8_t format);
uint8_t IdleMcr();
uint8_t TxMcr();
void ApplyOutBits();

}  // namespace korvalin
