#pragma once

#include <cstdint>

namespace korvalin {

void DrawStatusLine();
uint8_t ZoneAtColumn(uint8_t column);

}  // namespace korvalin
