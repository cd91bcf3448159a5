// The machine's link to whatever hosts it: the user's terminal in the real program, a script in
// tests. The machine calls Pump at platform-call boundaries to gather input and draw.
#pragma once

#include <cstdint>

namespace korvalin::pc {

class HostLink {
 public:
  virtual ~HostLink() = default;
  // Hand the machine what the host has for it (keys, pointer, line bytes) and draw a frame when one
  // is due. When waitUntilNs is above nowNs the host may wait up to that machine time for input,
  // returning early as soon as something arrives.
  virtual void Pump(uint64_t nowNs, uint64_t waitUntilNs) = 0;
  // The machine's time has run ahead of the host clock (a program busy on port cycles): return
  // once the clock reads hostNs. A host on a virtual clock may return at once.
  virtual void WaitForClock(uint64_t hostNs) { (void)hostNs; }
  // The program ended: restore what the host changed and end the process (tests: throw).
  [[noreturn]] virtual void Terminate(int exitCode) = 0;
  virtual void Bell() = 0;
};

}  // namespace korvalin::pc
