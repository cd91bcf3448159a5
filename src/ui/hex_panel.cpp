/*
 * Layout, byte and reset calls do nothing; panel X and Y read 1.
 */
#include "ui/hex_panel.h"

namespace korvalin {

void EnterDebugLayout() {}
void LeaveDebugLayout() {}
void ShowHexByte(uint8_t) {}
void ResetHexPanel() {}
uint8_t HexPanelX() { return 1; }
uint8_t HexPanelY() { return 1; }

}  // namespace korvalin
