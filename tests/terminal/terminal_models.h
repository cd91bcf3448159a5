// Two models of the user's terminal for the renderer's tests, both fed the renderer's bytes:
// a strict one written here, and libvterm, a complete terminal emulator; the check that a model
// shows a screen as the renderer's view has it; and a sink that records what a session hands on.
#pragma once

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "terminal/console_sink.h"
#include "terminal/cp437.h"
#include "terminal/key_decoder.h"
#include "terminal/screen_renderer.h"

namespace korvalin::host {

// A small terminal that understands exactly what the renderer may send and fails the test on
// anything else (a stray control code, a write outside the screen). Rows that a scroll brings in
// are filled with a poison cell, so a frame that counts on the terminal's fill colour shows up.
class MiniTerminal {
 public:
  struct Cell {
    char32_t ch = U'?';
    int fg = -1;
    int bg = -1;
  };
  static constexpr Cell kPoison{U'\u2593', -3, -3};

  MiniTerminal(int rows, int columns)
      : rows_(rows), columns_(columns), cells_(static_cast<size_t>(rows) * columns), bottom_(rows - 1) {}

  void Feed(const std::string& bytes) {
    written_.clear();
    size_t i = 0;
    while (i < bytes.size()) {
      uint8_t b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1B) {
        i = Escape(bytes, i + 1);
        last_ = 0;
      } else if (b == '\r') {
        column_ = 0;
        last_ = 0;
        ++i;
      } else if (b == '\n') {
        LineFeed();
        last_ = 0;
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        ADD_FAILURE() << "control code " << int(b) << " at byte " << i;
        ++i;
      } else {
        char32_t cp = 0;
        int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        cp = length == 1 ? b : b & (0x7F >> length);
        for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
        i += static_cast<size_t>(length);
        Put(cp);
        last_ = cp;
      }
    }
  }

  const Cell& At(int row, int column) const { return cells_[row * columns_ + column]; }
  const std::vector<std::pair<int, int>>& Written() const { return written_; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  bool CursorVisible() const { return cursorVisible_; }
  int Clears() const { return clears_; }
  int Scrolls() const { return scrolls_; }

 private:
  size_t Escape(const std::string& bytes, size_t i) {
    if (i >= bytes.size() || bytes[i] != '[') {
      ADD_FAILURE() << "unexpected escape at byte " << i;
      return i;
    }
    ++i;
    bool priv = i < bytes.size() && bytes[i] == '?';
    if (priv) ++i;
    std::vector<int> params{0};
    bool any = false;
    while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) {
      if (bytes[i] == ';') {
        params.push_back(0);
      } else {
        params.back() = params.back() * 10 + (bytes[i] - '0');
        any = true;
      }
      ++i;
    }
    if (i >= bytes.size()) {
      ADD_FAILURE() << "sequence cut off";
      return i;
    }
    char final = bytes[i++];
    const int count = any && params[0] > 0 ? params[0] : 1;
    if (priv && params == std::vector<int>{25} && (final == 'h' || final == 'l')) {
      cursorVisible_ = final == 'h';
    } else if (priv) {
      ADD_FAILURE() << "unexpected private mode";
    } else if (final == 'H') {
      row_ = std::max(params[0], 1) - 1;
      column_ = params.size() > 1 ? std::max(params[1], 1) - 1 : 0;
    } else if (final == 'C') {
      column_ += count;
    } else if (final == 'D') {
      column_ = std::max(column_ - count, 0);
    } else if (final == 'J' && params[0] == 2) {
      for (Cell& cell : cells_) cell = Cell{U' ', -2, -2};
      ++clears_;
    } else if (final == 'r') {
      top_ = any ? params[0] - 1 : 0;
      bottom_ = params.size() > 1 ? params[1] - 1 : rows_ - 1;
      if (any && (top_ < 0 || bottom_ >= rows_ || top_ >= bottom_)) ADD_FAILURE() << "bad scroll region";
      row_ = column_ = 0;
    } else if (final == 'b') {
      if (last_ == 0) ADD_FAILURE() << "REP without a character before it";
      for (int k = 0; k < count; ++k) Put(last_);
    } else if (final == 'm') {
      for (int p : params) {
        if (p == 0) fg_ = bg_ = -2;
        else if (p >= 30 && p <= 37) fg_ = p - 30;
        else if (p >= 90 && p <= 97) fg_ = p - 90 + 8;
        else if (p >= 40 && p <= 47) bg_ = p - 40;
        else if (p == 49) bg_ = -2;
        else ADD_FAILURE() << "unexpected SGR " << p;
      }
    } else {
      ADD_FAILURE() << "unexpected sequence ending in " << final;
    }
    return i;
  }

  void LineFeed() {
    if (row_ == bottom_) {
      for (int r = top_; r < bottom_; ++r)
        for (int c = 0; c < columns_; ++c) cells_[r * columns_ + c] = cells_[(r + 1) * columns_ + c];
      for (int c = 0; c < columns_; ++c) cells_[bottom_ * columns_ + c] = kPoison;
      ++scrolls_;
    } else if (row_ < rows_ - 1) {
      ++row_;
    }
  }

  void Put(char32_t cp) {
    if (row_ < 0 || row_ >= rows_ || column_ < 0 || column_ >= columns_) {
      ADD_FAILURE() << "write outside the terminal at " << row_ << "," << column_;
      return;
    }
    if (fg_ < 0 || bg_ < 0) ADD_FAILURE() << "cell written without explicit colours";
    cells_[row_ * columns_ + column_] = Cell{cp, fg_, bg_};
    written_.emplace_back(row_, column_);
    ++column_;
  }

  int rows_, columns_;
  std::vector<Cell> cells_;
  std::vector<std::pair<int, int>> written_;
  int row_ = 0, column_ = 0, fg_ = -1, bg_ = -1, clears_ = 0, scrolls_ = 0;
  int top_ = 0, bottom_;
  char32_t last_ = 0;
  bool cursorVisible_ = true;
};

// libvterm with line wrap off, as the host sets the user's terminal up. Colours are ANSI indexes
// 0..15, or -2 for the terminal's default.
class VtermModel {
 public:
  struct Cell {
    char32_t ch;
    int fg;
    int bg;
  };

  VtermModel(int rows, int columns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &VtermModel::SetTermProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
    Feed("\x1b[?7l");
  }
  ~VtermModel() { vterm_free(vt_); }
  VtermModel(const VtermModel&) = delete;
  VtermModel& operator=(const VtermModel&) = delete;

  void Resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // What the terminal has sent back so far (answers to queries), taken away.
  std::string TakeAnswers() {
    std::string answers(vterm_output_get_buffer_current(vt_), '\0');
    answers.resize(vterm_output_read(vt_, answers.data(), answers.size()));
    return answers;
  }

  Cell At(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return Cell{cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]), Colour(cell.fg, true),
                Colour(cell.bg, false)};
  }
  int CursorRow() const { return Cursor().row; }
  int CursorColumn() const { return Cursor().col; }
  bool CursorVisible() const { return cursorVisible_; }

 private:
  static int Colour(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -2;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -3;  // a colour the renderer never sends
  }
  VTermPos Cursor() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return position;
  }
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<VtermModel*>(user)->cursorVisible_ = value->boolean != 0;
    return 1;
  }

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursorVisible_ = true;
};

// Keys and pointer reports as a session handed them on, in order.
class RecordingSink final : public ConsoleSink {
 public:
  void EnqueueKey(uint16_t key) override { events.push_back(KeyEvent(key)); }
  void HostPointer(int column, int row, uint8_t buttons) override {
    events.push_back(PointerEvent(column, row, buttons));
  }
  std::vector<InputEvent> events;
};

// What terminal row r, column c must show, from video memory and the renderer's view.
struct ExpectedCell {
  bool inView;  // false: outside the screen's part of the terminal, which stays blank
  uint8_t code;
  uint8_t attribute;
};

inline ExpectedCell CellShown(std::span<const uint8_t> cells, int screenRows, const ScreenRenderer& renderer, int row,
                              int column) {
  const int viewRows = std::min(screenRows, renderer.TerminalRows());
  const int viewColumns = std::min(kScreenColumns, renderer.TerminalColumns());
  if (row >= viewRows || column >= viewColumns) return {false, 0, 0};
  if (row == 0 && !renderer.Note().empty()) {
    const auto& note = renderer.Note();
    return {true, static_cast<uint8_t>(column < static_cast<int>(note.size()) ? note[column] : ' '),
            ScreenRenderer::kNoteAttribute};
  }
  int screenRow = row;
  if (viewRows < screenRows) {
    // Under a note, the window starts on the row below it.
    const int top = !renderer.Note().empty() && viewRows >= 3 ? 1 : 0;
    screenRow = row == viewRows - 1 ? screenRows - 1 : renderer.FirstShownRow() + row - top;
  }
  const size_t index = (static_cast<size_t>(screenRow) * kScreenColumns + column) * 2;
  return {true, cells[index], cells[index + 1]};
}

// Whether a model shows the screen (cells, screenRows rows of 80) as the renderer's view has it:
// the note over the top row, and on a terminal with fewer rows the window and the status line;
// with checkOutside, the rest of the terminal blank.
template <typename Model>
testing::AssertionResult ShowsScreen(const Model& model, std::span<const uint8_t> cells, int screenRows,
                                     const ScreenRenderer& renderer, bool checkOutside) {
  for (int r = 0; r < renderer.TerminalRows(); ++r) {
    for (int c = 0; c < renderer.TerminalColumns(); ++c) {
      const ExpectedCell want = CellShown(cells, screenRows, renderer, r, c);
      const auto cell = model.At(r, c);
      if (!want.inView) {
        if (checkOutside && (cell.ch != U' ' || cell.bg != -2)) {
          return testing::AssertionFailure() << "outside the screen at " << r << "," << c << " bg " << cell.bg;
        }
        continue;
      }
      const char32_t glyph = want.code == 0 ? U' ' : Cp437ToUnicode(want.code);
      const int fg = AnsiColour(want.attribute & 0x0F);
      const int bg = AnsiColour((want.attribute >> 4) & 7);
      if (cell.ch != glyph || cell.fg != fg || cell.bg != bg) {
        return testing::AssertionFailure() << "cell " << r << "," << c << ": shows U+" << std::hex
                                           << static_cast<uint32_t>(cell.ch) << std::dec << " " << cell.fg << "/"
                                           << cell.bg << ", screen has U+" << std::hex
                                           << static_cast<uint32_t>(glyph) << std::dec << " " << fg << "/" << bg;
      }
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace korvalin::host
