// The machine's link to whatever hosts it: the user's terminal in the real program, a script in
// tests. The machine calls it, now and then while the program works and whenever the program
// waits, to gather input and draw.
#pragma once

#include "time/machine_time.h"

namespace korvalin::pc {

class HostLink {
 public:
  virtual ~HostLink() = default;
  // Hand the machine what the host has for it (keys, pointer, line bytes) and draw a frame when one
  // is due. The program is idle: when until is later than the host clock, wait for input until the
  // clock reads until, returning as soon as something arrives.
  virtual void ServiceHost(HostTime until) = 0;
  // The machine has run its full lead ahead of the host clock (a program busy on bus cycles): let
  // the clock come level with until, serving input meanwhile. A host on a virtual clock moves it.
  virtual void WaitForClock(HostTime until) { ServiceHost(until); }
  // The program ended: restore what the host changed and end the process (tests: throw).
  [[noreturn]] virtual void Terminate(int exitCode) = 0;
  virtual void Bell() = 0;
};

}  // namespace korvalin::pc
