/*
 * Mouse driver calls, plus DetectMouse, run once at start-up, and HandleMouse, run on each
 * main-loop pass.
 */
#pragma once

#include <cstdint>

namespace korvalin {

void DetectMouse();
void HandleMouse();

bool MouseReset();
void MouseHide();
bool MouseLeftDown();
bool MouseRightDown();
uint16_t MouseX();
void MouseSetPosition(uint16_t x, uint16_t y);
void MouseSetLimits(uint16_t xmin, uint16_t ymin, uint16_t xmax, uint16_t ymax);

}  // namespace korvalin
