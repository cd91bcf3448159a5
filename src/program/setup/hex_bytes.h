// Bytes written in hex, as the Alt+H prompt takes them: "41 42 0d" or "41420d". Blanks may stand
// between the groups of digits; each group holds whole bytes, two digits each, in either case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvalin {

inline constexpr size_t kMaxHexBytes = 64;

enum class HexBytesFault : uint8_t {
  kNone,
  kNotHex,     // a character that is neither a hex digit nor a blank
  kOddDigits,  // a group of digits that ends half way through a byte
  kTooMany,    // more than kMaxHexBytes bytes
};

struct HexBytes {
  HexBytesFault fault = HexBytesFault::kNone;
  size_t column = 0;  // 1-based: the refused character, the odd group's first digit, the first byte too many
  std::array<uint8_t, kMaxHexBytes> bytes{};
  size_t count = 0;  // 0 when refused; an entry of blanks alone gives no bytes and no fault
};

HexBytes ParseHexBytes(std::string_view text);

}  // namespace korvalin
