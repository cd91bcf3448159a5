// The processor as far as the program can see it: the interrupt flag, the flags saved by PUSHF,
// the interrupt vector table and whether a hardware interrupt handler is running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bios/interrupt_vectors.h"
#include "platform/machine_access.h"

namespace korvalin::pc {

class Cpu {
 public:
  // Depth of the PUSHF stack kept; deeper pushes are dropped (a real stack would have overflowed).
  static constexpr std::size_t kFlagStackLimit = 4096;

  bool InterruptFlag() const { return interruptFlag_; }
  void ClearInterruptFlag() { interruptFlag_ = false; }  // CLI
  void SetInterruptFlag() { interruptFlag_ = true; }     // STI
  void PushFlags();  // PUSHF
  void PopFlags();   // POPF; with nothing pushed the flag stays as it is
  std::size_t FlagStackDepth() const { return flagStack_.size(); }

  const HandlerAddress& Vector(uint8_t vector) const { return vectors_.Get(vector); }
  void SetVector(uint8_t vector, const HandlerAddress& handler) { vectors_.Set(vector, handler); }
  const InterruptVectors& Vectors() const { return vectors_; }

  // Entry of a hardware interrupt (flags saved, flag cleared) and its IRET (flags restored).
  bool HandlerRunning() const { return handlerRunning_; }
  void EnterHandler();
  void ReturnFromHandler();

 private:
  bool interruptFlag_ = true;
  bool handlerRunning_ = false;
  bool flagBeforeHandler_ = true;
  std::vector<bool> flagStack_;
  InterruptVectors vectors_;
};

}  // namespace korvalin::pc
