/*
 * Keeps the text video bytes, starting blank, and counts each visible change in a generation
 * number.
 */
#include "pc/video_memory.h"

namespace korvalin::pc {

VideoMemory::VideoMemory() {
  for (std::size_t i = 0; i < kSize; i += 2) {
    bytes_[i] = kBlankCharacter;
    bytes_[i + 1] = kBlankAttribute;
  }
}

void VideoMemory::Poke(uint16_t offset, uint8_t value) {
  // Offsets past the end and writes of the byte already held change nothing, so the generation
  // moves only on a real change.
  if (offset >= kSize || bytes_[offset] == value) return;
  bytes_[offset] = value;
  ++generation_;
}

}  // namespace korvalin::pc
