#include "emulated/speaker.h"

namespace korvalin::pc {

void Speaker::ToneOn(uint16_t hz) {
  hz_ = hz;
  if (on_) return;  // still sounding: a new frequency, not a new tone
  on_ = true;
  host_.Bell();
}

}  // namespace korvalin::pc
