#include "emulated/receive_pacer.h"

#include <algorithm>

namespace korvalin::pc {

ReceivePacer::Place ReceivePacer::OnWire(MachineTime since) const {
  if (!lineLanded_) return Place{since, since};
  const uint64_t c = characterNs_;
  Place place;
  place.backToBack = since == lastSince_ ? last_.backToBack + c : since;
  place.wire = std::max(last_.wire + (c - c / kFastFarSide), place.backToBack);
  return place;
}

MachineTime ReceivePacer::Scheduled(MachineTime wire) const {
  if (!anyLanded_) return wire;
  const uint64_t c = characterNs_;
  const uint64_t spacing = wire > last_.wire ? std::min(c, NsAfter(wire, last_.wire)) : c;
  return std::max(wire, schedule_ + spacing);
}

MachineTime ReceivePacer::Paced() const {
  return lastLanding_ + std::max<uint64_t>(characterNs_ / kCatchUpSpeedup, 1);
}

MachineTime ReceivePacer::Landing(MachineTime since) const {
  const MachineTime scheduled = Scheduled(OnWire(since).wire);
  return anyLanded_ ? std::max(scheduled, Paced()) : scheduled;
}

bool ReceivePacer::MayLand(MachineTime since, MachineTime at) const {
  if (anyLanded_ && Paced() > at) return false;
  return Scheduled(OnWire(since).wire) <= at;
}

void ReceivePacer::Landed(MachineTime since, MachineTime at) {
  const Place place = OnWire(since);
  const MachineTime scheduled = Scheduled(place.wire);
  anyLanded_ = true;
  lineLanded_ = true;
  lastLanding_ = at;
  schedule_ = std::max(scheduled, at - kCatchUpCharacters * characterNs_);
  lastSince_ = since;
  last_ = place;
}

void ReceivePacer::LoopedBack(MachineTime at) {
  anyLanded_ = true;
  schedule_ = at;
}

}  // namespace korvalin::pc
