#include "emulated/cpu.h"

namespace korvalin::pc {

void Cpu::PushFlags() {
  if (flagStack_.size() < kFlagStackLimit) flagStack_.push_back(interruptFlag_);
}

void Cpu::PopFlags() {
  if (flagStack_.empty()) return;
  interruptFlag_ = flagStack_.back();
  flagStack_.pop_back();
}

void Cpu::EnterHandler() {
  flagBeforeHandler_ = interruptFlag_;
  interruptFlag_ = false;
  handlerRunning_ = true;
}

void Cpu::ReturnFromHandler() {
  interruptFlag_ = flagBeforeHandler_;
  handlerRunning_ = false;
}

}  // namespace korvalin::pc
