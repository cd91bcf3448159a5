/*
 * Declares the hex and decimal text helpers: fixed-width hex digits, number parsing that gives 0
 * on refusal, and two string helpers.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin {

std::string HexStr(uint32_t value, uint8_t digits);
std::string Hex3(uint16_t value);
int32_t ParseNumber(std::string_view text);
uint16_t HexToWord(std::string_view text);
std::string RightStr(std::string_view text, uint8_t n);
std::string UpperStr(std::string_view text);

}  // namespace korvalin
