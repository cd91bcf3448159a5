#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvalin {

void ReadHexField(std::string& text, uint8_t maxlen);
uint16_t AskBaseAddress(uint16_t defaultAddress);
uint8_t AskIrq(uint8_t defaultLine);

// The frame prompt (Alt+F), in the style of the address prompt: the line control value of the
// frame typed (only the characters that fit each position are taken), the current one after ENTER
// alone, nothing after ESC. Leaves the screen above the status line cleared, as the other
// prompts do.
std::optional<uint8_t> AskFrame(uint8_t current);

// The hex-bytes prompt (Alt+H): the text typed, up to kHexEntryLength printable characters over
// as many rows as it needs; empty after ENTER alone or ESC. The caller reads the bytes from it.
inline constexpr size_t kHexEntryLength = 191;  // 64 bytes, a blank between each two
std::string AskHexBytes();

}  // namespace korvalin
