// The PC speaker: a continuous tone on or off. The host cannot play the tone, so the start of
// each tone and every console beep ring the host's bell once.
#pragma once

#include <cstdint>

#include "emulated/host_link.h"

namespace korvalin::pc {

class Speaker {
 public:
  explicit Speaker(HostLink& host) : host_(host) {}

  void ToneOn(uint16_t hz);
  void ToneOff() { on_ = false; }
  void Beep() { host_.Bell(); }

  bool On() const { return on_; }
  uint16_t Frequency() const { return hz_; }

 private:
  HostLink& host_;
  bool on_ = false;
  uint16_t hz_ = 0;
};

}  // namespace korvalin::pc
