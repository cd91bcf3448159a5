// Code page 437, the PC's character set, against Unicode: the glyph of every character code as
// the user's terminal shows it, and the way back for characters the user types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin::host {

// The Unicode code point shown for a character code. Code 0 shows as a blank; codes 0x01-0x1F
// and 0x7F are glyphs, never control codes.
char32_t Cp437ToUnicode(uint8_t code);

// The UTF-8 bytes of that code point (1 to 3 bytes, no terminating zero).
std::string_view Cp437Utf8(uint8_t code);

// The character code for a code point, or -1 when code page 437 has none. Plain ASCII maps to
// itself; the blank of code 0 is not reached this way.
int UnicodeToCp437(char32_t codePoint);

// UTF-8 text (a file name, a message) as character codes to draw: each character with no code,
// each control character and each byte that is no UTF-8 becomes '?'.
std::string Utf8ToCp437(std::string_view text);
// Character codes typed by the user back as UTF-8 text.
std::string Cp437ToUtf8(std::string_view codes);

}  // namespace korvalin::host
