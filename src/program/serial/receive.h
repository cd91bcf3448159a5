#pragma once

#include <cstdint>

namespace korvalin {

void ReceiveIsr();
void PollReceive();
void InstallIrq(uint8_t line);
void RemoveIrq();
void ChangeIrq(uint8_t line);
// DrainReceived has just emptied RxBuffer, with interrupts held off: under flow control RTS comes
// back on if the buffer had filled.
void NoteReceiveBufferEmptied();
// One read of the receiver buffer register; the byte it held is lost.
void DiscardReceivedByte();
// After a change of the line or of the interrupt line: twice a 50 ms wait and a read of the
// receiver buffer register, whose byte is dropped.
void SettleReceiver();
void ResetReceive();  // private data back to its start values
uint8_t ArmedIrqLine();

}  // namespace korvalin
