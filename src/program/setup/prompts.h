#pragma once

#include <cstdint>
#include <string>

namespace korvalin {

void ReadHexField(std::string& text, uint8_t maxlen);
uint16_t AskBaseAddress(uint16_t defaultAddress);
uint8_t AskIrq(uint8_t defaultLine);

}  // namespace korvalin
