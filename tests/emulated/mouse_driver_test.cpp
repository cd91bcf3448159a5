#include "bios/mouse_driver.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvalin::pc {
namespace {

MouseRegisters Call(MouseDriver& mouse, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  return mouse.Call(MouseRegisters{ax, bx, cx, dx});
}

MouseRegisters State(MouseDriver& mouse) { return Call(mouse, 3); }

// The driver as the program leaves it: pointer confined to the bottom row, columns 0..79.
void ConfineToStatusRow(MouseDriver& mouse, int rows) {
  Call(mouse, 0);
  Call(mouse, 4, 0, 0, static_cast<uint16_t>(rows * 8));
  Call(mouse, 7, 0, 0, 632);
  Call(mouse, 8, 0, static_cast<uint16_t>((rows - 1) * 8), static_cast<uint16_t>((rows - 1) * 8));
}

TEST(MouseDriverTest, ResetAnswersTwoButtonsAndCoversTheWholeScreen) {
  struct Case {
    uint8_t rows;
    int yMax;
  };
  for (const Case c : {Case{25, 199}, Case{43, 343}, Case{50, 399}}) {
    MouseDriver mouse(c.rows, true);
    Call(mouse, 7, 0, 100, 200);
    Call(mouse, 1);
    const MouseRegisters out = Call(mouse, 0);
    EXPECT_EQ(out.ax, 0xFFFF);
    EXPECT_EQ(out.bx, 0xFFFF);
    EXPECT_EQ(mouse.XMin(), 0);
    EXPECT_EQ(mouse.XMax(), 639);
    EXPECT_EQ(mouse.YMin(), 0);
    EXPECT_EQ(mouse.YMax(), c.yMax);
    EXPECT_FALSE(mouse.Visible());
    const MouseRegisters state = State(mouse);
    EXPECT_EQ(state.bx, 0);
    EXPECT_EQ(state.cx, 320);
    EXPECT_EQ(state.dx, c.rows * 4);
  }
}

TEST(MouseDriverTest, WithoutDriverNothingChanges) {
  MouseDriver mouse(25, false);
  const std::vector<MouseRegisters> calls = {
      {0, 0x1111, 0x2222, 0x3333}, {1, 1, 2, 3}, {2, 1, 2, 3}, {3, 7, 8, 9}, {4, 0, 100, 100},
      {7, 0, 5, 6},                {8, 0, 5, 6}};
  for (const MouseRegisters& in : calls) {
    MouseRegisters expected = in;
    if (in.ax == 0) expected.ax = 0;
    EXPECT_EQ(mouse.Call(in), expected) << in.ax;
  }
  mouse.HostPointer(10, 24, 1);
  EXPECT_EQ(State(mouse), (MouseRegisters{3, 0, 0, 0}));
}

TEST(MouseDriverTest, ShowAndHideCountWithoutGoingBelowZero) {
  MouseDriver mouse(25, true);
  Call(mouse, 0);
  EXPECT_EQ(mouse.HideCounter(), 1);
  Call(mouse, 2);
  Call(mouse, 2);
  EXPECT_EQ(mouse.HideCounter(), 3);
  for (int i = 0; i < 5; ++i) Call(mouse, 1);
  EXPECT_EQ(mouse.HideCounter(), 0);
  EXPECT_TRUE(mouse.Visible());
  Call(mouse, 2);
  EXPECT_FALSE(mouse.Visible());
}

TEST(MouseDriverTest, PositionAndRangesClampAtOnceAndSwapReversedLimits) {
  MouseDriver mouse(25, true);
  Call(mouse, 0);
  Call(mouse, 4, 0, 700, 250);
  EXPECT_EQ(State(mouse).cx, 639);
  EXPECT_EQ(State(mouse).dx, 199);
  Call(mouse, 7, 0, 400, 100);  // reversed
  EXPECT_EQ(mouse.XMin(), 100);
  EXPECT_EQ(mouse.XMax(), 400);
  EXPECT_EQ(State(mouse).cx, 400);
  Call(mouse, 8, 0, 50, 20);
  EXPECT_EQ(State(mouse).dx, 50);
  Call(mouse, 4, 0, 0, 0);
  EXPECT_EQ(State(mouse).cx, 100);
  EXPECT_EQ(State(mouse).dx, 20);
}

TEST(MouseDriverTest, ProgramsStartupLeavesThePointerAtColumnZeroOfTheStatusRow) {
  MouseDriver mouse(25, true);
  ConfineToStatusRow(mouse, 25);
  const MouseRegisters state = State(mouse);
  EXPECT_EQ(state.bx, 0);
  EXPECT_EQ(state.cx, 0);
  EXPECT_EQ(state.dx, 192);
}

TEST(MouseDriverTest, UserPointerCountsOnlyOnTheConfinedRows) {
  struct Case {
    const char* what;
    int column;
    int row;
    uint8_t buttons;
    uint16_t bx;
    uint16_t cx;
  };
  const std::vector<Case> cases = {
      {"on the status row", 10, 24, 0, 0, 80},
      {"last column", 79, 24, 0, 0, 632},
      {"beyond the right limit", 85, 24, 0, 0, 632},
      {"left press on the status row", 42, 24, 1, 1, 336},
      {"right press", 42, 24, 2, 2, 336},
      {"both buttons", 42, 24, 3, 3, 336},
      {"middle and left", 42, 24, 5, 5, 336},
      {"above the status row", 42, 10, 0, 0, 0},
      {"press above the status row", 42, 10, 1, 0, 0},
      {"below the screen", 42, 30, 1, 0, 0},
  };
  for (const Case& c : cases) {
    MouseDriver mouse(25, true);
    ConfineToStatusRow(mouse, 25);
    mouse.HostPointer(c.column, c.row, c.buttons);
    MouseRegisters state{};
    for (int i = 0; i < 2; ++i) state = State(mouse);
    EXPECT_EQ(state.bx, c.bx) << c.what;
    EXPECT_EQ(state.cx, c.cx) << c.what;
    EXPECT_EQ(state.dx, 192) << c.what;
  }
}

TEST(MouseDriverTest, PressStartedOnTheStatusRowIsHeldUntilReleasedElsewhere) {
  MouseDriver mouse(25, true);
  ConfineToStatusRow(mouse, 25);
  mouse.HostPointer(30, 24, 0);
  mouse.HostPointer(30, 24, 1);
  EXPECT_EQ(State(mouse).bx, 1);
  mouse.HostPointer(50, 24, 1);
  EXPECT_EQ(State(mouse).cx, 400);
  mouse.HostPointer(60, 3, 1);  // dragged up into the terminal area
  MouseRegisters state = State(mouse);
  EXPECT_EQ(state.bx, 1);
  EXPECT_EQ(state.cx, 400) << "the last column it had on the status row";
  mouse.HostPointer(60, 3, 0);
  for (int i = 0; i < MouseDriver::kCallsPerQueuedState + 1; ++i) state = State(mouse);
  EXPECT_EQ(state.bx, 0);
  EXPECT_EQ(state.cx, 0);
}

TEST(MouseDriverTest, PressStartedElsewhereIsNeverReported) {
  MouseDriver mouse(25, true);
  ConfineToStatusRow(mouse, 25);
  mouse.HostPointer(30, 10, 0);
  mouse.HostPointer(30, 10, 1);
  for (int i = 0; i < 10; ++i) State(mouse);
  mouse.HostPointer(30, 24, 1);  // dragged down onto the status row
  MouseRegisters state{};
  for (int i = 0; i < 10; ++i) state = State(mouse);
  EXPECT_EQ(state.bx, 0);
  EXPECT_EQ(state.cx, 240);
}

TEST(MouseDriverTest, MotionWithoutButtonChangeShowsTheLatestPositionAtOnce) {
  MouseDriver mouse(25, true);
  ConfineToStatusRow(mouse, 25);
  for (int column = 0; column < 70; ++column) mouse.HostPointer(column, 24, 0);
  EXPECT_EQ(State(mouse).cx, 69 * 8);
  EXPECT_TRUE(mouse.Settled());
}

// The program's poll of one pass, as it makes it: left?, right? (only when left is up), right?
// again for the direction, then the column. Returns whether a click started and its direction.
struct Poll {
  bool pressed = false;
  int step = 0;
  int column = 0;
};

bool Left(MouseDriver& mouse) {
  const uint16_t bx = State(mouse).bx;
  return bx == 1 || bx == 3;
}
bool Right(MouseDriver& mouse) {
  const uint16_t bx = State(mouse).bx;
  return bx == 2 || bx == 3;
}

Poll ProgramPass(MouseDriver& mouse) {
  Poll poll;
  poll.pressed = Left(mouse) || Right(mouse);
  poll.step = Right(mouse) ? -1 : 1;
  poll.column = State(mouse).cx / 8;
  if (poll.pressed) {
    for (;;) {
      if (Left(mouse)) continue;
      if (Right(mouse)) continue;
      break;
    }
  }
  return poll;
}

TEST(MouseDriverTest, QuickClickArrivingWithItsReleaseIsSeenWhateverThePollPhase) {
  struct Case {
    uint8_t buttons;
    int step;
  };
  for (const Case c : {Case{1, 1}, Case{2, -1}, Case{3, -1}}) {
    for (int phase = 0; phase < 8; ++phase) {
      MouseDriver mouse(25, true);
      ConfineToStatusRow(mouse, 25);
      mouse.HostPointer(33, 24, 0);
      for (int i = 0; i < 20; ++i) State(mouse);
      // The click lands somewhere inside a pass.
      for (int i = 0; i < phase; ++i) State(mouse);
      mouse.HostPointer(33, 24, c.buttons);
      mouse.HostPointer(33, 24, 0);
      int clicks = 0;
      Poll click;
      for (int pass = 0; pass < 6; ++pass) {
        const Poll poll = ProgramPass(mouse);
        if (poll.pressed) {
          ++clicks;
          click = poll;
        }
      }
      EXPECT_EQ(clicks, 1) << "buttons " << int(c.buttons) << " phase " << phase;
      EXPECT_EQ(click.step, c.step) << "buttons " << int(c.buttons) << " phase " << phase;
      EXPECT_EQ(click.column, 33) << "buttons " << int(c.buttons) << " phase " << phase;
    }
  }
}

TEST(MouseDriverTest, TwoQuickClicksAreTwoClicks) {
  MouseDriver mouse(25, true);
  ConfineToStatusRow(mouse, 25);
  mouse.HostPointer(20, 24, 1);
  mouse.HostPointer(20, 24, 0);
  mouse.HostPointer(40, 24, 1);
  mouse.HostPointer(40, 24, 0);
  std::vector<int> columns;
  for (int pass = 0; pass < 10; ++pass) {
    const Poll poll = ProgramPass(mouse);
    if (poll.pressed) columns.push_back(poll.column);
  }
  EXPECT_EQ(columns, std::vector<int>({20, 40}));
}

}  // namespace
}  // namespace korvalin::pc
