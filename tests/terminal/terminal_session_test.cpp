// The terminal session on the emulated PC's screen view, its frames replayed into libvterm, on a
// host clock the test moves: the terminal shows video memory and the cursor after any run of the
// program's writes, scrolls and cursor moves; frames are paced and the session says when it next
// has work; keys and pointer reports reach the sink; a restart draws everything again.
#include "terminal/terminal_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emulated/machine.h"
#include "platform/video_console.h"
#include "support/scripted_host.h"
#include "support/test_line.h"
#include "terminal/terminal_models.h"

namespace korvalin::host {
namespace {

// Nanoseconds in a millisecond: the session's times, kFrameIntervalNs and NsAfter all count in
// nanoseconds.
constexpr uint64_t kMs = 1'000'000;
// The pacing window: the tests below expect no more than two frames in any one interval.
constexpr uint64_t kInterval = TerminalSession::kFrameIntervalNs;

// An emulated PC whose screen the program writes through its platform calls, and a session showing
// it in a libvterm terminal that takes everything it is sent.
struct Rig {
  // The model and the session are given the same terminal size; a test that resizes one must
  // resize the other, as SessionFit does, or ShowsScreen compares two different views.
  explicit Rig(int terminalRows = 25, int terminalColumns = 80, uint8_t screenRows = 25, bool mouse = true)
      : terminal(terminalRows, terminalColumns) {
    // The screen's rows must be in the config before the machine is made from it.
    config.rows = screenRows;
    machine = std::make_unique<pc::PcMachine>(config, machineClock, line, host);
    host.Attach(*machine);
    session = std::make_unique<TerminalSession>(*machine, sink, out, mouse);
    // Without this the session would not know the terminal's size, and the renderer's view could
    // differ from the VtermModel's.
    session->SetTerminalSize(terminalRows, terminalColumns);
  }

  // Each cell is two bytes of video memory, code then attribute: row 3, column 4 is offset (3 * 80
  // + 4) * 2 = 488 and its attribute 489.
  void Poke(int row, int column, uint8_t code, uint8_t attribute) {
    const auto offset = static_cast<uint16_t>((row * kScreenColumns + column) * 2);
    machine->VideoPoke(offset, code);
    machine->VideoPoke(static_cast<uint16_t>(offset + 1), attribute);
  }
  // Rows top+1..bottom move up a row, as the terminal window scrolls.
  void ScrollUp(int top, int bottom) {
    // A row is 160 bytes (80 cells of two). ScrollUp(0, 23) moves 23 rows, 3680 bytes, from row 1
    // to row 0; row bottom keeps its old contents, so the caller writes it afresh.
    machine->VideoMove(static_cast<uint16_t>(top * 160), static_cast<uint16_t>((top + 1) * 160),
                       static_cast<uint16_t>((bottom - top) * 160));
  }
  // Hands the terminal what is queued.
  void Carry() {
    // Whatever Front offers is consumed, kept in sent for later searches such as the resize
    // request, and fed to the model.
    const std::string bytes(out.Front());
    out.Consume(bytes.size());
    sent += bytes;
    terminal.Feed(bytes);
  }
  // Carrying at once empties the queue, so the next frame never waits on the terminal;
  // AFrameWaitsUntilTheLastHasGone calls the session directly to see that wait.
  bool Frame() {
    const bool drawn = session->Frame(now);
    Carry();
    return drawn;
  }
  // Forty frames a millisecond apart let paced changes and due timers be drawn before a test
  // looks.
  void Settle(int turns = 40) {
    for (int i = 0; i < turns; ++i) {
      Frame();
      now += kMs;
    }
  }
  // With checkOutside set, every terminal cell outside the screen's view must be a blank on the
  // default background.
  testing::AssertionResult ShowsScreen() const {
    return host::ShowsScreen(terminal, machine->ScreenCells(), machine->ScreenRows(), session->Renderer(), true);
  }
  // The rows that scroll off kept for the session, and the program's console to write with, its
  // window the terminal window (white on blue) over a status line.
  void KeepHistory(size_t capacity = 1000) {
    // The watch is set before the console writes anything, so every row scrolled off from here on
    // is kept.
    history = std::make_unique<ScreenHistory>(*machine, capacity);
    machine->SetScreenWatch(history.get());
    session->SetHistory(history.get());
    console = std::make_unique<VideoConsole>(*machine);
    const int rows = machine->ScreenRows();
    // STATUS goes on the screen's last row through a one-row window, before the window becomes
    // every row above it.
    console->SetWindow(1, rows, 80, rows);
    console->PutText("STATUS");
    console->SetWindow(1, 1, 80, rows - 1);
    // Yellow (14) on blue (1), the attribute 0x1E.
    console->SetForeground(14);
    console->SetBackground(1);
  }
  // With the 24-row window, lines beyond 23 push the window's top row off: 60 lines leave 37 kept,
  // with the cursor on the empty row under the last.
  void Lines(int first, int last) {
    for (int i = first; i <= last; ++i) console->PutLine("line " + std::to_string(i));
  }
  // Input is stamped with the rig's clock, so Esc timeouts and prompts count from now.
  void Type(const std::string& bytes) { session->Input(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), now); }
  // A terminal row as text: ASCII as it is, any other character as '?', trailing blanks cut.
  std::string Row(int row) const {
    std::string text;
    for (int column = 0; column < session->TerminalColumns(); ++column) {
      const char32_t ch = terminal.At(row, column).ch;
      // A non-ASCII character such as the é typed at a prompt reads as '?'.
      text += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  pc::VirtualClock machineClock;
  test::TestLine line;
  test::ScriptedHost host{machineClock};
  pc::MachineConfig config;
  std::unique_ptr<pc::PcMachine> machine;
  RecordingSink sink;
  OutputQueue out;
  VtermModel terminal;
  std::unique_ptr<TerminalSession> session;
  std::unique_ptr<ScreenHistory> history;
  std::unique_ptr<VideoConsole> console;
  // The host clock moves only when a test or Settle moves it.
  pc::HostTime now{2'000'000'000};
  // Every byte handed to the terminal since the rig was made.
  std::string sent;
};

// ---- The screen ----

struct SizeCase {
  const char* name;
  int terminalRows;
  int terminalColumns;
  uint8_t screenRows;
};

// Lets gtest print a case by its name.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class SessionScreen : public testing::TestWithParam<SizeCase> {};

TEST_P(SessionScreen, ShowsVideoMemoryAndTheCursorThroughWritesScrollsAndMoves) {
  const SizeCase& c = GetParam();
  Rig rig(c.terminalRows, c.terminalColumns, c.screenRows);
  const int rows = c.screenRows;
  // A fixed seed makes the 400 steps the same on every run.
  std::mt19937 rng(2024);
  auto next = [&](int bound) { return static_cast<int>(rng() % static_cast<uint32_t>(bound)); };
  for (int step = 0; step < 400; ++step) {
    switch (next(4)) {
      case 0:
        // One step in four scrolls every row but the last and writes a new row of printable
        // characters, 0x20..0x7E, above the status line.
        rig.ScrollUp(0, rows - 2);
        for (int column = 0; column < kScreenColumns; ++column) {
          rig.Poke(rows - 2, column, static_cast<uint8_t>(0x20 + next(95)), 0x1E);
        }
        break;
      case 1:
        // The cursor stays in rows 0..rows-2, off the status line.
        rig.machine->BiosSetCursor(static_cast<uint8_t>(next(kScreenColumns)), static_cast<uint8_t>(next(rows - 1)));
        break;
      default:
        // Two steps in four write any code and any attribute, blink or bright background bits
        // included; ShowsScreen looks at the background's low three bits only.
        rig.Poke(next(rows), next(kScreenColumns), static_cast<uint8_t>(next(256)), static_cast<uint8_t>(next(256)));
        break;
    }
    rig.Frame();
    // Gaps of 0..19 ms sometimes fall inside the pacing window, so some frames are held back and
    // drawn later.
    rig.now += static_cast<uint64_t>(next(20)) * kMs;
  }
  rig.Settle();
  EXPECT_TRUE(rig.ShowsScreen());
  const CursorView cursor = rig.machine->ScreenCursor();
  // The cursor's position is checked only where the terminal holds the whole screen, because a
  // smaller view maps screen rows to other terminal rows.
  if (c.terminalRows >= rows && c.terminalColumns >= kScreenColumns) {
    EXPECT_EQ(rig.terminal.CursorRow(), cursor.row);
    EXPECT_EQ(rig.terminal.CursorColumn(), cursor.column);
  }
}

// Twenty terminal rows under a 25-row screen pin the status line to the terminal's last row; sixty
// columns cut off the screen's right side.
const SizeCase kSizes[] = {
    {"Fits", 25, 80, 25},
    {"Larger", 30, 100, 25},
    {"FewerRowsPinsTheStatusLine", 20, 80, 25},
    {"FewerColumns", 25, 60, 25},
    {"FiftyRows", 50, 80, 50},
};

// Each case's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Sizes, SessionScreen, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<SizeCase>& param) { return param.param.name; });

// The machine counts a cursor move as a change of the screen: a move alone is drawn.
TEST(SessionScreenChanges, ACursorMoveAloneIsDrawn) {
  Rig rig;
  rig.Settle();
  // Ten quiet intervals leave the pacing window empty, so a frame is allowed at once.
  rig.now += 10 * kInterval;
  rig.machine->BiosSetCursor(17, 9);
  EXPECT_TRUE(rig.Frame());
  EXPECT_EQ(rig.terminal.CursorRow(), 9);
  EXPECT_EQ(rig.terminal.CursorColumn(), 17);
}

TEST(SessionScreenChanges, NothingChangedNothingDrawnAndNothingToWaitFor) {
  Rig rig;
  rig.Settle();
  // Measured after Settle, so anything sent later comes from the loop alone.
  const size_t before = rig.sent.size();
  for (int i = 0; i < 100; ++i) {
    rig.now += kInterval;
    EXPECT_FALSE(rig.Frame());
  }
  EXPECT_EQ(rig.sent.size(), before);
  // kHostNever: the session asks for no timer while nothing is pending.
  EXPECT_EQ(rig.session->NextRun(), pc::kHostNever);
}

// After a restart nothing is known of the terminal, its cursor included: a terminal that was set
// up again meanwhile (cursor hidden, screen cleared) is drawn whole and shows the cursor again.
TEST(SessionScreenChanges, ARestartDrawsEveryCellAndTheCursorAgain) {
  Rig rig;
  rig.Poke(3, 4, 'R', 0x4E);
  rig.machine->BiosSetCursor(2, 5);
  rig.Settle();
  // Fed behind the session's back, so the renderer still believes the terminal shows the old cells
  // and a visible cursor.
  rig.terminal.Feed("\x1b[?25l\x1b[2J");
  rig.session->Restart();
  EXPECT_TRUE(rig.Frame());
  EXPECT_TRUE(rig.ShowsScreen());
  EXPECT_TRUE(rig.terminal.CursorVisible());
}

// ---- Pacing, on the virtual clock ----

TEST(SessionPacing, AStreamGetsAFrameAnIntervalAndItsLastChange) {
  Rig rig;
  // Two turns draw the first full frame, so the loop sees only changes.
  rig.Settle(2);
  std::vector<pc::HostTime> frames;
  for (int i = 0; i < 200; ++i) {  // a change every millisecond
    rig.Poke(0, i % 40, static_cast<uint8_t>('A' + i / 40), 0x1E);
    if (rig.Frame()) frames.push_back(rig.now);
    rig.now += kMs;
  }
  for (size_t i = 2; i < frames.size(); ++i) {
    // frames[i] and frames[i - 2] at least an interval apart means at most two frames in any
    // interval.
    EXPECT_GE(NsAfter(frames[i], frames[i - 2]), kInterval) << "three frames within one interval at " << i;
  }
  // With a change each millisecond for 200 ms, the count is about one frame per interval, plus at
  // most two.
  EXPECT_GE(frames.size(), 200 * kMs / kInterval);
  EXPECT_LE(frames.size(), 200 * kMs / kInterval + 2);
  // The last change is drawn when the session says.
  const pc::HostTime next = rig.session->NextRun();
  ASSERT_NE(next, pc::kHostNever);
  ASSERT_LE(NsAfter(next, rig.now), kInterval);
  rig.now = next;
  EXPECT_TRUE(rig.Frame());
  EXPECT_TRUE(rig.ShowsScreen());
}

TEST(SessionPacing, ALoneChangeIsDrawnAtOnceAndAThirdWaitsForTheTimeItIsGiven) {
  Rig rig;
  rig.Settle(2);
  rig.now += 10 * kInterval;  // quiet
  const pc::HostTime first = rig.now;
  rig.Poke(0, 0, 'K', 0x07);
  EXPECT_LE(rig.session->NextRun(), rig.now) << "a lone change is due at once";
  EXPECT_TRUE(rig.Frame());
  rig.now += kMs;
  rig.Poke(0, 1, 'E', 0x07);
  // A second frame one millisecond later is still allowed.
  EXPECT_TRUE(rig.Frame()) << "the second frame in the window";
  rig.now += kMs;
  rig.Poke(0, 2, 'S', 0x07);
  EXPECT_FALSE(rig.Frame());
  // The third is due one interval after the second frame, at first + kInterval + kMs; one
  // nanosecond earlier the session still refuses.
  EXPECT_EQ(rig.session->NextRun(), first + kInterval + kMs);
  rig.now = first + kInterval + kMs - 1;
  EXPECT_FALSE(rig.Frame());
  rig.now += 1;
  EXPECT_TRUE(rig.Frame());
  EXPECT_TRUE(rig.ShowsScreen());
}

TEST(SessionPacing, AFrameWaitsUntilTheLastHasGone) {
  Rig rig;
  rig.Settle(2);
  rig.now += 10 * kInterval;
  rig.Poke(1, 1, 'A', 0x07);
  // The frame's bytes stay in the queue, not carried.
  ASSERT_TRUE(rig.session->Frame(rig.now));  // left in the queue
  rig.now += 10 * kInterval;
  rig.Poke(1, 2, 'B', 0x07);
  EXPECT_FALSE(rig.session->Frame(rig.now));
  // While a frame sits in the queue, no new frame is made and no time is asked for; only emptying
  // the queue frees the session.
  EXPECT_EQ(rig.session->NextRun(), pc::kHostNever) << "the host waits for the terminal, not the clock";
  rig.Carry();
  EXPECT_LE(rig.session->NextRun(), rig.now);
  EXPECT_TRUE(rig.Frame());
  EXPECT_TRUE(rig.ShowsScreen());
}

// ---- The terminal's size ----

TEST(SessionFit, ATooSmallTerminalIsAskedOnceToGrowAndTheNoteGoesWhenTheSessionSays) {
  Rig rig(20, 80);
  EXPECT_TRUE(rig.Frame());
  // The request to resize to 25 rows by 80, CSI 8;25;80 t, is the very first thing sent.
  EXPECT_EQ(rig.sent.find("\x1b[8;25;80t"), 0u) << "asked before the first frame";
  // 25 screen rows less 20 terminal rows gives 5.
  EXPECT_NE(rig.session->Renderer().Note().find("5 rows not shown"), std::string::npos);
  EXPECT_TRUE(rig.ShowsScreen());
  // The note's removal is the session's next work, kNoteNs after the frame.
  EXPECT_EQ(rig.session->NextRun(), rig.now + TerminalSession::kNoteNs);

  rig.now = rig.session->NextRun();
  EXPECT_TRUE(rig.Frame());
  EXPECT_TRUE(rig.session->Renderer().Note().empty());
  EXPECT_TRUE(rig.ShowsScreen());

  rig.session->SetTerminalSize(22, 80);  // another size that hides rows: told again, not asked again
  rig.terminal.Resize(22, 80);
  EXPECT_TRUE(rig.Frame());
  EXPECT_NE(rig.session->Renderer().Note().find("3 rows not shown"), std::string::npos);
  // The first and last resize request being at the same place means it was sent once.
  EXPECT_EQ(rig.sent.find("\x1b[8;"), rig.sent.rfind("\x1b[8;"));
  // Once the terminal fits, the note goes with the next frame without waiting for its time.
  rig.session->SetTerminalSize(25, 80);  // fits: the note goes at once
  rig.terminal.Resize(25, 80);
  EXPECT_TRUE(rig.Frame());
  EXPECT_TRUE(rig.session->Renderer().Note().empty());
  EXPECT_TRUE(rig.ShowsScreen());
}

// ---- Keys and the pointer ----

std::span<const uint8_t> Bytes(const std::string& text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The note has been read once a key comes: it goes with that key's frame, the key still reaches
// the program, and the same size does not bring it back. A pointer report leaves it.
TEST(SessionFit, TheFirstKeyTakesTheNoteAway) {
  Rig rig(24, 80);
  EXPECT_TRUE(rig.Frame());
  // 25 screen rows on 24 terminal rows.
  ASSERT_NE(rig.session->Renderer().Note().find("1 row not shown"), std::string::npos);

  // An xterm SGR report, 35, is motion with no button pressed; it leaves the note.
  EXPECT_TRUE(rig.session->Input(Bytes("\x1b[<35;10;5M"), rig.now));  // the pointer moves
  EXPECT_FALSE(rig.session->Renderer().Note().empty());

  EXPECT_TRUE(rig.session->Input(Bytes("h"), rig.now));
  EXPECT_TRUE(rig.session->Renderer().Note().empty());
  // BIOS key form: scan code in the high byte, ASCII in the low; 'h' is 0x23 and 0x68.
  EXPECT_EQ(rig.sink.events.back(), KeyEvent(0x2368));
  EXPECT_TRUE(rig.Frame());
  EXPECT_TRUE(rig.ShowsScreen());
  rig.now += TerminalSession::kNoteNs;
  // The note's timer went with the note, so nothing is drawn when its time comes.
  EXPECT_FALSE(rig.Frame());
  EXPECT_TRUE(rig.session->Renderer().Note().empty());
}

TEST(SessionInput, KeysAndPointerReportsReachTheSink) {
  Rig rig;
  EXPECT_TRUE(rig.session->Input(Bytes("a\x1b[A\x1b[<0;10;25M"), rig.now));
  // The SGR report's column 10 and row 25 count from one; the sink gets 9 and 24, with 1 for the
  // left button.
  EXPECT_EQ(rig.sink.events, (std::vector<InputEvent>{KeyEvent(0x1E61), KeyEvent(0x4800), PointerEvent(9, 24, 1)}));
}

TEST(SessionInput, PointerRowsOfASmallTerminalAreScreenRowsAndWithoutTheMouseNone) {
  for (bool mouse : {true, false}) {
    Rig rig(20, 80, 25, mouse);
    rig.Settle();
    rig.session->Input(Bytes("\x1b[<0;5;20Mq"), rig.now);
    std::vector<InputEvent> expected;
    // Row 20 of a 20-row terminal shows the status line, so the report maps to screen row 24.
    if (mouse) expected.push_back(PointerEvent(4, 24, 1));  // the terminal's last row: the status line
    expected.push_back(KeyEvent(0x1071));
    EXPECT_EQ(rig.sink.events, expected) << (mouse ? "with" : "without") << " the mouse";
  }
}

TEST(SessionInput, ALoneEscIsAKeyAtTheTimeTheSessionGives) {
  Rig rig;
  rig.Settle();
  const pc::HostTime typed = rig.now;
  // A lone Esc may start a sequence, so no key is made yet.
  EXPECT_FALSE(rig.session->Input(Bytes("\x1b"), typed));
  const pc::HostTime due = typed + KeyDecoder::kEscapeTimeoutNs;
  EXPECT_EQ(rig.session->NextRun(), due);
  // One nanosecond before the timeout still nothing reaches the sink.
  EXPECT_FALSE(rig.session->InputTimeouts(due - 1));
  EXPECT_TRUE(rig.sink.events.empty());
  EXPECT_TRUE(rig.session->InputTimeouts(due));
  EXPECT_EQ(rig.sink.events, std::vector<InputEvent>{KeyEvent(0x011B)});
  EXPECT_EQ(rig.session->NextRun(), pc::kHostNever);
}

TEST(SessionInput, TheEndOfAnAnswerIsNoKeyAndEndsTheAnswersSequence) {
  Rig rig;
  rig.Settle();
  // A report cut before its final byte, CSI 30;100, the form of a cursor position answer;
  // AnswerEnd gives the final R and the digits become no keys.
  rig.session->Input(Bytes("x\x1b[30;100"), rig.now);
  rig.session->AnswerEnd('R', rig.now);
  rig.session->Input(Bytes("y"), rig.now);
  // 'x' is 0x2D78 and 'y' 0x1579; nothing of the report shows between them.
  EXPECT_EQ(rig.sink.events, (std::vector<InputEvent>{KeyEvent(0x2D78), KeyEvent(0x1579)}));
  EXPECT_EQ(rig.session->NextRun(), pc::kHostNever) << "nothing of the answer left pending";
}

// ---- The command key ----

// The host's side of the commands, as a test sets it.
class FakeCommands final : public HostCommands {
 public:
  // An empty reason means available; here only RunCommand can be refused, with runUnavailable as
  // its reason.
  std::string Unavailable(HostCommand command) const override {
    return command == HostCommand::RunCommand ? runUnavailable : "";
  }
  void Give(HostCommand command, const std::string& argument) override { given.push_back({command, argument}); }
  bool Working() const override { return working; }
  // Counts each stop and ends the work, so Working turns false.
  void StopWork() override {
    ++stops;
    working = false;
  }

  struct Given {
    HostCommand command;
    std::string argument;
    bool operator==(const Given&) const = default;
  };
  std::vector<Given> given;
  std::string runUnavailable;
  bool working = false;
  int stops = 0;
};

TEST(SessionCommandKey, TheListIsDrawnOverTheScreenAndTheKeyThatClosesItGoesNowhere) {
  Rig rig;
  rig.Poke(0, 0, 'A', 0x1E);
  rig.Poke(12, 40, 'B', 0x1E);
  rig.Settle();
  // 0x1D is Ctrl+], the command key by default; '?' after it opens the list.
  rig.Type("\x1d?");
  rig.Settle();
  EXPECT_TRUE(rig.session->HelpShown());
  EXPECT_EQ(rig.Row(0), " Korvalin's own commands: Ctrl+], then");
  EXPECT_EQ(rig.Row(1), "  q         quit Korvalin at once (not on this machine)");
  rig.Type("a");
  rig.Settle();
  EXPECT_FALSE(rig.session->HelpShown());
  EXPECT_TRUE(rig.ShowsScreen()) << "the screen as it was, cell for cell";
  rig.Type("b");
  // The 'a' that closed the list reached no one; only 'b' arrives, as 0x3062.
  EXPECT_EQ(rig.sink.events, std::vector<InputEvent>{KeyEvent(0x3062)}) << "only the key after the closing one";
}

TEST(SessionCommandKey, TwiceItIsTypedAndLettersGiveTheirAltKeys) {
  Rig rig;
  // In order: Ctrl+] twice types it (0x1B1D); 'x' and 'R' give Alt+X and Alt+R, a capital the same
  // as a small letter; '1' gives Alt+1 (0x7800); PgUp with no history starts no look back, so the
  // 'q' after it is typed.
  rig.Type("\x1d\x1d" "\x1dx" "\x1dR" "\x1d" "1" "\x1d\x1b[5~" "q");
  EXPECT_EQ(rig.sink.events, (std::vector<InputEvent>{KeyEvent(0x1B1D), KeyEvent(0x2D00), KeyEvent(0x1300),
                                                       KeyEvent(0x7800), KeyEvent(0x1071)}))
      << "PgUp with nothing kept looks back at nothing, and q after it is typed";
  // Zero leaves no command key, so every byte is typed.
  rig.session->SetCommandKey(0);
  rig.Type("\x1d?");
  // Five keys before, plus Ctrl+] and '?', makes seven.
  EXPECT_EQ(rig.sink.events.size(), 7u) << "with none, Ctrl+] and ? are typed";
}

TEST(SessionCommandKey, WithoutTheHostsCommandsAMessageSaysSoUntilItsTimeIsUp) {
  Rig rig;
  rig.Settle();
  // Without host commands, neither 'q' nor 's' types anything; the message left is the last one's.
  rig.Type("\x1dq\x1ds");
  rig.Settle(2);
  EXPECT_TRUE(rig.sink.events.empty());
  EXPECT_EQ(rig.Row(0), "Ctrl+] s: not on this machine");
  // Settle(2) moved the clock 2 ms past the typing, so the message ends kMessageNs after it was
  // typed.
  EXPECT_EQ(rig.session->NextRun(), rig.now - 2 * kMs + TerminalSession::kMessageNs);
  rig.now = rig.session->NextRun();
  rig.Settle(2);
  EXPECT_TRUE(rig.ShowsScreen());
}

TEST(SessionCommandKey, APromptTakesItsAnswerUpToEnterAndTheCommandKeyLeavesIt) {
  Rig rig;
  FakeCommands commands;
  commands.runUnavailable = "not on the loopback plug";
  rig.session->SetHostCommands(&commands);
  rig.Settle();
  rig.Type("\x1ds");
  rig.Settle();
  ASSERT_TRUE(rig.session->PromptOpen());
  // DEL (0x7F) erases 'b'; é arrives as two UTF-8 bytes.
  rig.Type("ab\x7f" "c\xc3\xa9 d");
  rig.Settle();
  EXPECT_EQ(rig.Row(0), "Send file: ac? d");
  EXPECT_EQ(rig.terminal.CursorRow(), 0);
  // "Send file: " is 11 columns, the answer "ac? d" 5 more, so the cursor sits at column 16.
  EXPECT_EQ(rig.terminal.CursorColumn(), 16);
  EXPECT_TRUE(rig.terminal.CursorVisible());
  rig.Type("\r");
  // The answer is given as it was typed, é still in UTF-8.
  EXPECT_EQ(commands.given, (std::vector<FakeCommands::Given>{{HostCommand::SendFile, "ac\xc3\xa9 d"}}));

  // Ctrl+U clears "xyz"; after 'w' the command key leaves the prompt unanswered, and the next
  // prompt's empty answer is given to no one either.
  rig.Type("\x1ds" "xyz\x15" "w" "\x1d" "\x1ds\r");  // Ctrl+U, the command key, an empty answer
  rig.Type("\x1dr");  // not here: said so, nothing asked
  rig.Settle();
  EXPECT_EQ(rig.Row(0), "Ctrl+] r: not on the loopback plug");
  rig.Type("\x1dq");
  EXPECT_EQ(commands.given.size(), 2u);
  // The refused 'r' asked nothing, so Quit is only the second command given.
  EXPECT_EQ(commands.given.back(), (FakeCommands::Given{HostCommand::Quit, ""}));
  EXPECT_TRUE(rig.sink.events.empty()) << "nothing typed at the prompts reached the program";
  rig.now += TerminalSession::kMessageNs;
  rig.Settle();
  EXPECT_TRUE(rig.ShowsScreen());
}

TEST(SessionCommandKey, WhileACommandWorksTheCommandKeyStopsIt) {
  Rig rig;
  FakeCommands commands;
  commands.working = true;
  rig.session->SetHostCommands(&commands);
  rig.session->SetProgress("Sending f: 1 of 9 bytes");
  rig.Settle();
  // The progress text takes the top row while the work goes on.
  EXPECT_EQ(rig.Row(0), "Sending f: 1 of 9 bytes");
  rig.Type("\x1dq");
  // While the host works, the command key stops the work rather than taking the next key as a
  // command.
  EXPECT_EQ(commands.stops, 1);
  EXPECT_TRUE(commands.given.empty());
  EXPECT_EQ(rig.sink.events, std::vector<InputEvent>{KeyEvent(0x1071)}) << "q after the stop is typed";
  rig.session->SetProgress("");
  rig.Settle();
  EXPECT_TRUE(rig.ShowsScreen());
}

// ---- Looking back ----

TEST(SessionLookBack, ShiftPgUpShowsTheKeptRowsOverTheLiveScreenAndGoesBackToLineOne) {
  Rig rig;
  rig.KeepHistory();
  rig.Lines(1, 60);  // 37 scroll off the 24-row window
  rig.Settle();
  // CSI 5;2~ is Shift+PgUp.
  rig.Type("\x1b[5;2~");
  rig.Settle();
  ASSERT_TRUE(rig.session->Browsing());
  EXPECT_EQ(rig.Row(0).substr(0, 7), "line 15");  // 23 rows up: a page less one of overlap
  EXPECT_NE(rig.Row(0).find("Scrollback: row 15 of 61"), std::string::npos) << rig.Row(0);
  EXPECT_EQ(rig.Row(23), "line 38");
  EXPECT_EQ(rig.Row(24), "STATUS");
  // The cursor is hidden while the past is shown.
  EXPECT_FALSE(rig.terminal.CursorVisible());
  rig.Type("\x1b[5;2~\x1b[5;2~");
  rig.Settle();
  // Two more pages would reach row -31; the view stops at row 1.
  EXPECT_EQ(rig.Row(0).substr(0, 7), "line 1 ");
  EXPECT_NE(rig.Row(0).find("row 1 of 61"), std::string::npos);
  for (int row = 1; row < 24; ++row) EXPECT_EQ(rig.Row(row), "line " + std::to_string(row + 1));
  EXPECT_TRUE(rig.sink.events.empty());
}

TEST(SessionLookBack, TheProgramRunsOnMeanwhileAndAKeyGoesBackToTheLiveScreenAndIsTyped) {
  Rig rig;
  rig.KeepHistory();
  rig.Lines(1, 60);
  rig.Settle();
  // The command key with PgUp also starts looking back; with two Shift+PgUp after it, the view
  // reaches row 1.
  rig.Type("\x1d\x1b[5~\x1b[5;2~\x1b[5;2~");
  rig.Lines(61, 100);  // the view stays on what it shows
  rig.Settle();
  EXPECT_EQ(rig.Row(0).substr(0, 7), "line 1 ");
  EXPECT_NE(rig.Row(0).find("row 1 of 101"), std::string::npos);
  EXPECT_EQ(rig.Row(23), "line 24");
  rig.Type("k");
  rig.Settle();
  EXPECT_FALSE(rig.session->Browsing());
  EXPECT_TRUE(rig.ShowsScreen()) << "the live screen, current";
  EXPECT_EQ(rig.Row(22), "line 100");
  // The key that ended the look back is typed as well, 'k' as 0x256B.
  EXPECT_EQ(rig.sink.events, std::vector<InputEvent>{KeyEvent(0x256B)});
}

TEST(SessionLookBack, TheWheelAndShiftPgDnComeBackAndAClickEndsItUnseenByTheProgram) {
  Rig rig;
  rig.KeepHistory();
  rig.Lines(1, 60);
  rig.Settle();
  rig.Type("\x1b[<64;5;5M");
  rig.Settle();
  EXPECT_EQ(rig.Row(0).substr(0, 7), "line 35");  // three rows up
  rig.Type("\x1b[<65;5;5M");
  EXPECT_FALSE(rig.session->Browsing()) << "three rows down: the live screen";
  rig.Type("\x1b[5;2~\x1b[5;2~\x1b[6;2~");
  rig.Settle();
  EXPECT_EQ(rig.Row(0).substr(0, 7), "line 24");
  rig.Type("\x1b[6;2~");
  EXPECT_FALSE(rig.session->Browsing());

  // A click ends the look back; the drag and release that follow it reach the program as no press,
  // and the sink gets only two reports with no button, at columns 10 and 11.
  rig.Type("\x1b[5;2~\x1b[<0;10;25M\x1b[<32;11;25M\x1b[<0;11;25m\x1b[<35;12;25M");
  EXPECT_FALSE(rig.session->Browsing());
  EXPECT_EQ(rig.sink.events, (std::vector<InputEvent>{PointerEvent(10, 24, 0), PointerEvent(11, 24, 0)}))
      << "the press, the drag and the release were the host's; the reports after them the program's";
  rig.Settle();
  EXPECT_TRUE(rig.ShowsScreen());
}

TEST(SessionLookBack, WithNothingKeptShiftPgUpIsPgUpAndTheWheelNothing) {
  Rig rig;
  rig.Type("\x1b[5;2~\x1b[6;2~\x1b[<64;5;5M");
  // With nothing kept, Shift+PgUp and Shift+PgDn arrive as plain PgUp (0x4900) and PgDn (0x5100),
  // and the wheel gives nothing.
  EXPECT_EQ(rig.sink.events, (std::vector<InputEvent>{KeyEvent(0x4900), KeyEvent(0x5100)}));
  EXPECT_FALSE(rig.session->Browsing());
}

TEST(SessionLookBack, InATerminalSmallerThanTheScreenTheStatusLineStaysOnItsLastRow) {
  Rig rig(20, 80);
  rig.KeepHistory();
  rig.Lines(1, 60);
  rig.Settle();
  // Moving past kNoteNs takes the note off the top row, so row 0 shows the past.
  rig.now += TerminalSession::kNoteNs;  // the note about the rows not shown has gone
  rig.Settle();
  rig.Type("\x1b[5;2~");
  rig.Settle();
  // With the status line on the last of 20 rows, a page is 18 rows up with one of overlap.
  EXPECT_EQ(rig.Row(0).substr(0, 7), "line 25");  // 19 rows of the past, 18 of them up
  EXPECT_EQ(rig.Row(18), "line 43");
  EXPECT_EQ(rig.Row(19), "STATUS");
  rig.Type("x");
  rig.Settle();
  EXPECT_TRUE(rig.ShowsScreen());
}

}  // namespace
}  // namespace korvalin::host
