#include "program/timing/delay.h"

#include "platform/machine_access.h"

namespace korvalin {

namespace {

constexpr uint16_t kTimerCommand = 0x43;
constexpr uint16_t kTimerChannel0 = 0x40;
constexpr uint8_t kLatchChannel0 = 0x00;
constexpr int32_t kTicksSquareWave = 2386;  // the counter steps by two per input clock
constexpr int32_t kTicksRateMode = 1193;    // the counter steps by one
constexpr int kCalibrationReads = 100;

int32_t g_ticksPerMs = kTicksSquareWave;

// A moment for the timer between the latch and each data read.
void ShortPause() {}

}  // namespace

uint16_t ReadTimer() {
  MachineAccess& machine = Machine();
  machine.SaveInterruptState();
  machine.DisableInterrupts();
  machine.PortOut(kTimerCommand, kLatchChannel0);
  ShortPause();
  uint8_t low = machine.PortIn(kTimerChannel0);
  ShortPause();
  uint8_t high = machine.PortIn(kTimerChannel0);
  machine.RestoreInterruptState();
  // The counter runs down; its complement rises with time.
  return static_cast<uint16_t>(~((high << 8) | low));
}

void CalibrateDelay() {
  // In square-wave mode every count is even, so every reading is odd.
  for (int i = 0; i < kCalibrationReads; ++i) {
    if ((ReadTimer() & 1) == 0) {
      g_ticksPerMs = kTicksRateMode;
      return;
    }
  }
}

void DelayMs(uint16_t ms) {
  TimerWait wait = StartTimerWait(ms);
  while (!TimerWaitOver(wait)) {
  }
}

TimerWait StartTimerWait(uint16_t ms) {
  TimerWait wait;
  wait.prev = ReadTimer();
  wait.target = wait.prev + static_cast<uint32_t>(ms) * static_cast<uint32_t>(g_ticksPerMs);
  return wait;
}

bool TimerWaitOver(TimerWait& wait) {
  const uint32_t now = ReadTimer();
  if (now >= wait.target) return true;
  if (now < wait.prev && wait.target >= 65536) wait.target -= 65536;  // the counter wrapped: one cycle closer
  wait.prev = now;
  return false;
}

int32_t TicksPerMs() { return g_ticksPerMs; }

void ResetDelay() { g_ticksPerMs = kTicksSquareWave; }

}  // namespace korvalin
