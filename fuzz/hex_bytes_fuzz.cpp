// The Alt+H entry parser on any text, against a model written apart from it: the text cut at
// blanks into words, each word checked whole, the bytes counted at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "program/setup/hex_bytes.h"

namespace {

using korvalin::HexBytesFault;

struct Model {
  HexBytesFault fault = HexBytesFault::kNone;
  size_t column = 0;
  std::vector<uint8_t> bytes;
};

uint8_t Nibble(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

Model ModelParse(std::string_view text) {
  Model m;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    const std::string_view word = text.substr(start, i - start);
    // The digit that would start the 65th byte, counted in this word.
    const size_t full = 2 * (korvalin::kMaxHexBytes - m.bytes.size());
    const size_t stray = std::min(word.find_first_not_of("0123456789abcdefABCDEF"), word.size());
    // Left to right: whichever comes first, the 65th byte or a character that is no digit.
    if (full < stray) return {HexBytesFault::kTooMany, start + full + 1, {}};
    if (stray < word.size()) return {HexBytesFault::kNotHex, start + stray + 1, {}};
    if (word.size() % 2 != 0) return {HexBytesFault::kOddDigits, start + 1, {}};
    for (size_t k = 0; k < word.size(); k += 2) {
      m.bytes.push_back(static_cast<uint8_t>(Nibble(word[k]) << 4 | Nibble(word[k + 1])));
    }
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const korvalin::HexBytes parsed = korvalin::ParseHexBytes(text);
  const Model m = ModelParse(text);
  if (parsed.fault != m.fault || parsed.column != m.column) std::abort();
  if (parsed.count != m.bytes.size() || parsed.count > korvalin::kMaxHexBytes) std::abort();
  for (size_t i = 0; i < parsed.count; ++i) {
    if (parsed.bytes[i] != m.bytes[i]) std::abort();
  }
  if (parsed.fault != HexBytesFault::kNone && (parsed.column == 0 || parsed.column > size)) std::abort();
  return 0;
}
