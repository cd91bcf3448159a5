/*
 * Each helper returns a fixed result without reading its input: empty strings or zero, while
 * UpperStr hands its text back unchanged.
 */
#include "setup/hex_text.h"

namespace korvalin {

std::string HexStr(uint32_t, uint8_t) { return {}; }
std::string Hex3(uint16_t) { return {}; }
int32_t ParseNumber(std::string_view) { return 0; }
uint16_t HexToWord(std::string_view) { return 0; }
std::string RightStr(std::string_view, uint8_t) { return {}; }
std::string UpperStr(std::string_view text) { return std::string(text); }

}  // namespace korvalin
