/*
 * Declares the debug layout's split screen and its panel of hex bytes.
 */
#pragma once

#include <cstdint>

namespace korvalin {

void EnterDebugLayout();
void LeaveDebugLayout();
void ShowHexByte(uint8_t byte);
void ResetHexPanel();
uint8_t HexPanelX();
uint8_t HexPanelY();

}  // namespace korvalin
