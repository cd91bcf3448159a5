/*
 * Drives ScreenRenderer, which turns an 80-column text screen of code/attribute byte pairs into
 * terminal output. MiniTerminal checks that output by decoding UTF-8 and a few CSI sequences into
 * a cell grid, and fails the test on anything else. The tests cover exact glyph and colour bytes,
 * full first frames and changed-cells-only later frames, cursor placement and hiding, clipping to
 * small or empty terminals, and full redraws after a resize. They also cover ScreenText, the
 * plain-text dump of the screen.
 */
#include "host/screen_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cp437.h"

namespace korvalin::host {
namespace {

// A small terminal that understands exactly what the renderer may send and fails the test on
// anything else (a stray control code, a write outside the screen).
class MiniTerminal {
 public:
  // An unwritten cell keeps '?' with colours -1, and a clear sets blank with -2, so drawn, cleared
  // and never-touched cells can be told apart.
  struct Cell {
    char32_t ch = U'?';
    int fg = -1;
    int bg = -1;
  };

  MiniTerminal(int rows, int columns) : rows_(rows), columns_(columns), cells_(rows * columns) {}

  // Escape sequences go to Escape, other control bytes fail the test, and the rest is UTF-8 put at
  // the cursor. Written is emptied on each call, so it lists only the cells of the latest feed.
  void Feed(const std::string& bytes) {
    written_.clear();
    size_t i = 0;
    while (i < bytes.size()) {
      uint8_t b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1B) {
        i = Escape(bytes, i + 1);
      } else if (b < 0x20 || b == 0x7F) {
        ADD_FAILURE() << "control code " << int(b) << " at byte " << i;
        ++i;
      } else {
        char32_t cp = 0;
        // The lead byte gives the sequence length and the mask for its payload. For C3 A9 the
        // length is 2 and 0xC3 & (0x7F >> 2) is 3, then (3 << 6) | 0x29 gives U+00E9.
        int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        cp = length == 1 ? b : b & (0x7F >> length);
        for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
        i += static_cast<size_t>(length);
        Put(cp);
      }
    }
  }

  const Cell& At(int row, int column) const { return cells_[row * columns_ + column]; }
  const std::vector<std::pair<int, int>>& Written() const { return written_; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  bool CursorVisible() const { return cursorVisible_; }
  int Clears() const { return clears_; }

 private:
  // Only CSI sequences are accepted: an optional "?", digits separated by ";", then a final byte.
  size_t Escape(const std::string& bytes, size_t i) {
    if (i >= bytes.size() || bytes[i] != '[') {
      ADD_FAILURE() << "unexpected escape at byte " << i;
      return i;
    }
    ++i;
    bool priv = i < bytes.size() && bytes[i] == '?';
    if (priv) ++i;
    // params starts with one zero, so an empty list reads as 0 and "ESC[m" is a reset. any records
    // whether a digit appeared, so a bare "ESC[C" moves one column.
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
    // The only private mode allowed is cursor show/hide, ?25h and ?25l.
    if (priv && params == std::vector<int>{25} && (final == 'h' || final == 'l')) {
      cursorVisible_ = final == 'h';
    } else if (priv) {
      ADD_FAILURE() << "unexpected private mode";
    } else if (final == 'H') {
      // Positions are one-based, and a missing column means the first.
      row_ = params[0] - 1;
      column_ = params.size() > 1 ? params[1] - 1 : 0;
    } else if (final == 'C') {
      column_ += any ? params[0] : 1;
    } else if (final == 'J' && params[0] == 2) {
      for (Cell& cell : cells_) cell = Cell{U' ', -2, -2};
      ++clears_;
    } else if (final == 'm') {
      for (int p : params) {
        // 30-37 and 40-47 set the eight normal colours and 90-97 foregrounds 8-15; 0 resets both
        // to unset.
        if (p == 0) fg_ = bg_ = -1;
        else if (p >= 30 && p <= 37) fg_ = p - 30;
        else if (p >= 90 && p <= 97) fg_ = p - 90 + 8;
        else if (p >= 40 && p <= 47) bg_ = p - 40;
        else ADD_FAILURE() << "unexpected SGR " << p;
      }
    } else {
      ADD_FAILURE() << "unexpected sequence ending in " << final;
    }
    return i;
  }

  // An out-of-bounds write fails and stores nothing. Each cell needs both colours set since the
  // last reset, and the column advances without wrapping, so the renderer must position every row
  // itself.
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
  int row_ = 0, column_ = 0, fg_ = -1, bg_ = -1, clears_ = 0;
  bool cursorVisible_ = true;
};

// 80 columns of a code byte followed by an attribute byte, 160 bytes a row; every cell starts as a
// space with attribute 0x07.
struct Screen {
  explicit Screen(int rowCount) : rows(rowCount), cells(static_cast<size_t>(rowCount) * 160) {
    for (size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 0x07;
    }
  }
  void Set(int row, int column, uint8_t code, uint8_t attribute) {
    cells[(row * 80 + column) * 2] = code;
    cells[(row * 80 + column) * 2 + 1] = attribute;
  }
  int rows;
  std::vector<uint8_t> cells;
};

// CursorView is given as column, row, visible, as the cursor test shows: {5, 7} lands on row 7,
// column 5.
std::string Render(ScreenRenderer& renderer, const Screen& screen, CursorView cursor = {0, 0, true}) {
  std::string out;
  renderer.Frame(screen.cells, screen.rows, cursor, out);
  return out;
}

// Code 0 must show as a space and any other code as its CP437 glyph. The foreground uses all four
// low attribute bits but the background only bits 4-6, so bit 7 never shows.
void ExpectShows(const MiniTerminal& term, const Screen& screen, int rows, int columns) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      uint8_t code = screen.cells[(r * 80 + c) * 2];
      uint8_t attr = screen.cells[(r * 80 + c) * 2 + 1];
      const auto& cell = term.At(r, c);
      ASSERT_EQ(cell.ch, code == 0 ? U' ' : Cp437ToUnicode(code)) << r << "," << c;
      ASSERT_EQ(cell.fg, AnsiColour(attr & 0x0F)) << r << "," << c;
      ASSERT_EQ(cell.bg, AnsiColour((attr >> 4) & 7)) << r << "," << c;
    }
  }
}

TEST(Renderer, FirstFrameDrawsEveryCodeAsItsGlyphInItsColours) {
  Screen screen(25);
  // Cell i gets code i mod 256 and attribute i × 7 mod 256, covering every code and a wide spread
  // of colour pairs in one frame.
  for (int i = 0; i < 25 * 80; ++i) screen.Set(i / 80, i % 80, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7));
  ScreenRenderer renderer;
  renderer.SetTerminalSize(25, 80);
  MiniTerminal term(25, 80);
  std::string frame = Render(renderer, screen);
  term.Feed(frame);
  // Each of the 2000 cells is written exactly once.
  EXPECT_EQ(term.Written().size(), 2000u);
  ExpectShows(term, screen, 25, 80);
}

TEST(Renderer, GlyphBytes) {
  struct Case {
    uint8_t code;
    std::string utf8;
  };
  const Case cases[] = {{0x00, " "},           {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"},
                        {0x0D, "\u266A"},      {0x1B, "\u2190"}, {0x41, "A"},      {0x7F, "\u2302"},
                        {0x82, "\u00E9"},      {0xB0, "\u2591"}, {0xC9, "\u2554"}, {0xE1, "\u00DF"},
                        {0xFE, "\u25A0"},      {0xFF, "\u00A0"}};
  for (const Case& c : cases) {
    Screen screen(25);
    ScreenRenderer renderer;
    renderer.SetTerminalSize(25, 80);
    // The first frame draws the blank screen, so the next one carries only the single changed
    // cell.
    Render(renderer, screen);
    screen.Set(3, 5, c.code, 0x07);
    std::string frame = Render(renderer, screen);
    // The exact bytes: hide the cursor, move to row 4 column 6 (one-based for row 3, column 5),
    // set 0x07 as 37;40, the glyph, then return the cursor to 0,0 and show it.
    EXPECT_EQ(frame, "\x1b[?25l\x1b[4;6H\x1b[37;40m" + c.utf8 + "\x1b[1;1H\x1b[?25h") << int(c.code);
  }
}

TEST(Renderer, ColoursSwapRedAndBlueAndUseBrightCodesForLightColours) {
  struct Case {
    uint8_t attribute;
    const char* sgr;
  };
  // PC colour bit 0 is blue and bit 2 red, the reverse of ANSI, so the two are swapped. For 0x4C
  // the foreground is 12 (light red, 8 + 4), sent as 91, and the background is 4 (red), sent as
  // 41. Foreground bit 3 selects the 90-97 range.
  const Case cases[] = {
      {0x1E, "\x1b[93;44m"},  // yellow on blue
      {0x1F, "\x1b[97;44m"},  // white on blue
      {0x02, "\x1b[32;40m"},  // green on black
      {0x4C, "\x1b[91;41m"},  // light red on red
      {0x31, "\x1b[34;46m"},  // blue on cyan
      {0x68, "\x1b[90;43m"},  // dark grey on brown
      {0x9A, "\x1b[92;44m"},  // blink bit not shown
  };
  for (const Case& c : cases) {
    Screen screen(25);
    ScreenRenderer renderer;
    renderer.SetTerminalSize(25, 80);
    Render(renderer, screen);
    screen.Set(0, 1, 'x', c.attribute);
    EXPECT_NE(Render(renderer, screen).find(std::string(c.sgr) + "x"), std::string::npos) << int(c.attribute);
  }
}

TEST(Renderer, LaterFramesWriteOnlyChangedCells) {
  Screen screen(25);
  ScreenRenderer renderer;
  renderer.SetTerminalSize(25, 80);
  MiniTerminal term(25, 80);
  term.Feed(Render(renderer, screen));

  screen.Set(0, 0, 'a', 0x07);
  screen.Set(0, 3, 'b', 0x1E);
  screen.Set(0, 4, 'c', 0x1E);
  screen.Set(24, 79, 'z', 0x70);
  screen.Set(10, 10, ' ', 0x17);  // same character, new colours
  std::string frame = Render(renderer, screen);
  term.Feed(frame);
  // Changed cells come out in row order, including one that stayed a space but changed attribute,
  // and nothing else is written.
  EXPECT_EQ(term.Written(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 3}, {0, 4}, {10, 10}, {24, 79}}));
  // The one clear counted is the first frame's; later frames do not clear.
  EXPECT_EQ(term.Clears(), 1);
  ExpectShows(term, screen, 25, 80);

  std::string nothing;
  // With no change at all, Frame returns false and appends nothing.
  EXPECT_FALSE(renderer.Frame(screen.cells, 25, {0, 0, true}, nothing));
  EXPECT_EQ(nothing, "");
}

TEST(Renderer, CursorFollowsAndHides) {
  Screen screen(25);
  ScreenRenderer renderer;
  renderer.SetTerminalSize(25, 80);
  MiniTerminal term(25, 80);
  term.Feed(Render(renderer, screen, {5, 7, true}));
  EXPECT_TRUE(term.CursorVisible());
  EXPECT_EQ(term.CursorRow(), 7);
  EXPECT_EQ(term.CursorColumn(), 5);

  std::string moved = Render(renderer, screen, {79, 24, true});
  // Moving the cursor alone emits just its position, without hiding or showing it.
  EXPECT_EQ(moved, "\x1b[25;80H");  // a move alone writes no cell
  // Row 25 is one past the last row of a 25-row screen, so the cursor is hidden rather than
  // placed.
  std::string hidden = Render(renderer, screen, {0, 25, true});  // below the screen
  term.Feed(hidden);
  EXPECT_FALSE(term.CursorVisible());
  term.Feed(Render(renderer, screen, {3, 3, false}));
  EXPECT_FALSE(term.CursorVisible());
  term.Feed(Render(renderer, screen, {3, 3, true}));
  EXPECT_TRUE(term.CursorVisible());
  EXPECT_EQ(term.CursorRow(), 3);
}

TEST(Renderer, SmallTerminalShowsTheTopLeftThatFits) {
  Screen screen(50);
  for (int r = 0; r < 50; ++r)
    for (int c = 0; c < 80; ++c) screen.Set(r, c, static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(r));
  ScreenRenderer renderer;
  // The terminal is smaller than the 50-row screen both ways, so only the top-left 10 × 33 cells,
  // 330 of them, are drawn.
  renderer.SetTerminalSize(10, 33);
  MiniTerminal term(10, 33);
  term.Feed(Render(renderer, screen, {40, 30, true}));
  EXPECT_EQ(term.Written().size(), 330u);
  ExpectShows(term, screen, 10, 33);
  EXPECT_FALSE(term.CursorVisible());  // the cursor is outside what fits

  // Changes outside the area that fits give an empty frame.
  screen.Set(5, 50, 'q', 0x07);  // off to the right: nothing to write
  screen.Set(30, 2, 'q', 0x07);  // below
  std::string frame;
  renderer.Frame(screen.cells, 50, {40, 30, true}, frame);
  EXPECT_EQ(frame, "");
}

TEST(Renderer, TinyAndEmptyTerminalsDoNotFail) {
  Screen screen(25);
  for (auto [rows, columns] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{3, 200}, std::pair{100, 2}}) {
    ScreenRenderer renderer;
    renderer.SetTerminalSize(rows, columns);
    // MiniTerminal gets at least one row and column so the 0 × 0 case can still be fed. The
    // expected count is the overlap of terminal and 25 × 80 screen, e.g. 3 × 80 = 240 for 3 × 200
    // and 25 × 2 = 50 for 100 × 2.
    MiniTerminal term(std::max(rows, 1), std::max(columns, 1));
    term.Feed(Render(renderer, screen, {0, 0, true}));
    EXPECT_EQ(term.Written().size(), static_cast<size_t>(std::min(rows, 25) * std::min(columns, 80)));
  }
}

TEST(Renderer, ResizeRedrawsEverything) {
  Screen screen(25);
  screen.Set(2, 2, 'k', 0x1F);
  ScreenRenderer renderer;
  renderer.SetTerminalSize(25, 80);
  Render(renderer, screen);

  // A new terminal size makes the next frame clear and redraw every screen cell, although the
  // screen itself did not change.
  renderer.SetTerminalSize(30, 100);
  MiniTerminal term(30, 100);
  term.Feed(Render(renderer, screen));
  EXPECT_EQ(term.Clears(), 1);
  EXPECT_EQ(term.Written().size(), 2000u);
  ExpectShows(term, screen, 25, 80);
  // Cells beyond the 25 × 80 screen stay as the clear left them.
  EXPECT_EQ(term.At(26, 90).ch, U' ');  // outside the screen: cleared, never written
}

TEST(ScreenTextTest, RowsUpToTheLastNonBlankWithoutTrailingBlanks) {
  Screen screen(25);
  const std::string exit = "Exiting Korvalin. . .";
  for (size_t i = 0; i < exit.size(); ++i) screen.Set(0, static_cast<int>(i), static_cast<uint8_t>(exit[i]), 0x07);
  // Trailing blanks in a row are cut and each row ends in a newline.
  EXPECT_EQ(ScreenText(screen.cells, 25), exit + "\n");

  screen.Set(2, 1, 0xC9, 0x1F);
  screen.Set(2, 3, 0x00, 0x1F);
  screen.Set(2, 4, 0x01, 0x1F);
  // Rows are kept up to the last non-blank one, so the empty row 1 becomes a bare newline. In row
  // 2, code 0 becomes a space and codes 0xC9 and 0x01 become their CP437 glyphs.
  EXPECT_EQ(ScreenText(screen.cells, 25), exit + "\n\n \u2554  \u263A\n");

  Screen blank(25);
  // A screen of nothing but blanks gives the empty string.
  EXPECT_EQ(ScreenText(blank.cells, 25), "");
}

}  // namespace
}  // namespace korvalin::host
