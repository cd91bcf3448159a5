// Colour text video memory at B800:0000: (character, attribute) per cell, 160 bytes a row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvalin::pc {

class VideoMemory {
 public:
  static constexpr uint16_t kSegment = 0xB800;
  static constexpr std::size_t kSize = 32 * 1024;
  static constexpr int kColumns = 80;
  static constexpr int kBytesPerRow = 160;
  static constexpr uint8_t kBlankCharacter = 0x20;
  static constexpr uint8_t kBlankAttribute = 0x07;  // light grey on black
  static constexpr uint8_t kUnmapped = 0xFF;        // reads beyond the text memory

  VideoMemory();

  uint8_t Peek(uint16_t offset) const { return offset < kSize ? bytes_[offset] : kUnmapped; }
  void Poke(uint16_t offset, uint8_t value);
  // A block move within the text memory; bytes beyond it read as kUnmapped and are not written.
  void Move(uint16_t to, uint16_t from, uint16_t count);

  // Cells by 0-based row and column.
  uint8_t Character(int row, int column) const { return bytes_[CellOffset(row, column)]; }
  uint8_t Attribute(int row, int column) const { return bytes_[CellOffset(row, column) + 1]; }
  static std::size_t CellOffset(int row, int column) {
    return static_cast<std::size_t>(row * kBytesPerRow + column * 2);
  }

  // Rises with every byte that changes, so a renderer can skip unchanged frames.
  uint64_t Generation() const { return generation_; }
  const uint8_t* Data() const { return bytes_.data(); }

 private:
  std::array<uint8_t, kSize> bytes_;
  uint64_t generation_ = 0;
};

}  // namespace korvalin::pc
