// What the user's terminal is shown of a machine: its colour text screen as video memory holds it
// (character, attribute; 80 cells a row), the cursor, and a count that moves on with every write
// to either, so that one look at the count says whether anything may have changed.
#pragma once

#include <cstdint>
#include <span>

#include "terminal/screen_renderer.h"

namespace korvalin::host {

class ScreenView {
 public:
  // ScreenRows() rows of kScreenColumns cells, two bytes each.
  virtual std::span<const uint8_t> ScreenCells() const = 0;
  virtual int ScreenRows() const = 0;
  virtual CursorView ScreenCursor() const = 0;
  // Rises with every write to the cells or the cursor (equal counts: nothing was written).
  virtual uint64_t ScreenGeneration() const = 0;

 protected:
  ~ScreenView() = default;
};

// Told by a machine of each write to its text memory just before it lands, so that what is about
// to be overwritten can still be read from the ScreenView: a byte stored at offset, or a block
// move (to and from as offsets, count bytes). It only looks: what the program writes is never
// changed or held up.
class ScreenWriteWatch {
 public:
  virtual void BeforePoke(uint16_t offset, uint8_t value) = 0;
  virtual void BeforeMove(uint16_t to, uint16_t from, uint16_t count) = 0;

 protected:
  ~ScreenWriteWatch() = default;
};

}  // namespace korvalin::host
