/*
 * Turns the hex-bytes prompt's text into bytes in one pass: each digit opens a byte as its high
 * nibble or completes it as the low one, a blank is taken only between whole bytes, and the first
 * fault returns a fresh result with just the fault and a 1-based column.
 */
#include "program/setup/hex_bytes.h"

namespace korvalin {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

HexBytes Refused(HexBytesFault fault, size_t index) {
  HexBytes result;
  result.fault = fault;
  result.column = index + 1;
  return result;
}

}  // namespace

HexBytes ParseHexBytes(std::string_view text) {
  HexBytes result;
  size_t groupStart = 0;
  bool highDigitHeld = false;  // the first digit of a byte is read, the second not yet
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      if (highDigitHeld) return Refused(HexBytesFault::kOddDigits, groupStart);
      continue;
    }
    const int value = DigitValue(text[i]);
    if (value < 0) return Refused(HexBytesFault::kNotHex, i);
    // groupStart marks the current group's first digit, where an odd group is reported: "41 424"
    // fails at column 4.
    if (i == 0 || text[i - 1] == ' ') groupStart = i;
    if (!highDigitHeld) {
      if (result.count == kMaxHexBytes) return Refused(HexBytesFault::kTooMany, i);
      result.bytes[result.count] = static_cast<uint8_t>(value << 4);
      highDigitHeld = true;
    } else {
      result.bytes[result.count++] |= static_cast<uint8_t>(value);
      highDigitHeld = false;
    }
  }
  if (highDigitHeld) return Refused(HexBytesFault::kOddDigits, groupStart);
  return result;
}

}  // namespace korvalin
