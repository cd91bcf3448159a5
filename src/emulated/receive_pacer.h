// When bytes from the line land in the card's receiver: the one place that paces them.
//
// The line stamps each byte with when it was there; bytes that share a stamp came together, back
// to back on the wire, the first of them complete at the stamp. A host device's read is such a
// group: its bytes were on the wire one after the other, the last of them by the read. From the
// stamps the pacer keeps the line's own schedule:
// - bytes follow one character apart, or as stamped where the line has them closer (a far side
//   whose clock runs a little fast, or one that wrote late and then all at once), but never closer
//   than a far side a sixteenth of a character fast would send them, so a late group is made up;
// - a byte behind the schedule (the receiver was full, or a host read brought it late) lands at the
//   catch-up pace, a fraction of a character after the one before: a program reading in a loop
//   still finds the receiver empty now and then and goes back to its other work, and once the
//   schedule is met again the lateness is not carried into every later byte;
// - the schedule never trails a landing by more than kCatchUpCharacters.
#pragma once

#include <cstdint>

#include "time/machine_time.h"

namespace korvalin::pc {

class ReceivePacer {
 public:
  static constexpr uint64_t kCatchUpCharacters = 1024;
  static constexpr uint64_t kCatchUpSpeedup = 8;
  static constexpr uint64_t kFastFarSide = 16;

  // One character at the card's rate and frame as they are now.
  void SetCharacterNs(uint64_t characterNs) { characterNs_ = characterNs; }

  // The earliest a byte stamped `since` lands, after the bytes that landed so far.
  MachineTime Landing(MachineTime since) const;
  // Whether that is `at` or before (the catch-up pace, looked at first, mostly tells at once).
  bool MayLand(MachineTime since, MachineTime at) const;
  // A byte from the line stamped `since` landed at `at`.
  void Landed(MachineTime since, MachineTime at);
  // A byte the UART looped back to itself landed at `at`: the schedule goes on from there.
  void LoopedBack(MachineTime at);

 private:
  struct Place {
    MachineTime wire;      // where the byte ends on the wire
    MachineTime backToBack;  // where it would end one character after the one before in its group
  };
  Place OnWire(MachineTime since) const;
  MachineTime Scheduled(MachineTime wire) const;
  // A fraction of a character after the latest landing (valid once a byte landed).
  MachineTime Paced() const;

  uint64_t characterNs_ = 0;
  bool anyLanded_ = false;   // a byte landed, from the line or looped back
  bool lineLanded_ = false;  // a byte from the line landed
  MachineTime schedule_;     // end of the previous character on the line's own schedule
  MachineTime lastLanding_;  // of the latest byte from the line
  MachineTime lastSince_;    // its stamp
  Place last_;               // and its place on the wire
};

}  // namespace korvalin::pc
