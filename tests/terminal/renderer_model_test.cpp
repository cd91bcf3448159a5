// The renderer's bytes replayed into terminal models and compared with video memory cell by cell:
// scrolls of the terminal window and of the hex panel, partial frames, a changing status line,
// notes, resizes and terminals smaller than the screen; and the bytes a scrolling stream costs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "program/core/state.h"
#include "terminal/cp437.h"
#include "terminal/screen_renderer.h"
#include "terminal/terminal_models.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "platform/video_console.h"
#include "support/recording_machine.h"
#include "program/ui/hex_panel.h"
#include "program/ui/status_line.h"
#include "program/ui/terminal_window.h"

namespace korvalin::host {
namespace {

constexpr int kMaxRows = 50;

// Both models behind one renderer, resized with it.
struct Terminals {
  Terminals(int rows, int columns) { Resize(rows, columns); }
  void Resize(int rows, int columns) {
    renderer.SetTerminalSize(rows, columns);
    if (vterm) {
      vterm->Resize(rows, columns);
    } else {
      vterm.emplace(rows, columns);
    }
    mini.emplace(rows, columns);  // the renderer clears the terminal after a resize
  }
  std::string Frame(const std::vector<uint8_t>& cells, int screenRows, CursorView cursor) {
    std::string out;
    renderer.Frame(std::span<const uint8_t>(cells.data(), static_cast<size_t>(screenRows) * 160), screenRows, cursor,
                   out);
    vterm->Feed(out);
    mini->Feed(out);
    return out;
  }
  testing::AssertionResult ShowScreen(const std::vector<uint8_t>& cells, int screenRows) {
    auto result = ShowsScreen(*vterm, cells, screenRows, renderer, true);
    if (!result) return result << " (libvterm)";
    result = ShowsScreen(*mini, cells, screenRows, renderer, false);
    if (!result) return result << " (strict terminal)";
    return testing::AssertionSuccess();
  }
  ScreenRenderer renderer;
  std::optional<VtermModel> vterm;
  std::optional<MiniTerminal> mini;
};

class RandomScreen {
 public:
  explicit RandomScreen(uint32_t seed) : rng_(seed), cells_(kMaxRows * 160) {}

  int Next(int bound) { return static_cast<int>(rng_() % static_cast<uint32_t>(bound)); }
  uint8_t Code() { return static_cast<uint8_t>(Next(4) == 0 ? Next(256) : 0x20 + Next(95)); }
  uint8_t Attribute() {
    static constexpr uint8_t kCommon[] = {0x1E, 0x1F, 0x12, 0x71, 0x21, 0x5F, 0x07};
    return Next(5) == 0 ? static_cast<uint8_t>(Next(256)) : kCommon[Next(7)];
  }
  void Set(int row, int column, uint8_t code, uint8_t attribute) {
    cells_[(static_cast<size_t>(row) * 80 + column) * 2] = code;
    cells_[(static_cast<size_t>(row) * 80 + column) * 2 + 1] = attribute;
  }
  void FillRandom(int rows) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 80; ++c) Set(r, c, Code(), Attribute());
  }
  // The program's scroll: rows top..bottom move up by shift, blank rows in one colour come in.
  void ScrollBand(int top, int bottom, int shift, uint8_t fill) {
    for (int r = top; r <= bottom; ++r) {
      for (int c = 0; c < 80; ++c) {
        const size_t to = (static_cast<size_t>(r) * 80 + c) * 2;
        if (r + shift <= bottom) {
          cells_[to] = cells_[to + static_cast<size_t>(shift) * 160];
          cells_[to + 1] = cells_[to + 1 + static_cast<size_t>(shift) * 160];
        } else {
          cells_[to] = ' ';
          cells_[to + 1] = fill;
        }
      }
    }
  }
  // The same scroll by one row caught half done: only the rows down to top+done-1 moved yet.
  void TornScroll(int top, int bottom, int done) {
    for (int r = top; r < std::min(top + done, bottom); ++r) {
      for (int i = 0; i < 160; ++i) cells_[static_cast<size_t>(r) * 160 + i] = cells_[static_cast<size_t>(r + 1) * 160 + i];
    }
  }
  const std::vector<uint8_t>& Cells() const { return cells_; }

 private:
  std::mt19937 rng_;
  std::vector<uint8_t> cells_;
};

TEST(RendererAgainstTerminals, RandomFramesWithScrollsPartialRowsNotesAndResizes) {
  RandomScreen screen(20261213);
  int screenRows = 25;
  screen.FillRandom(kMaxRows);
  Terminals terminals(25, 80);
  CursorView cursor{0, 23, true};
  int scrollFrames = 0;
  int smallFrames = 0;
  const std::pair<int, int> sizes[] = {{25, 80}, {24, 80}, {30, 100}, {10, 33}, {24, 79}, {50, 80},
                                       {1, 80},  {2, 40},  {60, 120}, {25, 80}, {43, 80}, {20, 81}};
  for (int frame = 0; frame < 2000; ++frame) {
    const int roll = screen.Next(100);
    if (roll < 45) {
      // A scroll of the terminal window or of the hex panel (debug layout), text in what came in,
      // and now and then the status line or the cursor's row changing in the same frame.
      const bool panel = screen.Next(4) == 0;
      const bool debug = panel || screen.Next(3) == 0;
      const int top = panel ? screenRows - 5 : 0;
      const int bottom = debug && !panel ? screenRows - 6 : screenRows - 2;
      const int height = bottom - top + 1;
      const int shift = 1 + (screen.Next(5) == 0 ? screen.Next(height) : screen.Next(std::min(4, height)));
      const uint8_t fill = screen.Attribute();
      if (screen.Next(4) == 0) screen.TornScroll(top, bottom, 1 + screen.Next(height));
      screen.ScrollBand(top, bottom, shift, fill);
      for (int r = bottom - shift + 1; r <= bottom; ++r) {
        const int length = screen.Next(81);
        for (int c = 0; c < length; ++c) screen.Set(r, c, screen.Code(), fill);
      }
      if (screen.Next(3) == 0) {
        for (int c = 0; c < 79; ++c) screen.Set(screenRows - 1, c, screen.Code(), 0x71);
      }
      if (screen.Next(5) == 0) screen.TornScroll(top, bottom, 1 + screen.Next(height));  // the next frame finishes it
      cursor = {screen.Next(80), bottom, true};
    } else if (roll < 65) {
      for (int n = screen.Next(30); n >= 0; --n)
        screen.Set(screen.Next(screenRows), screen.Next(80), screen.Code(), screen.Attribute());
    } else if (roll < 80) {
      // A frame in the middle of a line: a few more characters on the cursor's row.
      const int row = std::min(cursor.row, screenRows - 2);
      const int from = cursor.column;
      const int to = std::min(80, from + 1 + screen.Next(20));
      for (int c = from; c < to; ++c) screen.Set(row, c, screen.Code(), 0x1E);
      cursor = {to % 80, row, true};
    } else if (roll < 86) {
      cursor = {screen.Next(82) - 1, screen.Next(screenRows + 1), screen.Next(6) != 0};
    } else if (roll < 91) {
      const auto [rows, columns] = sizes[screen.Next(static_cast<int>(std::size(sizes)))];
      terminals.Resize(rows, columns);
    } else if (roll < 94) {
      static constexpr int kRows[] = {25, 43, 50};
      screenRows = kRows[screen.Next(3)];
      cursor.row = std::min(cursor.row, screenRows - 1);
    } else if (roll < 97) {
      terminals.renderer.SetNote(terminals.renderer.Note().empty() ? "Terminal 80x24, note \xB3 here" : "");
    } else {
      terminals.renderer.Invalidate();
    }
    const std::string out = terminals.Frame(screen.Cells(), screenRows, cursor);
    if (out.find('\n') != std::string::npos) ++scrollFrames;
    if (terminals.renderer.TerminalRows() < screenRows) ++smallFrames;
    ASSERT_TRUE(terminals.ShowScreen(screen.Cells(), screenRows)) << "frame " << frame;
    // The cursor: where the screen has it when its cell is shown and not under the note. In a
    // terminal with fewer rows, a window of 2 rows or more follows it, below the note if any.
    const int viewRows = std::min(screenRows, terminals.renderer.TerminalRows());
    const bool note = !terminals.renderer.Note().empty();
    const int top = note && viewRows >= 3 && viewRows < screenRows ? 1 : 0;
    int cursorRow = -1;
    if (cursor.row >= 0 && cursor.row < screenRows) {
      if (viewRows >= screenRows) cursorRow = cursor.row;
      else if (cursor.row == screenRows - 1) cursorRow = viewRows - 1;
      else if (cursor.row - terminals.renderer.FirstShownRow() < viewRows - 1 - top)
        cursorRow = cursor.row - terminals.renderer.FirstShownRow() + top;
    }
    if (viewRows - 1 - top >= 1 && viewRows < screenRows && cursor.visible && cursor.row < screenRows - 1) {
      ASSERT_GE(cursorRow, top) << "the window lost the cursor, frame " << frame;
    }
    if (cursorRow == 0 && note) cursorRow = -1;
    const bool shown = cursor.visible && cursorRow >= 0 && cursor.column >= 0 &&
                       cursor.column < std::min(80, terminals.renderer.TerminalColumns());
    ASSERT_EQ(terminals.vterm->CursorVisible(), shown) << "frame " << frame;
    if (shown) {
      ASSERT_EQ(terminals.vterm->CursorRow(), cursorRow) << "frame " << frame;
      ASSERT_EQ(terminals.vterm->CursorColumn(), cursor.column) << "frame " << frame;
      ASSERT_EQ(terminals.mini->CursorRow(), cursorRow) << "frame " << frame;
      ASSERT_EQ(terminals.mini->CursorColumn(), cursor.column) << "frame " << frame;
    }
  }
  // The loop did go through the paths it is meant to prove.
  EXPECT_GT(scrollFrames, 300);
  EXPECT_GT(smallFrames, 60);
}

TEST(RendererAgainstTerminals, AScrollDrawsOnlyTheRowsThatCameIn) {
  RandomScreen screen(7);
  screen.FillRandom(25);
  for (int c = 0; c < 79; ++c) screen.Set(24, c, 'S', 0x71);
  Terminals terminals(25, 80);
  terminals.Frame(screen.Cells(), 25, {0, 23, true});

  screen.ScrollBand(0, 23, 3, 0x1F);
  for (int c = 0; c < 10; ++c) screen.Set(21, c, 'a', 0x1E);
  screen.Set(24, 5, 'T', 0x71);  // the status line changes in the same frame
  const std::string out = terminals.Frame(screen.Cells(), 25, {10, 21, true});
  EXPECT_TRUE(terminals.ShowScreen(screen.Cells(), 25));
  EXPECT_NE(out.find("\x1b[1;24r"), std::string::npos) << out;
  EXPECT_EQ(terminals.mini->Scrolls(), 3);
  for (auto [row, column] : terminals.mini->Written()) {
    EXPECT_TRUE(row >= 21 || (row == 24 && column == 5)) << row << "," << column;
  }
  EXPECT_LT(out.size(), 130u) << out;  // three rows, two of them one blank run each

  // The next scroll of the same band needs no new region.
  screen.ScrollBand(0, 23, 1, 0x1F);
  const std::string next = terminals.Frame(screen.Cells(), 25, {0, 23, true});
  EXPECT_TRUE(terminals.ShowScreen(screen.Cells(), 25));
  EXPECT_EQ(next.find('r'), std::string::npos) << next;
  EXPECT_EQ(terminals.mini->Scrolls(), 4);
}

TEST(RendererAgainstTerminals, ScrollsInAWiderTerminalKeepTheRightOfTheScreenBlank) {
  RandomScreen screen(11);
  screen.FillRandom(25);
  Terminals terminals(30, 100);
  terminals.Frame(screen.Cells(), 25, {0, 23, true});
  for (int step = 0; step < 5; ++step) {
    screen.ScrollBand(0, 23, 2, 0x1F);
    for (int c = 0; c < 40; ++c) screen.Set(23, c, 'w', 0x1E);
    const std::string out = terminals.Frame(screen.Cells(), 25, {40, 23, true});
    EXPECT_NE(out.find('\n'), std::string::npos);
    ASSERT_TRUE(terminals.ShowScreen(screen.Cells(), 25)) << step;  // columns 80-99 default blanks
  }
}

// A recording machine that calls back at every video memory access, as the host's frames can
// come between any two of them.
class VideoMachine : public test::RecordingMachine {
 public:
  uint8_t VideoPeek(uint16_t offset) override {
    if (onAccess) onAccess();
    return RecordingMachine::VideoPeek(offset);
  }
  void VideoPoke(uint16_t offset, uint8_t value) override {
    if (onAccess) onAccess();
    RecordingMachine::VideoPoke(offset, value);
  }
  std::function<void()> onAccess;
};

// The program's own screen code (terminal window, status line, hex panel) over a recording
// machine, fed a stream the way the receive path hands it over.
class ProgramScreen {
 public:
  ProgramScreen(uint8_t rows, bool debug) {
    machine_.rows = rows;
    SetMachine(&machine_);
    console_.emplace(machine_);
    SetConsole(&*console_);
    ResetProgramState();
    Term.ScreenRows = rows;
    Term.FormatText = "8N1";
    DrawStatusLine();
    Console().SetWindow(1, 1, 80, rows - 1);
    Console().SetForeground(15);
    Console().SetBackground(1);
    Console().ClearWindow();
    if (debug) {
      Term.DebugMode = true;
      EnterDebugLayout();
    }
  }
  ~ProgramScreen() {
    SetConsole(nullptr);
    SetMachine(nullptr);
  }

  void Receive(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); i += kRxBufferSize) {
      for (size_t k = i; k < std::min(bytes.size(), i + kRxBufferSize); ++k) AppendReceived(static_cast<uint8_t>(bytes[k]));
      Term.RxPending = true;
      DrainReceived();
    }
    machine_.accesses.clear();
  }
  const std::vector<uint8_t>& Cells() const { return machine_.video; }
  CursorView Cursor() const { return {machine_.cursorColumn, machine_.cursorRow, true}; }
  VideoMachine& Machine() { return machine_; }

 private:
  VideoMachine machine_;
  std::optional<VideoConsole> console_;
};

// Full 78-character lines and CR LF (or, with wrap, letters without line ends that wrap at the
// right edge) at 115200 bit/s (11,520 bytes a second), a frame every 16 ms: the bytes written to
// the terminal for each byte received.
double StreamRatio(uint8_t screenRows, bool debug, int termRows, bool wrap = false) {
  ProgramScreen program(screenRows, debug);
  Terminals terminals(termRows, 80);
  terminals.Frame(program.Cells(), screenRows, program.Cursor());
  std::string pending;
  long line = 0;
  double due = 0;
  size_t received = 0;
  size_t written = 0;
  for (int frame = 0; frame < 200; ++frame) {
    due += 11520.0 * 0.016;
    while (static_cast<double>(pending.size()) < due) {
      std::string text(78, ' ');
      for (int c = 0; c < 78; ++c) text[c] = static_cast<char>(0x21 + (line * 7 + c) % 94);
      pending += text + (wrap ? "AB" : "\r\n");
      ++line;
    }
    const size_t now = static_cast<size_t>(due);
    due -= static_cast<double>(now);
    program.Receive(pending.substr(0, now));
    pending.erase(0, now);
    received += now;
    written += terminals.Frame(program.Cells(), screenRows, program.Cursor()).size();
    if (frame % 50 == 0 || frame == 199) {
      EXPECT_TRUE(terminals.ShowScreen(program.Cells(), screenRows)) << "frame " << frame;
    }
  }
  return static_cast<double>(written) / static_cast<double>(received);
}

// The same stream drawn byte by byte as it arrives, each video memory access taking accessNs,
// and a frame every 16 ms wherever it falls: in the middle of a line, and in the middle of the
// program moving the window's rows up.
double TornStreamRatio(uint64_t accessNs) {
  ProgramScreen program(25, false);
  Terminals terminals(25, 80);
  constexpr uint64_t kFrameNs = 16'000'000;
  uint64_t now = 0;
  uint64_t nextFrame = kFrameNs;
  size_t written = 0;
  int frames = 0;
  auto frame = [&] {
    written += terminals.Frame(program.Cells(), 25, program.Cursor()).size();
    if (++frames % 50 == 0) {
      EXPECT_TRUE(terminals.ShowScreen(program.Cells(), 25)) << "frame " << frames;
    }
  };
  program.Machine().onAccess = [&] {
    now += accessNs;
    if (now >= nextFrame) {
      nextFrame += kFrameNs;
      frame();
    }
  };
  constexpr size_t kBytes = 8000;
  for (size_t i = 0; i < kBytes; ++i) {
    const uint64_t arrival = i * 1'000'000'000ULL / 11520;
    while (now < arrival) {
      now = std::min(arrival, nextFrame);
      if (now == nextFrame) {
        nextFrame += kFrameNs;
        frame();
      }
    }
    const long line = static_cast<long>(i / 80);
    const int column = static_cast<int>(i % 80);
    program.Receive(std::string(1, column < 78 ? static_cast<char>(0x21 + (line * 7 + column) % 94)
                                               : column == 78 ? '\r' : '\n'));
  }
  program.Machine().onAccess = nullptr;
  return static_cast<double>(written) / kBytes;
}

TEST(RendererAgainstTerminals, ScrollingStreamCostsLittleMoreThanItsBytes) {
  const double ratio = StreamRatio(25, false, 25);
  const double debugRatio = StreamRatio(25, true, 25);
  const double smallRatio = StreamRatio(25, false, 24);
  const double tallRatio = StreamRatio(50, false, 50);
  const double wrapRatio = StreamRatio(25, false, 25, true);
  const double tornRatio = TornStreamRatio(100);
  std::printf("frames taken at any video memory access (100 ns each): %.3f\n", tornRatio);
  std::printf("bytes written per byte received, 78-character lines at 115200: 80x25 %.3f, debug layout %.3f, "
              "80x24 terminal %.3f, 50 rows %.3f; without line ends %.3f\n",
              ratio, debugRatio, smallRatio, tallRatio, wrapRatio);
  RecordProperty("ratio_80x25", std::to_string(ratio));
  RecordProperty("ratio_debug", std::to_string(debugRatio));
  EXPECT_LE(ratio, 1.3);
  EXPECT_LE(smallRatio, 1.3);
  EXPECT_LE(tallRatio, 1.3);
  EXPECT_LE(wrapRatio, 1.3);
}

}  // namespace
}  // namespace korvalin::host
