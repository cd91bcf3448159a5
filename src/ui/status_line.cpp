/*
 * Drawing does nothing, and every column maps to zone 0.
 */
#include "ui/status_line.h"

namespace korvalin {

void DrawStatusLine() {}
uint8_t ZoneAtColumn(uint8_t) { return 0; }

}  // namespace korvalin
