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

}  // namespace korvalin::host
