// When the next frame may go to the user's terminal: at most two frames in any two frame
// intervals. A stream of changes gets one frame an interval, while a lone change after a quiet
// moment (the echo of a typed key) is drawn at once, even just after a frame.
#pragma once

#include <algorithm>
#include <cstdint>

#include "time/machine_time.h"

namespace korvalin::host {

class FramePacer {
 public:
  static constexpr uint64_t kFrameIntervalNs = 16'000'000;  // at most about 60 frames a second

  // The earliest time the next frame may be drawn (the first two: at once).
  pc::HostTime NextFrame() const {
    if (drawn_ < 2) return pc::HostTime{};
    return std::min(last_ + kFrameIntervalNs, beforeLast_ + 2 * kFrameIntervalNs);
  }
  // When the frame after the last one is due while changes stream in: one interval on.
  pc::HostTime NextStreamFrame() const { return drawn_ == 0 ? pc::HostTime{} : last_ + kFrameIntervalNs; }
  void Drawn(pc::HostTime now) {
    beforeLast_ = last_;
    last_ = now;
    if (drawn_ < 2) ++drawn_;
  }

 private:
  pc::HostTime last_;
  pc::HostTime beforeLast_;  // the frame before the last
  int drawn_ = 0;            // frames drawn, up to two
};

}  // namespace korvalin::host
