// The screen's past: the ring of kept rows, the rows the program's own console scrolls off the
// emulated screen (seen only through the machine's watch on video writes), the screen before the
// program's closing clear, and the text left for the shell.
#include "terminal/screen_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulated/machine.h"
#include "platform/video_console.h"
#include "support/scripted_host.h"
#include "support/test_line.h"

namespace korvalin::host {
namespace {

std::vector<uint8_t> RowOf(const std::string& text, uint8_t attribute = 0x1E) {
  std::vector<uint8_t> row(kRowBytes);
  for (size_t cell = 0; cell < kRowBytes / 2; ++cell) {
    row[cell * 2] = cell < text.size() ? static_cast<uint8_t>(text[cell]) : ' ';
    row[cell * 2 + 1] = attribute;
  }
  return row;
}

std::string TextOf(std::span<const uint8_t> row) {
  std::string text;
  for (size_t cell = 0; cell < row.size() / 2; ++cell) text += static_cast<char>(row[cell * 2]);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// ---- The ring ----

TEST(RowRing, KeepsTheNewestRowsOldestFirstAndCountsEveryRowAdded) {
  RowRing ring(450);  // more than two blocks, the last one short
  for (int i = 0; i < 1000; ++i) ring.Add(RowOf("row " + std::to_string(i)));
  EXPECT_EQ(ring.Count(), 450u);
  EXPECT_EQ(ring.Added(), 1000u);
  for (size_t i = 0; i < ring.Count(); ++i) EXPECT_EQ(TextOf(ring.Row(i)), "row " + std::to_string(550 + i));
  EXPECT_TRUE(ring.Row(450).empty());
}

TEST(RowRing, KeepsColoursAndFillsAShortRowWithBlanks) {
  RowRing ring(3);
  std::vector<uint8_t> row = RowOf("ab", 0x4E);
  row.resize(6);  // three cells
  ring.Add(row);
  const std::span<const uint8_t> kept = ring.Row(0);
  ASSERT_EQ(kept.size(), kRowBytes);
  EXPECT_EQ(kept[0], 'a');
  EXPECT_EQ(kept[1], 0x4E);
  EXPECT_EQ(kept[4], ' ');
  EXPECT_EQ(kept[6], ' ');
  EXPECT_EQ(kept[7], 0x07);
}

TEST(RowRing, NoneKeptWithNoRoom) {
  RowRing ring(0);
  ring.Add(RowOf("x"));
  EXPECT_EQ(ring.Count(), 0u);
  EXPECT_TRUE(ring.Row(0).empty());
}

// ---- Rows seen leaving the screen ----

// The program's console over an emulated PC whose video writes the history watches.
struct Screen {
  explicit Screen(size_t capacity = 100, uint8_t rows = 25) {
    config.rows = rows;
    machine = std::make_unique<pc::PcMachine>(config, clock, line, host);
    host.Attach(*machine);
    history = std::make_unique<ScreenHistory>(*machine, capacity);
    machine->SetScreenWatch(history.get());
    console = std::make_unique<VideoConsole>(*machine);
  }
  // The terminal window as the program has it: all columns, every row above the status line.
  void TerminalWindow() {
    console->SetWindow(1, 1, 80, config.rows - 1);
    console->SetForeground(15);
    console->SetBackground(1);
  }
  std::vector<std::string> Kept() const {
    std::vector<std::string> rows;
    for (size_t i = 0; i < history->Rows().Count(); ++i) rows.push_back(TextOf(history->Rows().Row(i)));
    return rows;
  }

  pc::VirtualClock clock;
  test::TestLine line;
  test::ScriptedHost host{clock};
  pc::MachineConfig config;
  std::unique_ptr<pc::PcMachine> machine;
  std::unique_ptr<ScreenHistory> history;
  std::unique_ptr<VideoConsole> console;
};

TEST(ScreenHistoryRows, RowsScrolledOffTheTerminalWindowAreKeptInOrderWithTheirColours) {
  Screen screen;
  screen.TerminalWindow();
  screen.console->SetForeground(14);
  for (int i = 1; i <= 30; ++i) screen.console->PutLine("line " + std::to_string(i));
  // 24 rows of window: lines 1..7 have scrolled off (the cursor sits on the empty row under 30).
  std::vector<std::string> expected;
  for (int i = 1; i <= 7; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(screen.Kept(), expected);
  EXPECT_EQ(screen.history->Rows().Row(0)[1], 0x1E) << "yellow on blue";
}

TEST(ScreenHistoryRows, ScrollsElsewhereAndClearsOfTheWindowAreNotKept) {
  Screen screen;
  // A window that does not start at the top row (the hex panel's place) and one that does not
  // span all columns scroll without a row leaving the screen's top.
  screen.console->SetWindow(1, 20, 80, 24);
  for (int i = 0; i < 10; ++i) screen.console->PutLine("panel");
  screen.console->SetWindow(1, 1, 40, 10);
  for (int i = 0; i < 20; ++i) screen.console->PutLine("half");
  // The terminal window cleared (Alt+C), and a blank written at the top-left corner.
  screen.TerminalWindow();
  screen.console->PutText("x");
  screen.console->ClearWindow();
  screen.console->PutText(" \b");
  EXPECT_TRUE(screen.Kept().empty());
  EXPECT_TRUE(screen.history->BeforeClear().empty()) << "only a clear of the whole screen counts";
}

TEST(ScreenHistoryRows, TheScreenBeforeAWholeScreenClearIsKept) {
  Screen screen;
  screen.TerminalWindow();
  screen.console->PutLine("last words");
  screen.console->PutText("typed");
  // The program's end: the whole screen in light grey on black, cleared, and its message.
  screen.console->SetWindow(1, 1, 80, 25);
  screen.console->SetForeground(7);
  screen.console->SetBackground(0);
  screen.console->ClearWindow();
  screen.console->PutLine("Exiting");
  const std::span<const uint8_t> before = screen.history->BeforeClear();
  ASSERT_EQ(before.size(), 25 * kRowBytes);
  EXPECT_EQ(TextOf(before.subspan(0, kRowBytes)), "last words");
  EXPECT_EQ(TextOf(before.subspan(kRowBytes, kRowBytes)), "typed");
  EXPECT_EQ(before[1], 0x1F);
}

// ---- The text left for the shell ----

TEST(HistoryText, KeptRowsThenTheWindowInColourWithoutTheStatusLine) {
  Screen screen(100, 25);
  screen.TerminalWindow();
  screen.console->SetForeground(14);
  for (int i = 1; i <= 25; ++i) screen.console->PutLine("l" + std::to_string(i));
  screen.console->SetForeground(2);
  screen.console->PutText("ok");
  screen.console->SetWindow(1, 25, 80, 25);
  screen.console->PutText("STATUS");
  const std::string text = HistoryText(*screen.history, screen.machine->ScreenCells(), 25, false, "\n");
  std::string expected;
  for (int i = 1; i <= 25; ++i) expected += "\x1b[0;93;44ml" + std::to_string(i) + "\x1b[0m\n";
  expected += "\x1b[0;32;44mok\x1b[0m\n";
  EXPECT_EQ(text, expected);
}

TEST(HistoryText, AfterTheProgramsClosingClearTheWindowFromBeforeItThenItsLastWords) {
  Screen screen(100, 25);
  screen.TerminalWindow();
  screen.console->PutLine("hello");
  screen.console->SetWindow(1, 1, 80, 25);
  screen.console->SetForeground(7);
  screen.console->SetBackground(0);
  screen.console->ClearWindow();
  screen.console->PutLine("Exiting");
  EXPECT_EQ(HistoryText(*screen.history, screen.machine->ScreenCells(), 25, true, "\r\n"),
            "\x1b[0;97;44mhello\x1b[0m\r\nExiting\r\n");
  // Given up by the user instead, the screen is what it shows now.
  EXPECT_EQ(HistoryText(*screen.history, screen.machine->ScreenCells(), 25, false, "\n"), "Exiting\n");
}

TEST(HistoryText, GlyphsAsUtf8AndBlankRowsBetweenKept) {
  Screen screen(100, 25);
  screen.TerminalWindow();
  screen.console->PutText("\x01\xB0");
  screen.console->PutLine("");
  screen.console->PutLine("");
  screen.console->PutText("x");
  EXPECT_EQ(HistoryText(*screen.history, screen.machine->ScreenCells(), 25, false, "\n"),
            "\x1b[0;97;44m\xe2\x98\xba\xe2\x96\x91\x1b[0m\n\n\x1b[0;97;44mx\x1b[0m\n");
}

}  // namespace
}  // namespace korvalin::host
