#include "baremetal/user_console.h"

#include "baremetal/x86.h"

namespace korvalin::baremetal {

uint8_t ProcessorPorts::In(uint16_t port) { return x86::In8(port); }
void ProcessorPorts::Out(uint16_t port, uint8_t value) { x86::Out8(port, value); }

UserConsole::UserConsole(PcHardware& machine, ConsolePort& port, bool mouse)
    : machine_(machine), console_(port, machine, *this, mouse), mouse_(mouse) {}

bool UserConsole::Open(bool uartAnswers) {
  if (!uartAnswers) return false;
  open_ = true;
  machine_.Mouse().SetInstalled(mouse_);
  x86::InterruptsOff off;
  console_.Start(machine_.Now());
  lastServiceTick_ = machine_.Ticks();
  return true;
}

void UserConsole::Run(pc::HostTime now) {
  console_.Poll(now);
  console_.Frame(now);
}

void UserConsole::Service() {
  if (!open_ || busy_) return;
  const pc::HostTime now = machine_.Now();
  lastServiceTick_ = machine_.Ticks();
  // The program's main loop asks for keys without pause: the console's share of it is kept small.
  if (now < nextService_) return;
  nextService_ = now + kServiceIntervalNs;
  busy_ = true;
  Run(now);
  busy_ = false;
}

void UserConsole::TimerTick() {
  // The program has not asked for keys for a while (it waits on something else): keys are
  // read and the screen drawn from here meanwhile.
  if (!open_ || busy_ || machine_.Ticks() - lastServiceTick_ < kTicksBeforeTimerService) return;
  busy_ = true;
  Run(machine_.TickTime());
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
  pc::HostTime end = machine_.Now() + kDrainNs;
  size_t left = console_.QueuedBytes();
  for (uint32_t round = 0; console_.OutputPending() && round < kMostDrainRounds; ++round) {
    const pc::HostTime now = machine_.Now();
    if (now >= end) break;
    console_.Flush(now);
    if (console_.QueuedBytes() < left) {  // the terminal takes it: wait on
      left = console_.QueuedBytes();
      end = now + kDrainNs;
      round = 0;
    }
  }
}

}  // namespace korvalin::baremetal
