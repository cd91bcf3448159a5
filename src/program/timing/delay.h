#pragma once

#include <cstdint>

namespace korvalin {

uint16_t ReadTimer();
void CalibrateDelay();
void DelayMs(uint16_t ms);
int32_t TicksPerMs();
void ResetDelay();

}  // namespace korvalin
