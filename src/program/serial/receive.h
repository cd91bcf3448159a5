#pragma once

#include <cstdint>

namespace korvalin {

void ReceiveIsr();
void PollReceive();
void InstallIrq(uint8_t line);
void RemoveIrq();
void ChangeIrq(uint8_t line);
void ResetReceive();  // private data back to its start values
uint8_t ArmedIrqLine();

}  // namespace korvalin
