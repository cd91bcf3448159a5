// The bare-metal build's serial console against a model of the user's terminal (libvterm, which
// also answers the size query) behind a port that can be made to stop taking bytes: what the
// terminal shows equals video memory, typed bytes give the keys and pointer reports the Linux
// host gives, a terminal that stops reading never holds the machine up, and Stop gives the
// terminal back. Then the 16550 behind COM1, on a model of its registers. Time is host time on
// a clock the test moves.
#include "baremetal/serial_console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/screen_history.h"
#include "terminal/screen_renderer.h"
#include "terminal/terminal_models.h"
#include "terminal/screen_view.h"
#include "terminal/terminal_sequences.h"
#include "time/machine_time.h"

namespace korvalin::baremetal {
namespace {

using host::CursorView;
using host::InputEvent;
using host::KeyEvent;
using host::PointerEvent;
using host::RecordingSink;

constexpr uint64_t kMs = 1'000'000;

// A port that takes `room` more bytes (unlimited while negative), and gives what was put in.
class FakePort final : public ConsolePort {
 public:
  bool CanWrite() override { return room != 0; }
  void Write(uint8_t byte) override {
    EXPECT_NE(room, 0) << "written while the port had no room";
    written.push_back(static_cast<char>(byte));
    if (room > 0) --room;
  }
  bool CanRead() override { return !input.empty(); }
  uint8_t Read() override {
    const uint8_t byte = input.front();
    input.pop_front();
    return byte;
  }
  void Type(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  std::string TakeWritten() { return std::exchange(written, {}); }

  long room = -1;
  std::string written;
  std::deque<uint8_t> input;
};

// Video memory of up to 50 rows, filled with every code and colour.
struct Screen {
  explicit Screen(int rowCount) : rows(rowCount), cells(static_cast<size_t>(rowCount) * 160) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < 80; ++c) {
        Set(r, c, static_cast<uint8_t>(r * 80 + c), static_cast<uint8_t>((r * 7 + c * 3) & 0xFF));
      }
    }
  }
  static Screen Blank(int rowCount) {
    Screen screen(rowCount);
    for (size_t i = 0; i < screen.cells.size(); i += 2) {
      screen.cells[i] = ' ';
      screen.cells[i + 1] = 0x07;
    }
    return screen;
  }
  void Set(int row, int column, uint8_t code, uint8_t attribute) {
    cells[(static_cast<size_t>(row) * 80 + column) * 2] = code;
    cells[(static_cast<size_t>(row) * 80 + column) * 2 + 1] = attribute;
  }
  void Write(int row, int column, const std::string& text, uint8_t attribute) {
    for (size_t i = 0; i < text.size(); ++i) Set(row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]), attribute);
  }
  // Rows top..bottom move up a row; a blank row comes in at the bottom.
  void ScrollUp(int top, int bottom) {
    for (int r = top; r < bottom; ++r) {
      std::copy_n(cells.begin() + (r + 1) * 160, 160, cells.begin() + r * 160);
    }
    for (int c = 0; c < 80; ++c) Set(bottom, c, ' ', 0x07);
  }
  std::span<const uint8_t> Span() const { return cells; }
  int rows;
  std::vector<uint8_t> cells;
};

// The machine's screen as the console sees it: the test's screen and cursor as last shown, with a
// count that moves on whenever either differs from what was shown before.
class ScreenFeed final : public host::ScreenView {
 public:
  void Show(const Screen& screen, CursorView cursor) {
    const bool cursorMoved = cursor.column != cursor_.column || cursor.row != cursor_.row ||
                             cursor.visible != cursor_.visible;
    if (screen_ != &screen || screen.cells != shownCells_ || cursorMoved) ++generation_;
    screen_ = &screen;
    shownCells_ = screen.cells;
    cursor_ = cursor;
  }
  std::span<const uint8_t> ScreenCells() const override {
    return screen_ != nullptr ? screen_->Span() : std::span<const uint8_t>(blank_);
  }
  int ScreenRows() const override { return screen_ != nullptr ? screen_->rows : 25; }
  CursorView ScreenCursor() const override { return cursor_; }
  uint64_t ScreenGeneration() const override { return generation_; }

 private:
  const Screen* screen_ = nullptr;
  std::vector<uint8_t> shownCells_;
  std::vector<uint8_t> blank_ = std::vector<uint8_t>(25 * 160);
  CursorView cursor_;
  uint64_t generation_ = 0;
};

// What the terminal must show: the screen through the renderer's view.
testing::AssertionResult Shows(const host::VtermModel& terminal, const Screen& screen,
                               const host::ScreenRenderer& view) {
  return host::ShowsScreen(terminal, screen.Span(), screen.rows, view, false);
}

// The console wired to a terminal model: what the console sends reaches the model, what the
// model answers (the size) comes back as input.
struct Wired {
  explicit Wired(int rows = 25, int columns = 80, bool mouse = true)
      : terminal(rows, columns), console(port, view, sink, mouse) {}

  // Moves bytes both ways, as a terminal reading all it is sent would.
  void Carry() {
    std::string bytes = port.TakeWritten();
    sent += bytes;
    terminal.Feed(bytes);
    if (answers) port.Type(terminal.TakeAnswers());
  }
  // One turn of the platform's idle loop at time now.
  bool Turn(const Screen& screen, CursorView cursor) {
    console.Poll(now);
    view.Show(screen, cursor);
    const bool drawn = console.Frame(now);
    Carry();
    return drawn;
  }
  void Start() {
    console.Start(now);
    Carry();
  }
  // Turns a millisecond apart until nothing more is waiting to be sent.
  void Settle(const Screen& screen, CursorView cursor, int turns = 200) {
    for (int i = 0; i < turns; ++i) {
      Turn(screen, cursor);
      now += kMs;
    }
  }
  testing::AssertionResult ShowsScreen(const Screen& screen) { return Shows(terminal, screen, console.Renderer()); }

  pc::HostTime now{5'000'000'000};  // the machine has been up a while
  bool answers = true;
  FakePort port;
  RecordingSink sink;
  ScreenFeed view;
  host::VtermModel terminal;
  SerialConsole console;
  std::string sent;  // everything the terminal was sent
};

// ---- Set-up and frames ----

TEST(ConsoleStart, SetsTheTerminalUpAsTheLinuxHostAndAsksItsSize) {
  for (bool mouse : {true, false}) {
    Wired wired(25, 80, mouse);
    wired.Start();
    const std::string& sent = wired.sent;
    EXPECT_NE(sent.find(host::kTerminalSetUp), std::string::npos);
    EXPECT_EQ(sent.find(host::kMouseReportingOn) != std::string::npos, mouse);
    EXPECT_NE(sent.find(SerialConsole::kSizeQuery), std::string::npos);
    EXPECT_LT(sent.find(host::kTerminalSetUp), sent.find(SerialConsole::kSizeQuery));
  }
}

TEST(ConsoleFrames, TerminalShowsVideoMemoryAndTheCursor) {
  Wired wired;
  Screen screen(25);
  wired.Start();
  EXPECT_TRUE(wired.Turn(screen, {7, 12, true}));
  wired.Settle(screen, {7, 12, true}, 2);
  EXPECT_TRUE(wired.ShowsScreen(screen));
  EXPECT_EQ(wired.terminal.CursorRow(), 12);
  EXPECT_EQ(wired.terminal.CursorColumn(), 7);
  EXPECT_TRUE(wired.terminal.CursorVisible());
}

TEST(ConsoleFrames, ScrollsAndSmallChangesOverManyFramesStayRight) {
  Wired wired;
  Screen screen(25);
  wired.Start();
  std::mt19937 rng(4242);
  for (int step = 0; step < 300; ++step) {
    if (rng() % 3 == 0) {
      screen.ScrollUp(0, 23);
      screen.Write(23, 0, "line " + std::to_string(step), static_cast<uint8_t>(rng() & 0x7F));
    } else {
      screen.Set(static_cast<int>(rng() % 25), static_cast<int>(rng() % 80), static_cast<uint8_t>(rng()),
                 static_cast<uint8_t>(rng()));
    }
    wired.Turn(screen, {static_cast<int>(rng() % 80), 23, true});
    wired.now += static_cast<uint64_t>(rng() % 20) * kMs;
  }
  wired.Settle(screen, {3, 23, true}, 40);
  EXPECT_TRUE(wired.ShowsScreen(screen));
  EXPECT_EQ(wired.terminal.CursorColumn(), 3);
}

TEST(ConsoleFrames, FiftyRowScreenShowsWhole) {
  Wired wired(50, 80);
  Screen screen(50);
  wired.Start();
  wired.Settle(screen, {0, 49, true});
  EXPECT_EQ(wired.console.TerminalRows(), 50);
  EXPECT_TRUE(wired.ShowsScreen(screen));
}

TEST(ConsoleFrames, NothingIsSentWhileNothingChanges) {
  Wired wired;
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 0, true});
  const size_t before = wired.sent.size();
  for (int i = 0; i < 500; ++i) {
    EXPECT_FALSE(wired.Turn(screen, {0, 0, true}));
    wired.now += 100'000;  // 0.1 ms: within one size-query interval
  }
  EXPECT_EQ(wired.sent.size(), before);
}

TEST(ConsoleFrames, AStreamOfChangesIsPacedAndItsLastChangeDrawn) {
  Wired wired;
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 0, true}, 2);
  std::vector<uint64_t> frames;
  const pc::HostTime begin = wired.now;
  for (int i = 0; i < 200; ++i) {  // a change every millisecond
    screen.Write(0, 0, std::to_string(i) + "   ", 0x1E);
    if (wired.Turn(screen, {0, 0, true})) frames.push_back(NsAfter(wired.now, begin));
    wired.now += kMs;
  }
  // Never three frames within one frame interval, about one an interval in all.
  for (size_t i = 2; i < frames.size(); ++i) {
    EXPECT_GE(frames[i] - frames[i - 2], SerialConsole::kFrameIntervalNs) << "frame " << i;
  }
  EXPECT_GE(frames.size(), 200 * kMs / SerialConsole::kFrameIntervalNs);
  EXPECT_LE(frames.size(), 200 * kMs / SerialConsole::kFrameIntervalNs + 2);
  wired.Settle(screen, {0, 0, true}, 17);
  EXPECT_TRUE(wired.ShowsScreen(screen));
}

TEST(ConsoleFrames, ALoneChangeIsDrawnAtOnce) {
  Wired wired;
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 0, true}, 50);
  screen.Write(5, 5, "x", 0x07);
  EXPECT_TRUE(wired.Turn(screen, {6, 5, true}));
  EXPECT_TRUE(wired.ShowsScreen(screen));
}

// ---- The terminal's size ----

TEST(ConsoleSize, TheTerminalsAnswerSetsTheSize) {
  Wired wired(30, 100);
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 0, true});
  EXPECT_EQ(wired.console.TerminalRows(), 30);
  EXPECT_EQ(wired.console.TerminalColumns(), 100);
  EXPECT_TRUE(wired.ShowsScreen(screen));
  EXPECT_TRUE(wired.console.Renderer().Note().empty());
  // Beyond the screen the terminal stays blank.
  EXPECT_EQ(wired.terminal.At(27, 90).ch, U' ');
  EXPECT_EQ(wired.terminal.At(10, 85).bg, -2);
}

TEST(ConsoleSize, FirstFrameWaitsForTheAnswerThenAssumes80x25) {
  Wired wired;
  wired.answers = false;
  Screen screen(25);
  wired.Start();
  EXPECT_FALSE(wired.Turn(screen, {0, 0, true}));
  wired.now += SerialConsole::kSizeAnswerNs - 1;
  EXPECT_FALSE(wired.Turn(screen, {0, 0, true}));
  wired.now += 1;
  EXPECT_TRUE(wired.Turn(screen, {0, 0, true}));
  wired.Settle(screen, {0, 0, true});
  EXPECT_EQ(wired.console.TerminalRows(), 25);
  EXPECT_TRUE(wired.ShowsScreen(screen));
}

TEST(ConsoleSize, AResizeIsFoundByTheNextQueryAndRedrawn) {
  Wired wired;
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 0, true});
  wired.terminal.Resize(40, 120);
  wired.now += SerialConsole::kSizeQueryIntervalNs;
  wired.Settle(screen, {0, 0, true});
  EXPECT_EQ(wired.console.TerminalRows(), 40);
  EXPECT_EQ(wired.console.TerminalColumns(), 120);
  EXPECT_TRUE(wired.ShowsScreen(screen));
}

TEST(ConsoleSize, SmallerTerminalIsAskedToGrowAndShowsANoteAndTheStatusLine) {
  Wired wired(20, 80);
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 5, true});
  EXPECT_EQ(wired.console.TerminalRows(), 20);
  EXPECT_NE(wired.sent.find("\x1b[8;25;80t"), std::string::npos);
  EXPECT_NE(wired.console.Renderer().Note().find("5 rows"), std::string::npos);
  EXPECT_TRUE(wired.ShowsScreen(screen));
  // The note goes after its time; the top row then shows the screen again.
  wired.now += SerialConsole::kNoteNs;
  wired.Settle(screen, {0, 5, true});
  EXPECT_TRUE(wired.console.Renderer().Note().empty());
  EXPECT_TRUE(wired.ShowsScreen(screen));
}

// ---- Keys and the pointer ----

struct InputCase {
  const char* name;
  std::string bytes;
  std::vector<InputEvent> expected;
};

void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class ConsoleInput : public testing::TestWithParam<InputCase> {};

// The same bytes through the Linux host's decoder, with no time passing.
std::vector<InputEvent> LinuxHostEvents(const std::string& bytes) {
  host::KeyDecoder decoder;
  std::vector<InputEvent> events;
  decoder.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
               pc::HostTime{}, events);
  decoder.Tick(pc::HostTime{} + host::KeyDecoder::kEscapeTimeoutNs, events);
  return events;
}

TEST_P(ConsoleInput, GivesTheLinuxHostsKeysAndPointerReports) {
  const InputCase& c = GetParam();
  EXPECT_EQ(LinuxHostEvents(c.bytes), c.expected) << "the Linux host's decoder";
  // Whole, then a byte a poll (within the escape timeout), as a slow line brings them.
  for (bool split : {false, true}) {
    Wired wired;
    wired.Start();
    if (split) {
      for (char byte : c.bytes) {
        wired.port.Type(std::string(1, byte));
        wired.console.Poll(wired.now);
        wired.now += 100'000;
      }
    } else {
      wired.port.Type(c.bytes);
      wired.console.Poll(wired.now);
    }
    wired.console.Poll(wired.now + host::KeyDecoder::kEscapeTimeoutNs);
    EXPECT_EQ(wired.sink.events, c.expected) << (split ? "a byte a poll" : "all at once");
  }
}

const InputCase kInputCases[] = {
    {"Letters", "aZ\r", {KeyEvent(0x1E61), KeyEvent(0x2C5A), KeyEvent(0x1C0D)}},
    {"Alt1AndAlt2", "\x1b" "1\x1b" "2", {KeyEvent(0x7800), KeyEvent(0x7900)}},
    {"AltX", "\x1bx", {KeyEvent(0x2D00)}},
    {"Arrows", "\x1b[A\x1b[B\x1b[D\x1b[C\x1bOA", {KeyEvent(0x4800), KeyEvent(0x5000), KeyEvent(0x4B00),
                                                KeyEvent(0x4D00), KeyEvent(0x4800)}},
    {"CtrlUp", "\x1b[1;5A", {KeyEvent(0x8D00)}},
    {"F1F4F5F10F12", "\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[24~",
     {KeyEvent(0x3B00), KeyEvent(0x3E00), KeyEvent(0x3F00), KeyEvent(0x4400), KeyEvent(0x8600)}},
    // Modified F3 ends like the size answer but with a first parameter of 1: it stays a key.
    {"ModifiedF3", "\x1b[1;5R\x1b[1;2R", {KeyEvent(0x6000), KeyEvent(0x5600)}},
    {"LoneEsc", "\x1b", {KeyEvent(0x011B)}},
    {"CtrlCAndBackspace", "\x03\x7f", {KeyEvent(0x2E03), KeyEvent(0x0E08)}},
    {"PointerPressDragRelease", "\x1b[<0;10;25M\x1b[<32;11;24M\x1b[<0;11;24m",
     {PointerEvent(9, 24, 1), PointerEvent(10, 23, 1), PointerEvent(10, 23, 0)}},
    {"PointerMotionAndRightButton", "\x1b[<35;40;1M\x1b[<2;40;1M",
     {PointerEvent(39, 0, 0), PointerEvent(39, 0, 2)}},
    {"KeysAroundAReport", "a\x1b[<0;2;2Mb", {KeyEvent(0x1E61), PointerEvent(1, 1, 1), KeyEvent(0x3062)}},
    {"TypedCp437Character", "\xc3\xa9", {KeyEvent(0x0082)}},
};

INSTANTIATE_TEST_SUITE_P(Console, ConsoleInput, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase>& param) { return param.param.name; });

// The command key works as on Linux; the commands that need an operating system are not there.
TEST(ConsoleKeys, TheCommandKeyGivesItsListAndTheAltKeysButNotTheHostsCommands) {
  Wired wired;
  Screen screen = Screen::Blank(25);
  wired.Start();
  wired.Settle(screen, {0, 0, true});
  wired.port.Type("\x1d?");
  wired.Settle(screen, {0, 0, true});
  std::string second;
  for (int column = 0; column < 80; ++column) second += static_cast<char>(wired.terminal.At(1, column).ch);
  EXPECT_EQ(second.substr(0, second.find_last_not_of(' ') + 1), "  q         quit Korvalin at once (not on this machine)");
  wired.port.Type(" \x1dx\x1dq");
  wired.Settle(screen, {0, 0, true});
  EXPECT_EQ(wired.sink.events, std::vector<InputEvent>{KeyEvent(0x2D00)});
}

TEST(ConsoleKeys, LoneEscWaitsForTheTimeoutOnTheCallersClock) {
  Wired wired;
  wired.Start();
  wired.port.Type("\x1b");
  const pc::HostTime typed = wired.now;
  EXPECT_FALSE(wired.console.Poll(typed));
  EXPECT_FALSE(wired.console.Poll(typed + host::KeyDecoder::kEscapeTimeoutNs - 1));
  EXPECT_TRUE(wired.sink.events.empty());
  EXPECT_TRUE(wired.console.Poll(typed + host::KeyDecoder::kEscapeTimeoutNs));
  EXPECT_EQ(wired.sink.events, std::vector<InputEvent>{KeyEvent(0x011B)});
}

TEST(ConsoleKeys, SizeAnswerAmongKeysIsNoKey) {
  Wired wired;
  wired.Start();
  wired.port.Type("x\x1b[30;100Ry");
  wired.console.Poll(wired.now);
  EXPECT_EQ(wired.sink.events, (std::vector<InputEvent>{KeyEvent(0x2D78), KeyEvent(0x1579)}));
  EXPECT_EQ(wired.console.TerminalRows(), 30);
  EXPECT_EQ(wired.console.TerminalColumns(), 100);
}

TEST(ConsolePointer, RowsOfASmallerTerminalAreScreenRows) {
  Wired wired(20, 80);
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 2, true});
  ASSERT_EQ(wired.console.TerminalRows(), 20);
  // The terminal's last row shows the status line, screen row 24; its top rows the window.
  wired.port.Type("\x1b[<0;5;20M\x1b[<0;5;20m\x1b[<35;6;2M");
  wired.console.Poll(wired.now);
  EXPECT_EQ(wired.sink.events,
            (std::vector<InputEvent>{PointerEvent(4, 24, 1), PointerEvent(4, 24, 0),
                                     PointerEvent(5, wired.console.Renderer().ScreenRowAt(1), 0)}));
}

TEST(ConsolePointer, WithoutTheMouseReportsAreDropped) {
  Wired wired(25, 80, false);
  wired.Start();
  wired.port.Type("\x1b[<0;5;5Mq");
  wired.console.Poll(wired.now);
  EXPECT_EQ(wired.sink.events, std::vector<InputEvent>{KeyEvent(0x1071)});
}

TEST(ConsoleKeys, APollReadsABoundedNumberOfBytes) {
  Wired wired;
  wired.Start();
  wired.console.Poll(wired.now);  // the size answer
  wired.port.Type(std::string(3 * SerialConsole::kMostBytesReadPerPoll, 'a'));
  wired.console.Poll(wired.now);
  EXPECT_EQ(wired.sink.events.size(), SerialConsole::kMostBytesReadPerPoll);
  wired.console.Poll(wired.now);
  wired.console.Poll(wired.now);
  EXPECT_EQ(wired.sink.events.size(), 3 * SerialConsole::kMostBytesReadPerPoll);
}

// ---- A terminal that stops reading ----

// Many different screens while the port takes nothing: every call comes back, the queue never
// holds more than the frame it had, and the terminal is right once the port takes bytes again.
TEST(ConsoleStall, ShortStopQueuesOneFrameAndCatchesUp) {
  Wired wired;
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 0, true});
  screen.Write(0, 0, "first change", 0x1F);
  wired.port.room = 3;  // takes part of the next frame, then nothing
  EXPECT_TRUE(wired.Turn(screen, {0, 0, true}));
  const size_t queued = wired.console.QueuedBytes();
  EXPECT_GT(queued, 0u);
  for (int i = 0; i < 500; ++i) {
    screen.ScrollUp(0, 23);
    screen.Write(23, 0, "while stalled " + std::to_string(i), 0x0E);
    EXPECT_FALSE(wired.Turn(screen, {1, 23, true}));
    wired.console.Bell();
    EXPECT_LE(wired.console.QueuedBytes(), queued + SerialConsole::kOutputLimit);
    wired.now += kMs;  // 0.5 s in all: not yet a stall
  }
  EXPECT_EQ(wired.console.Drops(), 0u);
  wired.port.room = -1;
  wired.Settle(screen, {1, 23, true}, 20);
  EXPECT_TRUE(wired.ShowsScreen(screen));
  EXPECT_EQ(wired.terminal.CursorColumn(), 1);
}

TEST(ConsoleStall, LongStopDropsTheStaleFrameAndRedrawsEverything) {
  Wired wired;
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 0, true});
  screen.Write(3, 0, "\x01\xb0\xdb colours", 0x4E);
  wired.port.room = 13;  // the cut falls inside a sequence or a character
  wired.Turn(screen, {0, 0, true});
  for (int i = 0; i < 150; ++i) {  // 1.5 s
    screen.Write(10, 0, std::to_string(i), 0x2F);
    wired.Turn(screen, {0, 10, true});
    wired.now += 10 * kMs;
  }
  EXPECT_EQ(wired.console.Drops(), 1u);
  wired.port.room = -1;
  wired.Settle(screen, {4, 10, true}, 20);
  // The redraw begins with CAN, which ends an escape sequence the cut may have left open.
  EXPECT_NE(wired.sent.find("\x18\x1b[0m\x1b[r\x1b[2J"), std::string::npos);
  EXPECT_TRUE(wired.ShowsScreen(screen));
  EXPECT_EQ(wired.terminal.CursorRow(), 10);
  EXPECT_EQ(wired.terminal.CursorColumn(), 4);
  EXPECT_TRUE(wired.terminal.CursorVisible());
}

TEST(ConsoleStall, APortThatTakesAFewBytesAtATimeNeverDrops) {
  Wired wired;
  Screen screen = Screen::Blank(25);
  wired.Start();
  for (int i = 0; i < 400; ++i) {
    wired.port.room = 7;
    screen.ScrollUp(0, 23);
    screen.Write(23, 0, "slow line " + std::to_string(i), 0x1E);
    wired.Turn(screen, {0, 23, true});
    wired.now += kMs;
  }
  EXPECT_EQ(wired.console.Drops(), 0u);
  for (int i = 0; i < 2000 && wired.console.OutputPending(); ++i) {
    wired.port.room = 7;
    wired.Turn(screen, {0, 23, true});
    wired.now += kMs;
  }
  wired.port.room = -1;
  wired.Settle(screen, {0, 23, true}, 20);
  EXPECT_TRUE(wired.ShowsScreen(screen));
}

// ---- Stop ----

TEST(ConsoleStop, RestoresTheTerminalAndLeavesTheScreenText) {
  Wired wired;
  Screen screen = Screen::Blank(25);
  screen.Write(0, 0, "top line", 0x07);
  screen.Write(2, 3, "third", 0x1E);
  wired.Start();
  wired.Settle(screen, {0, 0, true});
  wired.port.TakeWritten();
  wired.console.Stop(screen.Span());
  EXPECT_EQ(wired.port.TakeWritten(), std::string(host::kTerminalRestore) + "\rtop line\r\n\r\n   third\r\n")
      << "the text starts at the left edge";
  EXPECT_FALSE(wired.console.Running());
  // Nothing more goes out, and input is left alone.
  screen.Write(0, 0, "after", 0x07);
  wired.port.Type("a");
  wired.view.Show(screen, {0, 0, true});
  EXPECT_FALSE(wired.console.Frame(wired.now + kMs));
  EXPECT_FALSE(wired.console.Poll(wired.now + 2 * kMs));
  EXPECT_TRUE(wired.port.written.empty());
  EXPECT_TRUE(wired.sink.events.empty());
}

// With rows kept as they scrolled off, the terminal is left those first, then the screen's rows.
TEST(ConsoleStop, LeavesTheKeptRowsBeforeTheScreensRows) {
  Wired wired;
  host::ScreenHistory history(wired.view, 100);
  wired.console.SetHistory(&history);
  Screen screen = Screen::Blank(25);
  screen.Write(0, 0, "gone", 0x07);
  screen.Write(1, 0, "stays", 0x1E);
  wired.Start();
  wired.Settle(screen, {0, 0, true});
  history.BeforeMove(0, 160, 160 * 23);  // the window scrolls: its top row leaves the screen
  screen.ScrollUp(0, 23);
  wired.Settle(screen, {0, 0, true});
  wired.port.TakeWritten();
  wired.console.Stop(screen.Span());
  EXPECT_EQ(wired.port.TakeWritten(),
            std::string(host::kTerminalRestore) + "\rgone\r\n\x1b[0;93;44mstays\x1b[0m\r\n");
}

TEST(ConsoleStop, CutsOffAHalfSentFrameAndFinishesOnceThePortTakesBytes) {
  Wired wired;
  Screen screen(25);
  wired.Start();
  wired.Settle(screen, {0, 0, true});
  screen.Write(0, 0, "changed", 0x2E);
  wired.port.room = 5;
  wired.view.Show(screen, {0, 0, true});
  EXPECT_TRUE(wired.console.Frame(wired.now));
  const std::string halfFrame = wired.port.TakeWritten();
  wired.console.Stop();
  EXPECT_TRUE(wired.console.OutputPending());
  // Long after: a stopped console keeps what it has to say, however long the port waits.
  wired.console.Flush(wired.now + 10 * SerialConsole::kStallNs);
  wired.port.room = -1;
  wired.console.Flush(wired.now + 10 * SerialConsole::kStallNs);
  EXPECT_FALSE(wired.console.OutputPending());
  EXPECT_EQ(halfFrame.size(), 5u);
  EXPECT_EQ(wired.port.TakeWritten(), std::string(host::kTerminalRestore) + "\r");
}

TEST(ConsoleStop, FinishesACharacterCutInTwoBeforeTheRestore) {
  // The same frame twice: once to find where its first glyph begins, once cut right after that.
  std::string frame;
  size_t lead = 0;
  for (int run = 0; run < 2; ++run) {
    Wired wired;
    Screen screen = Screen::Blank(25);
    wired.Start();
    wired.Settle(screen, {0, 0, true});
    screen.Write(4, 10, "\x01\x02\x03", 0x1E);
    wired.port.room = run == 0 ? -1 : static_cast<long>(lead) + 1;
    wired.view.Show(screen, {0, 0, true});
    ASSERT_TRUE(wired.console.Frame(wired.now));
    if (run == 0) {
      frame = wired.port.TakeWritten();
      while (lead < frame.size() && static_cast<uint8_t>(frame[lead]) < 0x80) ++lead;
      ASSERT_LT(lead + 2, frame.size());
      continue;
    }
    EXPECT_EQ(wired.port.TakeWritten(), frame.substr(0, lead + 1));
    wired.console.Stop();
    wired.port.room = -1;
    wired.console.Flush(wired.now);
    EXPECT_EQ(wired.port.TakeWritten(), frame.substr(lead + 1, 2) + host::kTerminalRestore + "\r");
  }
}

// ---- The 16550 at COM1 ----

// The registers of a 16550 as far as the console port uses them: the divisor latch, FIFOs,
// loopback, the line status. Bytes sent wait in the transmitter until Transmit().
class Fake16550 final : public PortIo {
 public:
  static constexpr uint16_t kBase = Uart16550ConsolePort::kCom1Base;

  uint8_t In(uint16_t port) override {
    ++reads[port];
    switch (port - kBase) {
      case 0:
        if (Dlab()) return divisorLow;
        return Pop();
      case 1: return Dlab() ? divisorHigh : interruptEnable;
      case 2: return fifoControl & 1 ? 0xC1 : 0x01;  // no interrupt pending
      case 3: return lineControl;
      case 4: return modemControl;
      case 5: return static_cast<uint8_t>((received.empty() ? 0 : 0x01) | (transmitter.empty() ? 0x60 : 0));
      default: return 0xFF;
    }
  }
  void Out(uint16_t port, uint8_t value) override {
    switch (port - kBase) {
      case 0:
        if (Dlab()) {
          divisorLow = value;
        } else if (modemControl & 0x10) {
          received.push_back(value);  // loopback
        } else {
          EXPECT_LT(transmitter.size(), fifoControl & 1 ? 16u : 1u) << "transmitter overrun";
          transmitter.push_back(value);
        }
        break;
      case 1:
        if (Dlab()) divisorHigh = value; else interruptEnable = value;
        break;
      case 2:
        fifoControl = value;
        if (value & 2) received.clear();
        if (value & 4) transmitter.clear();
        break;
      case 3: lineControl = value; break;
      case 4: modemControl = value; break;
      default: break;
    }
  }
  void Transmit() {
    wire.append(transmitter.begin(), transmitter.end());
    transmitter.clear();
  }
  bool Dlab() const { return (lineControl & 0x80) != 0; }
  uint8_t Pop() {
    if (received.empty()) return 0;
    const uint8_t byte = received.front();
    received.pop_front();
    return byte;
  }

  uint8_t divisorLow = 0, divisorHigh = 0, interruptEnable = 0xFF, fifoControl = 0, lineControl = 0, modemControl = 0;
  std::deque<uint8_t> received;
  std::string transmitter;
  std::string wire;
  std::map<uint16_t, int> reads;
};

// No device: every port reads 0xFF and writes go nowhere.
class EmptyBus final : public PortIo {
 public:
  uint8_t In(uint16_t) override {
    ++reads;
    return 0xFF;
  }
  void Out(uint16_t, uint8_t) override {}
  int reads = 0;
};

TEST(Uart16550ConsolePort, InitProgramsFullSpeed8N1WithFifosAndNoInterrupts) {
  Fake16550 uart;
  Uart16550ConsolePort port(uart);
  EXPECT_TRUE(port.Init());
  EXPECT_EQ(uart.divisorLow, 1);
  EXPECT_EQ(uart.divisorHigh, 0);
  EXPECT_EQ(uart.lineControl, 0x03);  // latch closed again
  EXPECT_EQ(uart.fifoControl & 0x01, 0x01);
  EXPECT_EQ(uart.interruptEnable, 0);
  EXPECT_EQ(uart.modemControl, 0x03);  // DTR and RTS; no loopback, OUT2 low
  EXPECT_TRUE(uart.received.empty()) << "the probe byte was left behind";
  EXPECT_TRUE(uart.wire.empty() && uart.transmitter.empty()) << "the probe reached the wire";
}

TEST(Uart16550ConsolePort, NoUartAnsweringIsFoundAndCostsBoundedReads) {
  EmptyBus bus;
  Uart16550ConsolePort port(bus);
  EXPECT_FALSE(port.Init());
  EXPECT_LT(bus.reads, 100);
}

TEST(Uart16550ConsolePort, FillsTheFifoOnceItIsEmpty) {
  Fake16550 uart;
  Uart16550ConsolePort port(uart);
  ASSERT_TRUE(port.Init());
  uart.reads.clear();
  int written = 0;
  while (port.CanWrite() && written < 100) {
    port.Write(static_cast<uint8_t>('a' + written % 26));
    ++written;
  }
  EXPECT_EQ(written, 16);
  EXPECT_EQ(uart.reads[Fake16550::kBase + 5], 2) << "line status read once a FIFO, once to find it full";
  uart.Transmit();
  EXPECT_TRUE(port.CanWrite());
  EXPECT_EQ(uart.wire, "abcdefghijklmnop");
}

TEST(Uart16550ConsolePort, ReadsWhatArrived) {
  Fake16550 uart;
  Uart16550ConsolePort port(uart);
  ASSERT_TRUE(port.Init());
  EXPECT_FALSE(port.CanRead());
  uart.received = {'h', 'i'};
  ASSERT_TRUE(port.CanRead());
  EXPECT_EQ(port.Read(), 'h');
  EXPECT_EQ(port.Read(), 'i');
  EXPECT_FALSE(port.CanRead());
}

// The console over the UART: frames leave through the FIFO as it empties, keys come in.
TEST(Uart16550ConsolePort, CarriesTheConsole) {
  Fake16550 uart;
  Uart16550ConsolePort port(uart);
  ASSERT_TRUE(port.Init());
  RecordingSink sink;
  ScreenFeed view;
  Screen screen(25);
  view.Show(screen, {2, 3, true});
  SerialConsole console(port, view, sink, true);
  host::VtermModel terminal(25, 80);
  pc::HostTime now{1'000'000'000};
  console.Start(now);
  for (int i = 0; i < 3000; ++i) {
    if (i == 10) uart.received = {0x1b, '[', '2', '5', ';', '8', '0', 'R', 0x1b, 'x'};
    console.Poll(now);
    console.Frame(now);
    uart.Transmit();  // the line takes what the FIFO holds
    now += 100'000;
  }
  terminal.Feed(uart.wire);
  EXPECT_EQ(sink.events, std::vector<InputEvent>{KeyEvent(0x2D00)});
  EXPECT_FALSE(console.OutputPending());
  EXPECT_TRUE(Shows(terminal, screen, console.Renderer()));
  EXPECT_EQ(terminal.CursorRow(), 3);
  EXPECT_EQ(terminal.CursorColumn(), 2);
}

}  // namespace
}  // namespace korvalin::baremetal
