// Draws the emulated colour text screen into the user's terminal by difference: only cells that
// changed since the last frame are written, each with explicit colours, glyphs as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvalin::host {

inline constexpr int kScreenColumns = 80;

// A PC colour 0..15 as an ANSI colour index 0..15 (red and blue trade places).
constexpr int AnsiColour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8); }

struct CursorView {
  int column = 0;  // 0-based
  int row = 0;
  bool visible = true;
};

class ScreenRenderer {
 public:
  // The user's terminal in cells; the next frame clears it and draws every cell.
  void SetTerminalSize(int rows, int columns);
  void Invalidate() { fullRedraw_ = true; }

  // Appends one frame for video memory cells (character, attribute; 80 a row; rows rows) to out.
  // A terminal smaller than the screen gets the top-left part that fits. Returns whether
  // anything was appended.
  bool Frame(std::span<const uint8_t> cells, int rows, CursorView cursor, std::string& out);

  int TerminalRows() const { return termRows_; }
  int TerminalColumns() const { return termColumns_; }

 private:
  void MoveTo(int row, int column, std::string& out);
  void Colours(uint8_t attribute, std::string& out);

  static constexpr uint32_t kUnknown = 0xFFFFFFFF;
  int termRows_ = 25;
  int termColumns_ = 80;
  int screenRows_ = 0;
  bool fullRedraw_ = true;
  std::vector<uint32_t> shown_;  // what the terminal shows, per screen cell: char | attr << 8
  int cursorRow_ = -1;           // the terminal's cursor (-1: not known)
  int cursorColumn_ = -1;
  int cursorShown_ = -1;  // -1 not known, 0 hidden, 1 shown
  int foreground_ = -1;   // the terminal's colours within a frame (-1: not known)
  int background_ = -1;
};

// The text of the screen's rows up to the last one that is not blank, each row without its
// trailing blanks and with a line end: what stays in the user's shell after the program ends.
std::string ScreenText(std::span<const uint8_t> cells, int rows);

}  // namespace korvalin::host
