/*
 * Converts between a frame's three-character name and its line control value through one table of
 * parity letters. FrameLineControl checks each character with FrameCharacterFits, then combines
 * the word-length code, the stop bit and the parity bits. FrameText works in reverse and looks up
 * the parity letter only when parity is enabled.
 */
#include "program/serial/frames.h"

#include "program/serial/uart_registers.h"

namespace korvalin {

namespace {

struct ParityCode {
  char letter;
  uint8_t bits;  // the register's parity enable, even and stick bits
};

// Mark is stick parity with the even bit clear (the bit always 1), space with it set.
constexpr ParityCode kParities[] = {{'N', 0x00}, {'O', 0x08}, {'E', 0x18}, {'M', 0x28}, {'S', 0x38}};

const ParityCode* ParityOfLetter(char letter) {
  for (const ParityCode& parity : kParities) {
    if (parity.letter == letter) return &parity;
  }
  return nullptr;
}

}  // namespace

bool FrameCharacterFits(size_t position, char character) {
  switch (position) {
    case 0: return character >= '5' && character <= '8';
    case 1: return ParityOfLetter(character) != nullptr;
    case 2: return character == '1' || character == '2';
    default: return false;
  }
}

std::optional<uint8_t> FrameLineControl(std::string_view text) {
  if (text.size() != kFrameTextLength) return std::nullopt;
  for (size_t position = 0; position < kFrameTextLength; ++position) {
    if (!FrameCharacterFits(position, text[position])) return std::nullopt;
  }
  // For example, "7E1" gives '7' - '5' = 2, no stop bit and E's 0x18, so the result is 0x1A.
  const auto wordLength = static_cast<uint8_t>(text[0] - '5');
  const uint8_t stop = text[2] == '2' ? uart::kLcrTwoStop : 0;
  // The loop has already matched text[1] against the table, so the lookup here finds an entry.
  return static_cast<uint8_t>(wordLength | stop | ParityOfLetter(text[1])->bits);
}

std::string FrameText(uint8_t lineControl) {
  char parity = 'N';
  if ((lineControl & uart::kLcrParityEnable) != 0) {
    for (const ParityCode& code : kParities) {
      if (code.bits == (lineControl & uart::kLcrParityBits)) parity = code.letter;
    }
  }
  // The digit is '5' plus the word-length bits, so 0x03 gives '8'.
  return {static_cast<char>('5' + (lineControl & uart::kLcrWordLength)), parity,
          (lineControl & uart::kLcrTwoStop) != 0 ? '2' : '1'};
}

}  // namespace korvalin
