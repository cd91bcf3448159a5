#include "baremetal/user_console.h"

#include "baremetal/x86.h"
#include "terminal/screen_renderer.h"

namespace korvalin::baremetal {

uint8_t ProcessorPorts::In(uint16_t port) { return x86::In8(port); }
void ProcessorPorts::Out(uint16_t port, uint8_t value) { x86::Out8(port, value); }

UserConsole::UserConsole(PcHardware& machine, ConsolePort& port, bool mouse)
    : machine_(machine), console_(port, *this, mouse), mouse_(mouse) {}

bool UserConsole::Open(bool uartAnswers) {
  if (!uartAnswers) return false;
  open_ = true;
  machine_.Mouse().SetInstalled(mouse_);
  x86::InterruptsOff off;
  console_.Start(machine_.NowNs());
  lastServiceTick_ = machine_.Ticks();
  return true;
}

void UserConsole::Run(uint64_t nowNs, bool frame) {
  console_.Poll(nowNs);
  const uint32_t generation = machine_.ScreenGeneration();
  if (frame && (generation != drawnGeneration_ || nowNs >= nextIdleFrameNs_)) {
    const host::CursorView cursor{machine_.CursorColumn(), machine_.CursorRow(), true};
    if (console_.Frame(machine_.ScreenCells(), cursor, nowNs)) drawnGeneration_ = generation;
    nextIdleFrameNs_ = nowNs + kIdleFrameNs;
  }
}

void UserConsole::Service() {
  if (!open_ || busy_) return;
  const uint64_t nowNs = machine_.NowNs();
  lastServiceTick_ = machine_.Ticks();
  // The program's main loop asks for keys without pause: the console's share of it is kept small.
  if (nowNs < nextServiceNs_) return;
  nextServiceNs_ = nowNs + kServiceIntervalNs;
  busy_ = true;
  Run(nowNs, true);
  busy_ = false;
}

void UserConsole::TimerTick() {
  // The program has not asked for keys for a while (it waits on something else): keys are
  // read and the screen drawn from here meanwhile.
  if (!open_ || busy_ || machine_.Ticks() - lastServiceTick_ < kTicksBeforeTimerService) return;
  busy_ = true;
  Run(machine_.TickNs(), true);
  busy_ = false;
}

void UserConsole::Bell() {
  if (!open_) return;
  x86::InterruptsOff off;
  console_.Bell();
}

void UserConsole::Finish() {
  if (!open_) return;
  busy_ = true;
  {
    x86::InterruptsOff off;
    console_.Stop(machine_.ScreenCells());
  }
  // The clock runs on IRQ 0: the drain waits with interrupts on, bounded in rounds as well in
  // case they are off.
  const uint64_t endNs = machine_.NowNs() + kDrainNs;
  for (uint32_t round = 0; console_.OutputPending() && round < kMostDrainRounds; ++round) {
    const uint64_t nowNs = machine_.NowNs();
    if (nowNs >= endNs) break;
    console_.Flush(nowNs);
  }
}

}  // namespace korvalin::baremetal
