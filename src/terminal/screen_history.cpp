#include "terminal/screen_history.h"

#include <algorithm>
#include <cstring>

#include "terminal/cp437.h"
#include "terminal/screen_renderer.h"

namespace korvalin::host {

namespace {

constexpr uint8_t kBlankCell[2] = {' ', 0x07};
constexpr uint8_t kPlainAttribute = 0x07;  // light grey on black: the terminal's own colours

bool BlankCharacter(uint8_t code) { return code == 0x00 || code == 0x20 || code == 0xFF; }

// One row's cells up to its last character that is not blank, with the colours set wherever
// they change (the PC's light grey on black as the terminal's own), and lineEnd.
void AppendRow(std::span<const uint8_t> row, std::string_view lineEnd, std::string& out) {
  size_t length = row.size() / 2;
  while (length > 0 && BlankCharacter(row[(length - 1) * 2])) --length;
  int shown = kPlainAttribute;
  for (size_t cell = 0; cell < length; ++cell) {
    const uint8_t code = row[cell * 2];
    const uint8_t attribute = row[cell * 2 + 1] & 0x7F;  // the blink bit is not shown
    if (attribute != shown) {
      shown = attribute;
      if (attribute == kPlainAttribute) {
        out += "\x1b[0m";
      } else {
        const int fg = AnsiColour(attribute & 0x0F);
        const int bg = AnsiColour(attribute >> 4);
        out += "\x1b[0;" + std::to_string(fg < 8 ? 30 + fg : 90 + fg - 8) + ";" + std::to_string(40 + bg) + "m";
      }
    }
    out += BlankCharacter(code) ? std::string_view(" ") : Cp437Utf8(code);
  }
  if (shown != kPlainAttribute) out += "\x1b[0m";
  out += lineEnd;
}

// The rows first .. up to the last of them that is not blank.
void AppendRows(std::span<const uint8_t> cells, int rows, std::string_view lineEnd, std::string& out) {
  rows = std::clamp(rows, 0, static_cast<int>(cells.size() / kRowBytes));
  int used = 0;
  for (int row = 0; row < rows; ++row) {
    const uint8_t* line = cells.data() + static_cast<size_t>(row) * kRowBytes;
    for (size_t cell = 0; cell < kRowBytes / 2; ++cell) {
      if (!BlankCharacter(line[cell * 2])) {
        used = row + 1;
        break;
      }
    }
  }
  for (int row = 0; row < used; ++row) AppendRow(cells.subspan(static_cast<size_t>(row) * kRowBytes, kRowBytes), lineEnd, out);
}

}  // namespace

uint8_t* RowRing::Slot(size_t slot) const {
  return blocks_[slot / kBlockRows].get() + (slot % kBlockRows) * kRowBytes;
}

void RowRing::Add(std::span<const uint8_t> row) {
  if (capacity_ == 0) return;
  // The row is in place before the count takes it in: a reader between the two never meets a
  // row not written yet.
  const size_t slot = count_ < capacity_ ? (first_ + count_) % capacity_ : first_;
  const size_t block = slot / kBlockRows;
  if (!blocks_[block]) {
    const size_t rowsInBlock = std::min(kBlockRows, capacity_ - block * kBlockRows);
    blocks_[block].reset(new uint8_t[rowsInBlock * kRowBytes]);
  }
  uint8_t* target = Slot(slot);
  const size_t size = std::min(row.size(), kRowBytes);
  std::memcpy(target, row.data(), size);
  for (size_t i = size; i < kRowBytes; ++i) target[i] = kBlankCell[i % 2];
  if (count_ < capacity_) {
    ++count_;
  } else {
    first_ = (first_ + 1) % capacity_;
  }
  ++added_;
}

std::span<const uint8_t> RowRing::Row(size_t index) const {
  if (index >= count_) return {};
  return std::span<const uint8_t>(Slot((first_ + index) % capacity_), kRowBytes);
}

void ScreenHistory::BeforeMove(uint16_t to, uint16_t from, uint16_t count) {
  clearNext_ = 0;
  // Rows carried up onto the top row overwrite the rows from there down to where they come from.
  if (to != 0 || from <= to || from % kRowBytes != 0) return;
  const std::span<const uint8_t> cells = screen_.ScreenCells();
  const size_t leaving = std::min<size_t>(from, count) / kRowBytes;
  for (size_t row = 0; row < leaving && (row + 1) * kRowBytes <= cells.size(); ++row) {
    rows_.Add(cells.subspan(row * kRowBytes, kRowBytes));
  }
}

void ScreenHistory::BeforePoke(uint16_t offset, uint8_t value) {
  if (offset == 0 && BlankCharacter(value)) {
    // Perhaps the first write of a clear: what the screen shows now is what it would wipe out.
    const std::span<const uint8_t> cells = screen_.ScreenCells();
    clearing_.assign(cells.begin(), cells.end());
    clearNext_ = 1;
    return;
  }
  if (clearNext_ == 0) return;  // the common case: no clear under way
  if (offset != clearNext_ || (offset % 2 == 0 && !BlankCharacter(value))) {
    clearNext_ = 0;
    return;
  }
  if (++clearNext_ == screen_.ScreenCells().size()) {
    // The last cell: every cell was blanked, in order.
    clearNext_ = 0;
    beforeClear_.swap(clearing_);
  }
}

std::string HistoryText(const ScreenHistory& history, std::span<const uint8_t> cells, int rows,
                        bool programEnded, std::string_view lineEnd) {
  std::string out;
  const RowRing& kept = history.Rows();
  for (size_t i = 0; i < kept.Count(); ++i) AppendRow(kept.Row(i), lineEnd, out);
  const std::span<const uint8_t> before = history.BeforeClear();
  const bool cleared = programEnded && !before.empty();
  AppendRows(cleared ? before : cells, rows - 1, lineEnd, out);  // not the status line
  if (cleared) AppendRows(cells, rows, lineEnd, out);
  return out;
}

}  // namespace korvalin::host
