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
// The modem-control values: DTR as DtrOn, the OUT bits as Out1On and Out2On, and RTS as the RTS
// mode holds it while no byte is being sent (IdleMcr) and while one is (TxMcr). Per byte: off
// and on; on and off: the same in both; flow control: on in both while RxBuffer has room.
uint8_t IdleMcr();
uint8_t TxMcr();
// Write IdleMcr() or TxMcr() to the modem-control register. Under flow control the receive handler
// writes the register too, when RxBuffer fills; the value is then formed and written with
// interrupts held off, so that neither write undoes the other.
void WriteIdleMcr();
void WriteTxMcr();
// Read the modem-control register and write it back with only the OUT bits (ApplyOutBits), only
// DTR (ApplyDtr) or only RTS (ApplyRts, as IdleMcr has it) changed to what the settings say.
void ApplyOutBits();
void ApplyDtr();
void ApplyRts();

}  // namespace korvalin
