// Every frame the UART sends: 5 to 8 data bits, parity N (none), E (even), O (odd), M (mark: the
// parity bit always 1) or S (space: always 0), and 1 or 2 stop bits, where 2 with 5 data bits
// give the 1.5 stop bits of the UART. Each frame has a three-character name ("8E1") and the line
// control register value that selects it; the command line, the frame prompt and the status
// line all go through this one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin {

inline constexpr size_t kFrameTextLength = 3;

// Whether an upper-case character may stand at a position (0..2) of a frame's name.
bool FrameCharacterFits(size_t position, char character);

// The line control register value of a frame named in upper case ("7E1" gives 0x1A), or nothing
// for a text that names no frame. The break and divisor-latch bits are clear.
std::optional<uint8_t> FrameLineControl(std::string_view text);

// The name of the frame that a line control register value selects; its break and divisor-latch
// bits do not count, and with parity off the even and stick bits do not either.
std::string FrameText(uint8_t lineControl);

}  // namespace korvalin
