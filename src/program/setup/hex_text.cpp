/*
 * Converts between numbers and text. HexStr and Hex3 write a value's low nibbles as a fixed count
 * of kHexDigits characters; ParseNumber reads an optionally signed decimal, or hex after '$',
 * giving 0 for any text it refuses, and HexToWord reads bare hex through it.
 */
#include "program/setup/hex_text.h"

#include "program/core/state.h"

namespace korvalin {

std::string HexStr(uint32_t value, uint8_t digits) {
  // Digits past 8 are dropped, and a count too small keeps only the low nibbles: HexStr(0x3F8, 2)
  // writes the digits of 0xF8.
  if (digits > 8) digits = 8;
  std::string text(digits, '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kHexDigits[value & 0x0F];
    value >>= 4;
  }
  return text;
}

std::string Hex3(uint16_t value) {
  return {kHexDigits[(value >> 8) & 0x0F], kHexDigits[(value >> 4) & 0x0F], kHexDigits[value & 0x0F]};
}

namespace {

int DigitValue(char ch, bool hex) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (hex && ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (hex && ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

int32_t ParseNumber(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  bool hex = false;
  if (pos < text.size() && text[pos] == '$') {
    hex = true;
    ++pos;
  }
  // Nothing after the sign or '$' gives 0, like any refused text, trailing blanks included.
  if (pos >= text.size()) return 0;

  // Accumulate with a ceiling just above every valid magnitude, so long texts cannot overflow.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  const uint64_t base = hex ? 16 : 10;
  uint64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    int digit = DigitValue(text[pos], hex);
    if (digit < 0) return 0;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
    if (magnitude > limit) return 0;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negated in unsigned arithmetic: "-2147483648" reaches magnitude 0x80000000, which stays
  // 0x80000000 and becomes the lowest int32_t.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

uint16_t HexToWord(std::string_view text) {
  std::string withDollar = "$";
  withDollar += text;
  // Only the low 16 bits: "3F8" is read as "$3F8", giving 0x3F8; empty text gives 0.
  return static_cast<uint16_t>(static_cast<uint32_t>(ParseNumber(withDollar)) & 0xFFFF);
}

std::string RightStr(std::string_view text, uint8_t n) {
  if (text.size() < n) return {};
  return std::string(text.substr(text.size() - n));
}

std::string UpperStr(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace korvalin
