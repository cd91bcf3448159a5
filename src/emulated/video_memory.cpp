/*
 * Holds the text screen's bytes, starting with every cell blank, and raises the generation only
 * when a write or move actually alters a byte.
 */
#include "emulated/video_memory.h"

#include <cstring>

namespace korvalin::pc {

VideoMemory::VideoMemory() {
  for (std::size_t i = 0; i < kSize; i += 2) {
    bytes_[i] = kBlankCharacter;
    bytes_[i + 1] = kBlankAttribute;
  }
}

void VideoMemory::Poke(uint16_t offset, uint8_t value) {
  if (offset >= kSize || bytes_[offset] == value) return;
  bytes_[offset] = value;
  ++generation_;
}

void VideoMemory::Move(uint16_t to, uint16_t from, uint16_t count) {
  if (std::size_t{to} + count <= kSize && std::size_t{from} + count <= kSize) {
    // A move that leaves every byte as it was does not count as a change.
    if (std::memcmp(&bytes_[to], &bytes_[from], count) != 0) {
      std::memmove(&bytes_[to], &bytes_[from], count);
      ++generation_;
    }
    return;
  }
  // Past the end, copy byte by byte in the direction that keeps overlapping ranges intact; Poke
  // drops writes beyond kSize, and Peek supplies kUnmapped there.
  if (to <= from) {
    for (uint16_t i = 0; i < count; ++i) Poke(static_cast<uint16_t>(to + i), Peek(static_cast<uint16_t>(from + i)));
  } else {
    for (uint16_t i = count; i-- > 0;) Poke(static_cast<uint16_t>(to + i), Peek(static_cast<uint16_t>(from + i)));
  }
}

}  // namespace korvalin::pc
