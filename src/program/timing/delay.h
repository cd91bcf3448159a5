#pragma once

#include <cstdint>

namespace korvalin {

uint16_t ReadTimer();
void CalibrateDelay();
void DelayMs(uint16_t ms);

// A wait of some milliseconds measured as DelayMs measures it, for a loop that watches something
// else meanwhile: StartTimerWait takes the first reading, and each TimerWaitOver takes one more
// and says whether the time has run out.
struct TimerWait {
  uint32_t prev = 0;
  uint32_t target = 0;
};
TimerWait StartTimerWait(uint16_t ms);
bool TimerWaitOver(TimerWait& wait);
int32_t TicksPerMs();
void ResetDelay();

}  // namespace korvalin
