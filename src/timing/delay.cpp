/*
 * Timer and tick rate read zero; calibrate, delay and reset return immediately.
 */
#include "timing/delay.h"

namespace korvalin {

uint16_t ReadTimer() { return 0; }
void CalibrateDelay() {}
void DelayMs(uint16_t ms) { (void)ms; }
int32_t TicksPerMs() { return 0; }
void ResetDelay() {}

}  // namespace korvalin
