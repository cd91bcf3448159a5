/*
 * Turns the emulated 80-column text screen into terminal output by difference. Frame compares each
 * visible cell, packed as character | attribute << 8, with shown_, the record of what the terminal
 * displays, and writes only the cells that differ. MoveTo and Colours track the terminal's cursor
 * and colours, so each write adds only the sequences it needs. A size change, a new row count or
 * Invalidate sets fullRedraw_, which clears the terminal and makes every cell draw again.
 * ScreenText separately builds plain text of the screen.
 */
#include "host/screen_renderer.h"

#include <algorithm>
#include <charconv>

#include "host/cp437.h"

namespace korvalin::host {

namespace {

// Twelve characters hold any int, sign included. to_chars writes no terminator, so the text is
// appended up to result.ptr.
void AppendNumber(std::string& out, int value) {
  char digits[12];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

bool Blank(uint8_t code) { return code == 0x00 || code == 0x20 || code == 0xFF; }

}  // namespace

void ScreenRenderer::SetTerminalSize(int rows, int columns) {
  termRows_ = std::max(rows, 0);
  termColumns_ = std::max(columns, 0);
  fullRedraw_ = true;
}

// On the same row, moving right from a known column, it uses cursor-forward and omits the count
// for one step: column 3 to 7 appends ESC[4C. Anything else, including an unknown cursor (-1),
// gets an absolute 1-based position, so row 0, column 0 appends ESC[1;1H.
void ScreenRenderer::MoveTo(int row, int column, std::string& out) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  if (row == cursorRow_ && column > cursorColumn_ && cursorColumn_ >= 0) {
    out += "\x1b[";
    if (column - cursorColumn_ > 1) AppendNumber(out, column - cursorColumn_);
    out += 'C';
  } else {
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, column + 1);
    out += 'H';
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

// Only the parts that changed are sent. For example, attribute 0x1E gives PC foreground 14, which
// is ANSI 11 and code 93, and background 1, which is ANSI 4 and code 44, producing ESC[93;44m.
void ScreenRenderer::Colours(uint8_t attribute, std::string& out) {
  // Bits 0-3 foreground, 4-6 background; the blink bit is not shown.
  int fg = AnsiColour(attribute & 0x0F);
  int bg = AnsiColour((attribute >> 4) & 0x07);
  bool setFg = fg != foreground_;
  bool setBg = bg != background_;
  if (!setFg && !setBg) return;
  out += "\x1b[";
  if (setFg) AppendNumber(out, fg < 8 ? 30 + fg : 90 + fg - 8);
  if (setFg && setBg) out += ';';
  if (setBg) AppendNumber(out, 40 + bg);
  out += 'm';
  foreground_ = fg;
  background_ = bg;
}

bool ScreenRenderer::Frame(std::span<const uint8_t> cells, int rows, CursorView cursor, std::string& out) {
  const size_t start = out.size();
  // Rows are clamped to what the buffer holds: 4000 bytes allow at most 25 rows.
  rows = std::clamp(rows, 0, static_cast<int>(cells.size() / (kScreenColumns * 2)));
  if (rows != screenRows_) {
    screenRows_ = rows;
    fullRedraw_ = true;
  }
  if (fullRedraw_) {
    fullRedraw_ = false;
    // kUnknown never equals a real cell, since a cell uses only 16 bits, so every cell draws.
    shown_.assign(static_cast<size_t>(rows) * kScreenColumns, kUnknown);
    out += "\x1b[0m\x1b[2J";
    cursorRow_ = cursorColumn_ = -1;
  }
  // Forces the first drawn cell of every frame to set both colours explicitly.
  foreground_ = background_ = -1;

  // Screen cells beyond the terminal's size are neither drawn nor recorded in shown_.
  const int visibleRows = std::min(rows, termRows_);
  const int visibleColumns = std::min(kScreenColumns, termColumns_);
  bool drawing = false;
  for (int row = 0; row < visibleRows; ++row) {
    for (int column = 0; column < visibleColumns; ++column) {
      const size_t index = static_cast<size_t>(row) * kScreenColumns + column;
      const uint8_t code = cells[index * 2];
      const uint8_t attribute = cells[index * 2 + 1];
      const uint32_t cell = code | static_cast<uint32_t>(attribute) << 8;
      if (shown_[index] == cell) continue;
      if (!drawing) {
        drawing = true;
        if (cursorShown_ != 0) out += "\x1b[?25l";  // no cursor jumping about while drawing
        cursorShown_ = 0;
      }
      MoveTo(row, column, out);
      Colours(attribute, out);
      out += Cp437Utf8(code);
      shown_[index] = cell;
      // The terminal moves its cursor one cell right after printing a glyph.
      ++cursorColumn_;
      // At or past the last column the terminal's cursor position is uncertain, so it is marked
      // unknown and the next move is absolute.
      if (cursorColumn_ >= termColumns_) cursorRow_ = cursorColumn_ = -1;  // at the edge: re-place
    }
  }

  // A cursor outside the visible part is hidden rather than placed.
  const bool showCursor = cursor.visible && cursor.row >= 0 && cursor.row < visibleRows &&
                          cursor.column >= 0 && cursor.column < visibleColumns;
  if (showCursor) {
    MoveTo(cursor.row, cursor.column, out);
    if (cursorShown_ != 1) out += "\x1b[?25h";
    cursorShown_ = 1;
  } else if (cursorShown_ != 0) {
    out += "\x1b[?25l";
    cursorShown_ = 0;
  }
  // True if anything was appended, the clear on a full redraw included.
  return out.size() != start;
}

// Trailing blank cells of each row are trimmed and inner blanks become spaces. Trailing blank rows
// are dropped, while blank rows before the last non-blank one stay as empty lines: rows "AB",
// blank, "C", blank give "AB\n\nC\n".
std::string ScreenText(std::span<const uint8_t> cells, int rows) {
  rows = std::clamp(rows, 0, static_cast<int>(cells.size() / (kScreenColumns * 2)));
  std::vector<std::string> lines;
  size_t used = 0;
  for (int row = 0; row < rows; ++row) {
    const uint8_t* line = cells.data() + static_cast<size_t>(row) * kScreenColumns * 2;
    int length = kScreenColumns;
    while (length > 0 && Blank(line[(length - 1) * 2])) --length;
    std::string text;
    for (int column = 0; column < length; ++column) {
      text += Blank(line[column * 2]) ? std::string_view(" ") : Cp437Utf8(line[column * 2]);
    }
    lines.push_back(std::move(text));
    // used counts the lines up to and including the last non-blank one.
    if (length > 0) used = lines.size();
  }
  std::string out;
  for (size_t i = 0; i < used; ++i) {
    out += lines[i];
    out += '\n';
  }
  return out;
}

}  // namespace korvalin::host
