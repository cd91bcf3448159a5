// The one owner of machine time and of its relation to the host clock.
//
// Machine time moves only with what the program does: each bus cycle costs its time, and a program
// that waits for a device skips to the device's event. It does not follow the host clock while the
// program works, so host work costs no machine time and machine time costs no host work.
//
// The host clock only bounds it. Host time the machine never had (a late wake, the host's own work,
// a stopped process) is withheld: the machine's level is the host clock less what was withheld.
// The machine may run ahead of its level by a lead of at most kLeadLimitNs, where the host lets the
// clock catch up; it may fall behind by at most kLagLimitNs, which it makes up by skipping idle
// time, and lag beyond that is withheld. So a bound counted in bus cycles spans about as long on the
// clock as on the real machine, while a burst of bytes the host reads at once is taken at the line's
// rate without the host sleeping between them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "time/clock.h"
#include "time/machine_time.h"

namespace korvalin::pc {

class MachineClock {
 public:
  static constexpr uint64_t kLeadLimitNs = 8'000'000;
  static constexpr uint64_t kLagLimitNs = 50'000'000;

  explicit MachineClock(Clock& host) : host_(host), now_{host.Now().ns}, lastHost_{now_.ns} {}

  MachineTime Now() const { return now_; }
  // A bus cycle or other work of the program.
  void Spend(uint64_t ns) { now_.ns += ns; }
  // The program waits: time moves on to t at once. It never goes back.
  void SkipTo(MachineTime t) { now_ = std::max(now_, t); }

  HostTime ReadHost() {
    lastHost_ = host_.Now();
    return lastHost_;
  }
  // A busy program behind the last reading by more than kLagLimitNs: the rest is withheld, so
  // that the machine never has more than that to make up.
  void WithholdLagBeyondLimit() {
    const MachineTime level = LevelAt(lastHost_);
    if (level.ns > now_.ns + kLagLimitNs) withheldNs_ += level.ns - now_.ns - kLagLimitNs;
  }
  HostTime LastHostReading() const { return lastHost_; }

  // The machine time that a host clock reading stands for, and the host time at which the clock
  // stands for machine time t.
  MachineTime LevelAt(HostTime h) const { return MachineTime{h.ns > withheldNs_ ? h.ns - withheldNs_ : 0}; }
  HostTime HostTimeOf(MachineTime t) const { return HostTime{t.ns + withheldNs_}; }

  // The machine time at which something the host has at reading h is there for the machine: at
  // once when the machine is ahead of that reading, else at the reading's level.
  MachineTime ArrivalAt(HostTime h) const { return std::max(now_, LevelAt(h)); }

  // How far the machine is ahead of, or behind, the last host reading.
  uint64_t LeadNs() const { return NsAfter(now_, LevelAt(lastHost_)); }
  uint64_t LagNs() const { return NsAfter(LevelAt(lastHost_), now_); }
  bool LeadUsedUp() const { return LeadNs() > kLeadLimitNs; }
  // Whether machine time t is within the lead of the last host reading.
  bool WithinLead(MachineTime t) const { return t.ns <= LevelAt(lastHost_).ns + kLeadLimitNs; }

 private:
  Clock& host_;
  MachineTime now_;
  HostTime lastHost_;
  uint64_t withheldNs_ = 0;
};

}  // namespace korvalin::pc
