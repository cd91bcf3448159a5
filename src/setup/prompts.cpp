/*
 * ReadHexField does nothing, and both prompts return the default they are given without asking.
 */
#include "setup/prompts.h"

namespace korvalin {

void ReadHexField(std::string&, uint8_t) {}
uint16_t AskBaseAddress(uint16_t defaultAddress) { return defaultAddress; }
uint8_t AskIrq(uint8_t defaultLine) { return defaultLine; }

}  // namespace korvalin
