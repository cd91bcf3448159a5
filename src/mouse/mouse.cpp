/*
 * Every mouse call here does nothing: queries report no reset, no button down and position zero,
 * and setters ignore their arguments.
 */
#include "mouse/mouse.h"

namespace korvalin {

void DetectMouse() {}
void HandleMouse() {}
bool MouseReset() { return false; }
void MouseHide() {}
bool MouseLeftDown() { return false; }
bool MouseRightDown() { return false; }
uint16_t MouseX() { return 0; }
void MouseSetPosition(uint16_t x, uint16_t y) { (void)x; (void)y; }
void MouseSetLimits(uint16_t xmin, uint16_t ymin, uint16_t xmax, uint16_t ymax) {
  (void)xmin; (void)ymin; (void)xmax; (void)ymax;
}

}  // namespace korvalin
