#include "serial/receive.h"

namespace korvalin {

void ReceiveIsr() {}
void PollReceive() {}
void InstallIrq(uint8_t line) { (void)line; }
void RemoveIrq() {}
void ChangeIrq(uint8_t line) { (void)line; }
void ResetReceive() {}
uint8_t ArmedIrqLine() { return 0; }

}  // namespace korvalin
