#include "terminal/screen_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/cp437.h"
#include "terminal/terminal_models.h"

namespace korvalin::host {
namespace {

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

std::string Render(ScreenRenderer& renderer, const Screen& screen, CursorView cursor = {0, 0, true}) {
  std::string out;
  renderer.Frame(screen.cells, screen.rows, cursor, out);
  return out;
}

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
  for (int i = 0; i < 25 * 80; ++i) screen.Set(i / 80, i % 80, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7));
  ScreenRenderer renderer;
  renderer.SetTerminalSize(25, 80);
  MiniTerminal term(25, 80);
  std::string frame = Render(renderer, screen);
  term.Feed(frame);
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
    Render(renderer, screen);
    screen.Set(3, 5, c.code, 0x07);
    std::string frame = Render(renderer, screen);
    // The colours of the blank screen are still set from the first frame, and the cursor, shown
    // before and after, stays shown.
    EXPECT_EQ(frame, "\x1b[4;6H" + c.utf8 + "\x1b[1H") << int(c.code);
  }
}

TEST(Renderer, ColoursSwapRedAndBlueAndUseBrightCodesForLightColours) {
  struct Case {
    uint8_t attribute;
    const char* sgr;
  };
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
    for (int i = 0; i < 25 * 80; ++i) screen.Set(i / 80, i % 80, ' ', 0x70);  // black on light grey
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
  EXPECT_EQ(term.Written(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 3}, {0, 4}, {10, 10}, {24, 79}}));
  EXPECT_EQ(term.Clears(), 1);
  ExpectShows(term, screen, 25, 80);

  std::string nothing;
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
  EXPECT_EQ(moved, "\x1b[25;80H");  // a move alone writes no cell
  std::string hidden = Render(renderer, screen, {0, 25, true});  // below the screen
  term.Feed(hidden);
  EXPECT_FALSE(term.CursorVisible());
  term.Feed(Render(renderer, screen, {3, 3, false}));
  EXPECT_FALSE(term.CursorVisible());
  term.Feed(Render(renderer, screen, {3, 3, true}));
  EXPECT_TRUE(term.CursorVisible());
  EXPECT_EQ(term.CursorRow(), 3);
}

// A terminal taken over again after a stop had its cursor hidden by our set-up: the full redraw
// must not trust that the cursor is still shown.
TEST(Renderer, FullRedrawShowsTheCursorAgain) {
  Screen screen(25);
  ScreenRenderer renderer;
  renderer.SetTerminalSize(25, 80);
  MiniTerminal term(25, 80);
  term.Feed(Render(renderer, screen, {5, 7, true}));
  ASSERT_TRUE(term.CursorVisible());

  term.Feed("\x1b[?25l");  // what the set-up after a continue does
  renderer.Invalidate();
  term.Feed(Render(renderer, screen, {5, 7, true}));
  EXPECT_TRUE(term.CursorVisible());
  EXPECT_EQ(term.CursorRow(), 7);
}

TEST(Renderer, SmallTerminalShowsTheStatusLineAndAWindowThatFollowsTheCursor) {
  Screen screen(50);
  for (int r = 0; r < 50; ++r)
    for (int c = 0; c < 80; ++c) screen.Set(r, c, static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(r));
  ScreenRenderer renderer;
  renderer.SetTerminalSize(10, 33);
  MiniTerminal term(10, 33);
  // Terminal rows 0-8 show screen rows 30-38 (the cursor's row is the window's last); row 9
  // shows the status line, the screen's row 49.
  term.Feed(Render(renderer, screen, {20, 38, true}));
  EXPECT_EQ(term.Written().size(), 330u);
  EXPECT_EQ(renderer.FirstShownRow(), 30);
  for (int r = 0; r < 10; ++r) {
    const int screenRow = r == 9 ? 49 : 30 + r;
    for (int c = 0; c < 33; ++c) ASSERT_EQ(term.At(r, c).ch, char32_t('A' + (screenRow + c) % 26)) << r << "," << c;
  }
  EXPECT_TRUE(term.CursorVisible());
  EXPECT_EQ(term.CursorRow(), 8);
  EXPECT_EQ(term.CursorColumn(), 20);

  screen.Set(5, 50, 'q', 0x07);   // off to the right: nothing to write
  screen.Set(40, 2, 'q', 0x07);   // below the window
  std::string frame;
  renderer.Frame(screen.cells, 50, {20, 38, true}, frame);
  EXPECT_EQ(frame, "");
  renderer.Frame(screen.cells, 50, {40, 30, true}, frame);  // off to the right: hidden
  term.Feed(frame);
  EXPECT_FALSE(term.CursorVisible());

  // The cursor on a row above the window: the window moves up to it.
  term.Feed(Render(renderer, screen, {3, 2, true}));
  EXPECT_EQ(renderer.FirstShownRow(), 2);
  EXPECT_EQ(term.At(0, 0).ch, char32_t('A' + 2));
  EXPECT_EQ(term.At(9, 0).ch, char32_t('A' + 49 % 26));
  EXPECT_EQ(term.CursorRow(), 0);
  EXPECT_TRUE(term.CursorVisible());
  // On the status line it is shown there, and the window stays.
  term.Feed(Render(renderer, screen, {7, 49, true}));
  EXPECT_EQ(renderer.FirstShownRow(), 2);
  EXPECT_EQ(term.CursorRow(), 9);
}

TEST(Renderer, HiddenTextSaysWhatTheTerminalCannotShow) {
  struct Case {
    int rows, columns, screenRows;
    const char* text;
  };
  const Case cases[] = {
      {25, 80, 25, ""},
      {60, 200, 50, ""},
      {24, 80, 25, "Terminal 80x24, screen 80x25: 1 row not shown; the view follows the cursor"},
      {24, 80, 43, "Terminal 80x24, screen 80x43: 19 rows not shown; the view follows the cursor"},
      {25, 60, 25, "Terminal 60x25, screen 80x25: columns 61-80 not shown"},
      {20, 70, 50, "Terminal 70x20, screen 80x50: 30 rows and columns 71-80 not shown; the view follows the cursor"},
      {1, 80, 25, "Terminal 80x1, screen 80x25: 24 rows not shown"},
  };
  for (const Case& c : cases) {
    ScreenRenderer renderer;
    renderer.SetTerminalSize(c.rows, c.columns);
    EXPECT_EQ(renderer.HiddenText(c.screenRows), c.text) << c.rows << "x" << c.columns;
  }
}

TEST(Renderer, NoteCoversTheTopRowUntilItIsTakenAway) {
  Screen screen(25);
  for (int c = 0; c < 80; ++c) screen.Set(0, c, 'o', 0x1E);
  ScreenRenderer renderer;
  renderer.SetTerminalSize(25, 60);  // every row shown, not every column
  MiniTerminal term(25, 60);
  renderer.SetNote("Hello");
  term.Feed(Render(renderer, screen, {0, 0, true}));
  EXPECT_FALSE(term.CursorVisible());  // its row is under the note
  EXPECT_EQ(term.At(0, 0).ch, U'H');
  EXPECT_EQ(term.At(0, 4).ch, U'o');
  EXPECT_EQ(term.At(0, 5).ch, U' ');
  EXPECT_EQ(term.At(0, 59).bg, AnsiColour(ScreenRenderer::kNoteAttribute >> 4));
  EXPECT_EQ(term.At(0, 59).fg, AnsiColour(ScreenRenderer::kNoteAttribute & 15));

  renderer.SetNote("");
  term.Feed(Render(renderer, screen, {0, 0, true}));
  EXPECT_EQ(term.Written().size(), 60u);
  for (int c = 0; c < 60; ++c) ASSERT_EQ(term.At(0, c).ch, U'o');
  EXPECT_TRUE(term.CursorVisible());
}

// A terminal a row short: the cursor's row is never under the note. The window of rows between
// the note and the status line follows the cursor, and takes the note's row back once it goes.
TEST(Renderer, UnderANoteTheWindowStartsBelowItAndKeepsTheCursorInView) {
  Screen screen(25);
  for (int r = 0; r < 24; ++r) {
    for (int c = 0; c < 80; ++c) screen.Set(r, c, static_cast<uint8_t>('a' + r), 0x1F);
  }
  for (int c = 0; c < 80; ++c) screen.Set(24, c, 'S', 0x71);
  ScreenRenderer renderer;
  renderer.SetTerminalSize(24, 80);
  MiniTerminal term(24, 80);
  renderer.SetNote("Terminal 80x24, screen 80x25: 1 row not shown; the view follows the cursor");

  term.Feed(Render(renderer, screen, {5, 0, true}));  // the cursor at the screen's top left
  EXPECT_EQ(renderer.FirstWindowRow(), 1);
  EXPECT_EQ(renderer.FirstShownRow(), 0);
  EXPECT_EQ(term.At(0, 0).ch, U'T');
  EXPECT_EQ(term.At(1, 0).ch, U'a');   // screen row 0, below the note
  EXPECT_EQ(term.At(22, 0).ch, U'v');  // screen row 21: rows 22 and 23 are out of view
  EXPECT_EQ(term.At(23, 0).ch, U'S');  // the status line stays on the last row
  EXPECT_TRUE(term.CursorVisible());
  EXPECT_EQ(term.CursorRow(), 1);
  EXPECT_EQ(term.CursorColumn(), 5);
  EXPECT_EQ(renderer.ScreenRowAt(1), 0);  // the pointer on that row points at screen row 0

  term.Feed(Render(renderer, screen, {0, 23, true}));  // the cursor on the window's last row
  EXPECT_EQ(renderer.FirstShownRow(), 2);
  EXPECT_EQ(term.At(1, 0).ch, U'c');
  EXPECT_EQ(term.At(22, 0).ch, U'x');
  EXPECT_EQ(term.CursorRow(), 22);

  renderer.SetNote("");  // the window has every row above the status line again
  term.Feed(Render(renderer, screen, {0, 23, true}));
  EXPECT_EQ(renderer.FirstWindowRow(), 0);
  EXPECT_EQ(renderer.FirstShownRow(), 1);
  EXPECT_EQ(term.At(0, 0).ch, U'b');
  EXPECT_EQ(term.At(22, 0).ch, U'x');
  EXPECT_EQ(term.CursorRow(), 22);
  EXPECT_EQ(term.At(23, 0).ch, U'S');
}

TEST(Renderer, TinyAndEmptyTerminalsDoNotFail) {
  Screen screen(25);
  for (auto [rows, columns] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{3, 200}, std::pair{100, 2}}) {
    ScreenRenderer renderer;
    renderer.SetTerminalSize(rows, columns);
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

  renderer.SetTerminalSize(30, 100);
  MiniTerminal term(30, 100);
  term.Feed(Render(renderer, screen));
  EXPECT_EQ(term.Clears(), 1);
  EXPECT_EQ(term.Written().size(), 2000u);
  ExpectShows(term, screen, 25, 80);
  EXPECT_EQ(term.At(26, 90).ch, U' ');  // outside the screen: cleared, never written
}

TEST(ScreenTextTest, RowsUpToTheLastNonBlankWithoutTrailingBlanks) {
  Screen screen(25);
  const std::string exit = "Exiting Korvalin. . .";
  for (size_t i = 0; i < exit.size(); ++i) screen.Set(0, static_cast<int>(i), static_cast<uint8_t>(exit[i]), 0x07);
  EXPECT_EQ(ScreenText(screen.cells, 25), exit + "\n");

  screen.Set(2, 1, 0xC9, 0x1F);
  screen.Set(2, 3, 0x00, 0x1F);
  screen.Set(2, 4, 0x01, 0x1F);
  EXPECT_EQ(ScreenText(screen.cells, 25), exit + "\n\n \u2554  \u263A\n");

  Screen blank(25);
  EXPECT_EQ(ScreenText(blank.cells, 25), "");
}

}  // namespace
}  // namespace korvalin::host
