#pragma once

#include <cstdint>

namespace korvalin {

// The status line's zones, left to right, numbered 1..9 as they are drawn; kNone is every column
// outside them (the separators, the two leading columns, the closing bar and column 79).
enum class Zone : uint8_t {
  kNone = 0,
  kBaseAddress = 1,
  kInterruptLine = 2,
  kRate = 3,
  kFormat = 4,
  kOut1 = 5,
  kOut2 = 6,
  kHelp = 7,
  kClearScreen = 8,
  kExit = 9,
};

void DrawStatusLine();
// The zone drawn at a 0-based screen column.
Zone ZoneAtColumn(uint8_t column);

}  // namespace korvalin
