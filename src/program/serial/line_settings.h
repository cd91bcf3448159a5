#pragma once

#include <cstdint>

namespace korvalin {

void SetLine(uint16_t rate, uint8_t format);
// LineControl and FormatText for format code 0x1A (7E1) or 0x03 (8N1); any other code, 0xFF
// among them, leaves both as they are.
void UseFormat(uint8_t format);
uint8_t IdleMcr();
uint8_t TxMcr();
void WriteModemControl(uint8_t value);
void ApplyOutBits();

}  // namespace korvalin
