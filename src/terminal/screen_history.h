// The screen's past: every row that scrolls off the top of the screen, kept with its colours, for
// the user to look back over while the program runs and to leave in the terminal's own
// scrollback when Korvalin ends.
//
// Rows are seen leaving from outside the program, through the machine's ScreenWriteWatch: a block
// move that carries rows up onto the screen's top row (the terminal window scrolling; it always
// starts there) overwrites that row, which is kept just before. Nothing the program draws is
// changed or held up.
//
// The program clears the whole screen as it ends, before its last words. What the screen showed
// just before a whole-screen clear (every cell blanked in one run of writes, from the first cell
// to the last) is kept as well, so that the window's last contents outlive the exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/screen_view.h"

namespace korvalin::host {

inline constexpr size_t kRowBytes = 160;  // 80 cells of character and attribute

// At most capacity rows of kRowBytes, oldest first; a row added to a full ring pushes the oldest
// out. Memory is taken as rows come, in blocks of kBlockRows, so a short session costs little.
class RowRing {
 public:
  static constexpr size_t kBlockRows = 200;  // 32,000 bytes a block

  // The list of blocks never grows past its first size: a reader in an interrupt handler (the
  // bare-metal console) never meets it moved.
  explicit RowRing(size_t capacity) : capacity_(capacity) { blocks_.resize((capacity + kBlockRows - 1) / kBlockRows); }

  void Add(std::span<const uint8_t> row);  // kRowBytes bytes (fewer: the rest blank)
  size_t Capacity() const { return capacity_; }
  size_t Count() const { return count_; }
  // Rows ever added: the oldest row held is the (Added() - Count())th.
  uint64_t Added() const { return added_; }
  // index 0 is the oldest row held.
  std::span<const uint8_t> Row(size_t index) const;

 private:
  uint8_t* Slot(size_t slot) const;

  size_t capacity_;
  size_t first_ = 0;  // the slot of the oldest row
  size_t count_ = 0;
  uint64_t added_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

class ScreenHistory final : public ScreenWriteWatch {
 public:
  static constexpr size_t kDefaultRows = 10'000;

  ScreenHistory(const ScreenView& screen, size_t capacity) : screen_(screen), rows_(capacity) {}

  void BeforePoke(uint16_t offset, uint8_t value) override;
  void BeforeMove(uint16_t to, uint16_t from, uint16_t count) override;

  const RowRing& Rows() const { return rows_; }
  // The whole screen as it was just before it was last blanked whole (empty: it never was).
  std::span<const uint8_t> BeforeClear() const { return beforeClear_; }

 private:
  const ScreenView& screen_;
  RowRing rows_;
  // A clear under way: the screen as it was at its first write, and the offset its next write
  // must have (0: none under way).
  std::vector<uint8_t> clearing_;
  size_t clearNext_ = 0;
  std::vector<uint8_t> beforeClear_;
};

// What the shell is left with when Korvalin ends, in colour, each row ending in lineEnd: the rows
// kept, then the screen's rows above its status line (cells, rows rows) up to the last that is not
// blank. When the program ended and cleared the screen doing so, those rows are the ones from
// before the clear, and the rows the program then left (its last words) follow them.
std::string HistoryText(const ScreenHistory& history, std::span<const uint8_t> cells, int rows,
                        bool programEnded, std::string_view lineEnd);

}  // namespace korvalin::host
