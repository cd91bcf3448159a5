#pragma once

#include <cstdint>

namespace korvalin {

void SetLine(uint16_t rate, uint8_t format);
// LineControl and FormatText for format code 0x1A (7E1) or 0x03 (8N1); any other code, 0xFF
// among them, leaves both as they are.
void UseFormat(uint8_t format);
// LineControl and FormatText for any frame, given as its line control register value (see
// frames.h); the break and divisor-latch bits are dropped. The UART is not touched.
void UseFrame(uint8_t lineControl);
// A break: the transmitter holds the line at space for ms milliseconds, then the frame in use
// comes back. Nothing else of the line changes.
void HoldBreak(uint16_t ms);
uint8_t IdleMcr();
uint8_t TxMcr();
void WriteModemControl(uint8_t value);
void ApplyOutBits();

}  // namespace korvalin
