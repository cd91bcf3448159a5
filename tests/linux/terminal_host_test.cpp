// The host in a pseudo-terminal: what the user types reaches the machine, the screen goes out as
// frames only when it changed and no oftener than the frame interval (on a virtual clock), and
// the host's one wait ends for its own timers.
#include "linux/monotonic_clock.h"
#include "linux/terminal_host.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lines/null_line.h"
#include "support/test_line.h"
#include "terminal/screen_history.h"

namespace korvalin::host {
namespace {

// What fd has to read, up to the first wait of waitMs with nothing more.
std::string ReadWhileComing(int fd, int waitMs) {
  std::string out;
  char buffer[4096];
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, waitMs) != 1) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

class HostInPty : public testing::Test {
 protected:
  void Start(bool mouse, unsigned short rows = 25, bool keepHistory = false) {
    struct winsize size = {rows, 80, 0, 0};
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    std::string error;
    ASSERT_TRUE(terminal_.Open(slave_, slave_, mouse, error)) << error;
    host_ = std::make_unique<TerminalHost>(terminal_, clock_, line_, mouse);
    pc::MachineConfig config;
    config.mouseInstalled = mouse;
    machine_ = std::make_unique<pc::PcMachine>(config, clock_, line_, *host_);
    HostSetup setup;
    if (keepHistory) {
      history_ = std::make_unique<ScreenHistory>(*machine_, 100);
      machine_->SetScreenWatch(history_.get());
      setup.history = history_.get();
    }
    host_->Attach(*machine_, setup);
  }

  void TearDown() override {
    terminal_.Restore();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // Types bytes and waits until the terminal side can read them, so one call on the host sees them all.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    struct pollfd ready = {slave_, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
  }

  void ServiceHost() { host_->ServiceHost(pc::HostTime{clock_.Now().ns}); }

  // Everything the host wrote up to a bell rung now: the output is ordered, so what a call did
  // not write cannot show up later.
  std::string Output() {
    host_->Bell();
    return UpToBell();
  }

  std::string UpToBell() {
    std::string out;
    char buffer[4096];
    for (;;) {
      struct pollfd ready = {master_, POLLIN, 0};
      if (poll(&ready, 1, 5000) != 1) {
        ADD_FAILURE() << "no bell from the host";
        return out;
      }
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return out;
      out.append(buffer, static_cast<size_t>(n));
      if (!out.empty() && out.back() == '\a') {
        out.pop_back();
        return out;
      }
    }
  }

  std::vector<uint16_t> Keys() {
    std::vector<uint16_t> keys;
    while (machine_->Keyboard().Available()) keys.push_back(machine_->Keyboard().Take());
    return keys;
  }

  int master_ = -1;
  int slave_ = -1;
  UserTerminal terminal_;
  pc::VirtualClock clock_;
  pc::NullLine line_;
  std::unique_ptr<TerminalHost> host_;
  std::unique_ptr<pc::PcMachine> machine_;
  std::unique_ptr<ScreenHistory> history_;
};

TEST_F(HostInPty, TakesOverTheTerminalAndDrawsTheFirstFrame) {
  Start(true);
  ServiceHost();
  const std::string out = Output();
  EXPECT_EQ(out.find("\x1b[?1049h"), 0u);  // alternate screen first
  for (const char* mode : {"\x1b[?1036h", "\x1b[?1003h", "\x1b[?1006h", "\x1b[2J"}) {
    EXPECT_NE(out.find(mode), std::string::npos) << mode + 1;
  }
  EXPECT_NE(out.find("\x1b[37;40m"), std::string::npos);  // blank screen: light grey on black
}

TEST_F(HostInPty, NoMouseModesWithoutTheMouse) {
  Start(false);
  EXPECT_EQ(Output().find("\x1b[?1003h"), std::string::npos);
}

TEST_F(HostInPty, TypedBytesBecomeBiosKeys) {
  Start(true);
  Type("a\x1b[A\x1bx\x03\r\xc3\xa9");
  ServiceHost();
  EXPECT_EQ(Keys(), (std::vector<uint16_t>{0x1E61, 0x4800, 0x2D00, 0x2E03, 0x1C0D, 0x0082}));
}

TEST_F(HostInPty, LoneEscIsAKeyOnceItsTimeIsUp) {
  Start(true);
  Type("\x1b");
  ServiceHost();
  EXPECT_TRUE(Keys().empty());
  clock_.Advance(KeyDecoder::kEscapeTimeoutNs);
  ServiceHost();
  EXPECT_EQ(Keys(), std::vector<uint16_t>{0x011B});
}

TEST_F(HostInPty, PointerReportsReachTheDriver) {
  Start(true);
  const uint64_t before = machine_->Mouse().Generation();
  Type("\x1b[<0;10;25M");
  ServiceHost();
  EXPECT_GT(machine_->Mouse().Generation(), before);
  EXPECT_TRUE(Keys().empty());
}

TEST_F(HostInPty, PointerOnASmallTerminalsLastRowIsOnTheStatusLine) {
  Start(true, 24);
  ServiceHost();
  Output();
  Type("\x1b[<35;10;24M");  // the terminal's last row shows the screen's last
  ServiceHost();
  MouseRegisters state;
  state.ax = pc::MouseDriver::kGetState;
  state = machine_->Mouse().Call(state);
  EXPECT_EQ(state.dx / pc::MouseDriver::kUnitsPerCell, 24);
  EXPECT_EQ(state.cx / pc::MouseDriver::kUnitsPerCell, 9);
}

TEST_F(HostInPty, PointerReportsIgnoredWithoutTheMouse) {
  Start(false);
  const uint64_t before = machine_->Mouse().Generation();
  Type("\x1b[<0;10;25M");
  ServiceHost();
  EXPECT_EQ(machine_->Mouse().Generation(), before);
  EXPECT_TRUE(Keys().empty());
}

TEST_F(HostInPty, FramesOnlyWhenTheScreenChangedAndNotTooOften) {
  Start(true);
  ServiceHost();
  Output();  // start-up and the first frame

  ServiceHost();
  EXPECT_EQ(Output(), "");  // nothing changed

  clock_.Advance(TerminalHost::kFrameIntervalNs);
  machine_->Video().Poke(0, 'Q');
  ServiceHost();
  const std::string first = Output();
  EXPECT_NE(first.find('Q'), std::string::npos);
  EXPECT_EQ(first.find("\x1b[2J"), std::string::npos);  // a difference, not a full redraw

  machine_->Video().Poke(2, 'R');
  clock_.Advance(TerminalHost::kFrameIntervalNs - 1);
  ServiceHost();
  EXPECT_EQ(Output(), "");  // too soon after the last frame
  clock_.Advance(1);
  ServiceHost();
  EXPECT_NE(Output().find('R'), std::string::npos);
}

// A lone change just after a frame (the echo of a typed key) is drawn at once; a stream of
// changes still gets no more than one frame an interval.
TEST_F(HostInPty, AChangeAfterAQuietMomentIsDrawnAtOnce) {
  Start(true);
  ServiceHost();
  Output();
  clock_.Advance(10 * TerminalHost::kFrameIntervalNs);  // quiet
  machine_->Video().Poke(0, 'K');
  ServiceHost();
  EXPECT_NE(Output().find('K'), std::string::npos);
  clock_.Advance(1'000'000);
  machine_->Video().Poke(2, 'E');
  ServiceHost();
  EXPECT_NE(Output().find('E'), std::string::npos);  // the second frame in the window
  clock_.Advance(1'000'000);
  machine_->Video().Poke(4, 'S');
  ServiceHost();
  EXPECT_EQ(Output(), "");  // a third waits for the window
  clock_.Advance(TerminalHost::kFrameIntervalNs);
  ServiceHost();
  EXPECT_NE(Output().find('S'), std::string::npos);
}

TEST_F(HostInPty, ResizeRedrawsTheWholeScreen) {
  Start(true);
  ServiceHost();
  Output();
  struct winsize size = {10, 40, 0, 0};
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  raise(SIGWINCH);  // the test has no controlling terminal to send it
  ServiceHost();
  const std::string out = Output();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[11;"), std::string::npos);  // nothing below the 10 rows that fit
}

TEST_F(HostInPty, ATerminalTooSmallIsAskedOnceToGrowAndTheUserToldWhatIsHidden) {
  Start(true, 24);
  ServiceHost();
  std::string out = Output();
  const std::string note = "Terminal 80x24, screen 80x25: 1 row not shown; the view follows the cursor";
  EXPECT_NE(out.find("\x1b[8;25;80t"), std::string::npos);
  EXPECT_NE(out.find(note), std::string::npos);

  // The note stays for a while, then the screen's own row comes back.
  clock_.Advance(TerminalHost::kNoteNs - 1);
  ServiceHost();
  EXPECT_EQ(Output(), "");
  clock_.Advance(1);
  ServiceHost();
  out = Output();
  EXPECT_NE(out.find("\x1b[1H"), std::string::npos) << out;
  EXPECT_EQ(out.find("Terminal"), std::string::npos);

  // The same size again says nothing more; another size that hides something says it once,
  // and the terminal is not asked again.
  struct winsize size = {24, 80, 0, 0};
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  raise(SIGWINCH);
  ServiceHost();
  EXPECT_EQ(Output().find("Terminal"), std::string::npos);
  size = {20, 80, 0, 0};
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  raise(SIGWINCH);
  ServiceHost();
  out = Output();
  EXPECT_NE(out.find("Terminal 80x20, screen 80x25: 5 rows not shown"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[8;"), std::string::npos);

  // Once it fits, the note goes at once.
  size = {25, 80, 0, 0};
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  raise(SIGWINCH);
  ServiceHost();
  EXPECT_EQ(Output().find("Terminal"), std::string::npos);
}

TEST_F(HostInPty, ATerminalThatFitsIsNeitherAskedNorToldAnything) {
  Start(true, 25);
  ServiceHost();
  const std::string out = Output();
  EXPECT_EQ(out.find("\x1b[8;"), std::string::npos);
  EXPECT_EQ(out.find("Terminal"), std::string::npos);
}

TEST_F(HostInPty, RestoreUndoesEveryMode) {
  Start(true);
  ServiceHost();
  Output();
  terminal_.Restore();
  terminal_.Restore();  // once only
  ASSERT_EQ(write(slave_, "\a", 1), 1);
  const std::string out = UpToBell();
  for (const char* mode : {"\x1b[?1003l", "\x1b[?1006l", "\x1b[?25h", "\x1b[r", "\x1b[?1049l"}) {
    EXPECT_NE(out.find(mode), std::string::npos) << mode + 1;
  }
  EXPECT_EQ(out.find("\x1b[?1049l"), out.rfind("\x1b[?1049l"));
}

// ---- The command key's host commands ----

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = testing::TempDir() + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

// A file goes in as typed keys, one at a time: the next only once the program has taken the last.
TEST_F(HostInPty, AFileIsTypedAKeyAtATimeAsTheProgramTakesThem) {
  Start(true);
  const std::string path = WriteFile("korvalin-typed", std::string("aZ\0\xe9\r", 5));
  Type("\x1ds" + path + "\r");
  ServiceHost();
  EXPECT_TRUE(Keys().empty()) << "the path typed at the prompt is no key";
  std::vector<uint16_t> typed;
  for (int i = 0; i < 8; ++i) {
    ServiceHost();
    ServiceHost();  // the last key not taken yet: nothing more goes in
    EXPECT_LE(machine_->Keyboard().BiosCount() + machine_->Keyboard().HostCount(), 1u);
    for (uint16_t key : Keys()) typed.push_back(key);
  }
  EXPECT_EQ(typed, (std::vector<uint16_t>{0x1E61, 0x2C5A, 0x00E9, 0x1C0D})) << "the byte 0 left out";
  EXPECT_FALSE(host_->Working());
  host_->DrawNow();
  const std::string out = Output();
  EXPECT_NE(out.find("Sent 4 bytes of " + path + "; 1 NUL bytes left out"), std::string::npos) << out;
}

TEST_F(HostInPty, TheCommandKeyStopsAFileAndAFileThatCannotBeReadIsSaidSo) {
  Start(true);
  const std::string path = WriteFile("korvalin-stopped", "abcdef");
  Type("\x1ds" + path + "\r");
  ServiceHost();
  ServiceHost();
  EXPECT_EQ(Keys(), std::vector<uint16_t>{0x1E61});
  EXPECT_TRUE(host_->Working());
  Type("\x1d");
  ServiceHost();  // a key may go in before the command key is read
  ServiceHost();
  EXPECT_FALSE(host_->Working());
  const size_t more = Keys().size();
  EXPECT_LE(more, 1u);
  ServiceHost();
  EXPECT_TRUE(Keys().empty());
  host_->DrawNow();
  EXPECT_NE(Output().find("Stopped after " + std::to_string(1 + more) + " bytes of " + path), std::string::npos);

  // Each message in its turn, once the last has gone (a frame draws only the cells that change).
  clock_.Advance(TerminalSession::kMessageNs);
  ServiceHost();
  Output();
  Type("\x1ds" + testing::TempDir() + "\r");
  ServiceHost();
  host_->DrawNow();
  EXPECT_NE(Output().find("is not a regular file"), std::string::npos);
  clock_.Advance(TerminalSession::kMessageNs);
  ServiceHost();
  Output();
  Type("\x1dsno/such/file\r");
  ServiceHost();
  host_->DrawNow();
  EXPECT_NE(Output().find("cannot open no/such/file: No such file or directory"), std::string::npos);
}

TEST_F(HostInPty, NoCommandRunsWithNothingWiredToTheCard) {
  Start(true);
  EXPECT_EQ(host_->Unavailable(HostCommand::RunCommand), "nothing is wired to the card");
  EXPECT_EQ(host_->Unavailable(HostCommand::SendFile), "");
  EXPECT_EQ(host_->Unavailable(HostCommand::Quit), "");
}

// Quit ends the process at once with the quit status, the terminal given back and the rows kept
// (and the window's) left on the shell's screen.
TEST_F(HostInPty, QuitEndsWithItsStatusLeavingTheKeptRows) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child ends in this process's terminal
  Start(true, 25, true);
  for (int row = 0; row < 3; ++row) machine_->VideoPoke(static_cast<uint16_t>(row * 160), static_cast<uint8_t>('A' + row));
  machine_->VideoMove(0, 160, 160 * 23);  // the window scrolls: A goes, B and C move up
  EXPECT_EXIT(
      {
        Type("\x1dq");
        ServiceHost();
      },
      testing::ExitedWithCode(TerminalHost::kQuitExitCode), "");
  const std::string out = ReadWhileComing(master_, 1000);
  const size_t restored = out.rfind("\x1b[?1049l");
  ASSERT_NE(restored, std::string::npos);
  EXPECT_EQ(out.substr(restored + 8), "A\r\nB\r\nC\r\n") << "the kept row, then the window's";
}

// The host in a pseudo-terminal on a clock of the test's choice (the host's real clock for waits
// that must really pass), with a line of its choice behind the card.
template <class ClockType, class LineType>
struct HostOn : testing::Test {
  void SetUp() override {
    struct winsize size = {25, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::string error;
    ASSERT_TRUE(terminal.Open(slave, slave, false, error)) << error;
    host = std::make_unique<TerminalHost>(terminal, clock, line, false);
    machine = std::make_unique<pc::PcMachine>(pc::MachineConfig{}, clock, line, *host);
    host->Attach(*machine);
  }
  void TearDown() override {
    terminal.Restore();
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  int master = -1;
  int slave = -1;
  UserTerminal terminal;
  ClockType clock;
  LineType line;
  std::unique_ptr<TerminalHost> host;
  std::unique_ptr<pc::PcMachine> machine;
};
using HostOnRealClock = HostOn<pc::MonotonicClock, pc::NullLine>;

// The host's one wait ends for a timer of its own: a timer that types a key when it runs ends a
// wait that nothing else would end for an hour.
TEST_F(HostOnRealClock, TheWaitEndsForATimerAndItRunsNoSoonerThanDue) {
  host->DrawNow();
  class TypingTimer final : public HostTimer {
   public:
    TypingTimer(int fd, pc::HostTime due) : fd_(fd), due_(due) {}
    const char* Name() const override { return "typing"; }
    pc::HostTime Due() const override { return due_; }
    void Run(pc::HostTime now) override {
      ranAt = now;
      due_ = pc::kHostNever;
      EXPECT_EQ(write(fd_, "k", 1), 1);
    }
    pc::HostTime ranAt = pc::kHostNever;

   private:
    int fd_;
    pc::HostTime due_;
  };
  const pc::HostTime due = clock.Now() + 20'000'000;
  TypingTimer timer(master, due);
  host->Timers().Add(timer);
  host->ServiceHost(clock.Now() + 3'600'000'000'000ULL);
  EXPECT_GE(timer.ranAt, due);
  ASSERT_TRUE(machine->Keyboard().Available());
  EXPECT_EQ(machine->Keyboard().Take(), 0x256B);
}

// A program busy on the card waits at its lead limit for the clock to come level; with a frame due
// within one more lead the wait runs on to the frame (one wake-up a frame, not two). A wait never
// ends early, so the bound below holds however loaded the machine is.
TEST_F(HostOnRealClock, WaitForClockRunsOnToAFrameDueWithinOneMoreLead) {
  host->DrawNow();
  machine->Video().Poke(0, 'Y');  // a lone change: the second frame at once
  host->DrawNow();
  const pc::HostTime drawn = clock.Now();
  machine->Video().Poke(0, 'Z');  // a third: drawn no sooner than a frame interval after the last
  host->WaitForClock(drawn + TerminalHost::kFrameIntervalNs - pc::MachineClock::kLeadLimitNs / 2);
  EXPECT_GE(clock.Now(), drawn + TerminalHost::kFrameIntervalNs - 1'000'000);

  const std::string out = ReadWhileComing(master, 0);
  EXPECT_NE(out.find('Z'), std::string::npos) << "the frame is drawn at the end of the wait";
}

// Bytes the line holds land one character apart on the machine's own schedule, and it needs
// nothing from the host to take them: while there are any, its short waits run on to half its
// lead (one wake-up per half lead, not one per millisecond, for a peer that outruns the line). Without
// them a short wait still lasts a millisecond; long waits and waits already due stay as asked.
using HostWithTestLine = HostOn<pc::VirtualClock, test::TestLine>;
TEST_F(HostWithTestLine, ShortWaitsRunOnToTheHeldBytesWaitWhileTheLineHoldsBytes) {
  clock.Advance(1'000'000'000);
  const pc::HostTime start = clock.Now();
  constexpr uint64_t kShort = TerminalHost::kShortestWaitNs;
  constexpr uint64_t kHeld = TerminalHost::kHeldBytesWaitNs;
  static_assert(kHeld > kShort);
  struct Case {
    bool held;
    uint64_t askedNs;  // after start
    uint64_t waitNs;   // the wait's end, after start
  };
  const Case cases[] = {
      {false, 100'000, kShort},   {false, 5'000'000, 5'000'000}, {false, 0, 0},
      {true, 100'000, kHeld},     {true, kHeld - 1, kHeld},      {true, kHeld + 1, kHeld + 1},
      {true, 30'000'000, 30'000'000}, {true, 0, 0},
      {false, 100'000, kShort},  // the card has taken them all: back to the millisecond
  };
  for (const Case& c : cases) {
    if (c.held && line.Waiting() == 0) line.Queue("held", 0);
    if (!c.held) test::TakeAll(line);
    EXPECT_EQ(host->WaitDeadline(start, start + c.askedNs), start + c.waitNs)
        << (c.held ? "bytes held, " : "none held, ") << c.askedNs << " ns asked";
  }
  EXPECT_EQ(host->WaitDeadline(start, start - 1), start - 1) << "a wait already due is not stretched";
}

// The host's one wait keeps to that: a wake asked for well within the held-bytes wait, with
// bytes held, comes no sooner than that wait ends (a wait never ends early, however loaded the
// machine is).
using HostWithTestLineOnRealClock = HostOn<pc::MonotonicClock, test::TestLine>;
TEST_F(HostWithTestLineOnRealClock, TheWaitForAHeldByteRunsForTheHeldBytesWait) {
  host->DrawNow();
  line.Queue("held", 0);
  const pc::HostTime start = clock.Now();
  // Half of it: a wait not stretched for held bytes ends well before, and the call still begins
  // before it is due on a loaded machine (a wait already due when the call begins stays as asked).
  host->ServiceHost(start + TerminalHost::kHeldBytesWaitNs / 2);
  EXPECT_GE(clock.Now(), start + TerminalHost::kHeldBytesWaitNs);
  EXPECT_EQ(line.Waiting(), 4u) << "the host leaves the bytes to the card";
}

}  // namespace
}  // namespace korvalin::host
