#include "program/mouse/mouse.h"

#include "program_fixture.h"
#include "program/serial/receive.h"
#include "program/ui/status_line.h"

namespace korvalin::coretest {
namespace {

constexpr uint16_t X(int column) { return static_cast<uint16_t>(column * 8); }

// A mouse driver with a scripted pointer: function 3 reports `buttons` and column `x` for the
// first `holdCalls` calls of the test, then no button and column `releaseX`.
class MouseTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Term.PortBase = 0x2F8;
    Term.BaudRate = 9600;
    Term.IrqLine = 5;
    Term.Out1On = Term.Out2On = true;
    machine.ports = [](uint16_t port) -> uint8_t {
      if (port == 0x21) return 0xB8;
      switch (port & 7) {
        case 5: return 0x60;
        case 4: return 0x0D;
        default: return 0x00;
      }
    };
    machine.mouseDriver = [this](MouseRegisters in) {
      calls.push_back(in);
      MouseRegisters out = in;
      if (in.ax == 0) out.ax = 0xFFFF;
      if (in.ax == 3) {
        bool held = ++functionThreeCalls <= holdCalls;
        out.bx = held ? buttons : 0;
        out.cx = held ? x : releaseX;
        out.dx = 192;
      }
      return out;
    };
  }

  // Turns the mouse on as start-up leaves it: present, status line drawn, nothing hovered.
  void StartWithMouse() {
    Term.MousePresent = true;
    DrawStatusLine();
    machine.ClearLog();
    calls.clear();
  }

  // One pass with the pointer at a column and no button down.
  void HoverAt(int column) {
    buttons = 0;
    x = releaseX = X(column);
    HandleMouse();
  }

  // One pass with a click: pressed at one column, held for a while, released anywhere.
  void ClickAt(int column, uint16_t state, int releaseColumn = -1) {
    buttons = state;
    x = X(column);
    releaseX = X(releaseColumn < 0 ? column : releaseColumn);
    functionThreeCalls = 0;
    holdCalls = 10;  // the pass's own queries and a few rounds of the release wait
    HandleMouse();
  }

  std::vector<uint16_t> Functions() const {
    std::vector<uint16_t> f;
    for (const auto& c : calls) f.push_back(c.ax);
    return f;
  }

  std::vector<MouseRegisters> calls;
  uint16_t buttons = 0;
  uint16_t x = 0;
  uint16_t releaseX = 0;
  int functionThreeCalls = 0;
  int holdCalls = 1 << 30;
};

struct DetectCase {
  uint8_t rows;
  bool installed;
};

class DetectMouseTest : public MouseTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectMouseTest, ReportsAndConfinesThePointerToTheStatusRow) {
  const DetectCase c = GetParam();
  UseRows(c.rows);
  console->SetWindow(1, 1, 80, c.rows);
  console->SetForeground(7);
  console->SetBackground(0);
  if (!c.installed) {
    machine.mouseDriver = nullptr;
  }

  DetectMouse();

  EXPECT_EQ(Term.MousePresent, c.installed);
  EXPECT_EQ(Row(1), c.installed ? "Searching for mouse . . .found" : "Searching for mouse . . .not found.");
  EXPECT_EQ(console->CursorRow(), 2);
  const uint16_t statusY = static_cast<uint16_t>((c.rows - 1) * 8);
  if (c.installed) {
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (MouseRegisters{0, 0, 0, 0}));
    EXPECT_EQ(calls[1], (MouseRegisters{4, 0, 0, static_cast<uint16_t>(c.rows * 8)}));
    EXPECT_EQ(calls[2], (MouseRegisters{7, 0, 0, 632}));
    EXPECT_EQ(calls[3], (MouseRegisters{8, 0, statusY, statusY}));
  } else {
    std::vector<uint16_t> functions;
    for (const auto& a : machine.accesses) {
      if (a.kind == Access::Mouse) functions.push_back(a.port);
    }
    EXPECT_EQ(functions, (std::vector<uint16_t>{0, 4, 7, 8}));
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, DetectMouseTest,
                         ::testing::Values(DetectCase{25, true}, DetectCase{25, false}, DetectCase{50, true},
                                           DetectCase{43, false}));

TEST_F(MouseTest, HoverRedrawsTheStatusLineOnlyWhenTheZoneChanges) {
  StartWithMouse();

  HoverAt(45);
  EXPECT_EQ(Term.HoverZone, Zone::kHelp);
  EXPECT_EQ(Term.DrawnZone, Zone::kHelp);
  EXPECT_EQ(machine.AttrAt(41, 25), kAttrBlueOnGreen);
  EXPECT_EQ(machine.AttrAt(49, 25), kAttrBlueOnGreen);
  EXPECT_EQ(machine.AttrAt(50, 25), kAttrBlueOnGrey);

  machine.video[24 * 160] = 'Z';  // a mark that a redraw would overwrite
  HoverAt(47);
  EXPECT_EQ(machine.CharAt(1, 25), 'Z') << "same zone: no redraw";

  HoverAt(39);  // the separator after zone 6: no zone
  EXPECT_EQ(Term.HoverZone, Zone::kNone);
  EXPECT_EQ(Term.DrawnZone, Zone::kNone);
  EXPECT_EQ(machine.CharAt(1, 25), ' ');
  for (int column = 1; column <= 79; ++column) EXPECT_NE(machine.AttrAt(column, 25), kAttrBlueOnGreen) << column;
  EXPECT_TRUE(machine.PortAccesses().empty());
}

TEST_F(MouseTest, HoverPassMakesFourPositionQueries) {
  StartWithMouse();
  HoverAt(20);
  EXPECT_EQ(Functions(), (std::vector<uint16_t>{3, 3, 3, 3}));
}

TEST_F(MouseTest, ClickRunsThePressZonesCommandAtTheRelease) {
  StartWithMouse();
  HoverAt(0);
  calls.clear();

  ClickAt(45, 1, 70);  // pressed on help, released over exit

  EXPECT_NE(Row(1).find("Help"), std::string::npos);
  EXPECT_FALSE(Term.ExitRequested);
  EXPECT_EQ(Term.HoverZone, Zone::kHelp);
  EXPECT_EQ(Term.DrawnZone, Zone::kNone) << "a click does not count as a hover redraw";
  EXPECT_EQ(Functions().back(), 2);
  EXPECT_EQ(functionThreeCalls, 12) << "held through ten queries, then one release check of each button";
}

TEST_F(MouseTest, ClickOnNoZoneOnlyHidesThePointer) {
  StartWithMouse();
  const auto video = machine.video;

  ClickAt(78, 1);

  EXPECT_EQ(Functions().back(), 2);
  EXPECT_TRUE(machine.PortAccesses().empty());
  EXPECT_EQ(machine.video, video);
}

class ThirdButtonTest : public MouseTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ThirdButtonTest, CountsAsNoButtonAndHoverGoesOn) {
  StartWithMouse();
  buttons = GetParam();
  x = releaseX = X(60);

  HandleMouse();

  EXPECT_EQ(Functions(), (std::vector<uint16_t>{3, 3, 3, 3}));
  EXPECT_EQ(Term.HoverZone, Zone::kClearScreen);
  EXPECT_EQ(Term.DrawnZone, Zone::kClearScreen);
  EXPECT_EQ(machine.AttrAt(51, 25), kAttrBlueOnGreen);
  EXPECT_TRUE(machine.PortAccesses().empty());
}

INSTANTIATE_TEST_SUITE_P(States, ThirdButtonTest, ::testing::Values(4, 5, 6, 7, 0x0101));

struct RateClickCase {
  uint16_t rate;
  uint16_t buttons;
  uint16_t next;
};

class RateZoneTest : public MouseTest, public ::testing::WithParamInterface<RateClickCase> {};

TEST_P(RateZoneTest, StepsThroughTheTableWithWrap) {
  const RateClickCase c = GetParam();
  Term.BaudRate = c.rate;
  StartWithMouse();
  AppendReceived('r');
  Term.RxPending = true;

  ClickAt(20, c.buttons);

  EXPECT_EQ(Term.BaudRate, c.next);
  EXPECT_TRUE(Term.RxPending) << "the byte waiting in the buffer is shown on the next pass";
  auto ports = PortTrace();
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports[1], "out 02f8 " + Hex(115200u / c.next, 2));
  EXPECT_EQ(ports.back(), "out 02fc 0d");
  EXPECT_EQ(Functions().back(), 2);
}

INSTANTIATE_TEST_SUITE_P(Clicks, RateZoneTest,
                         ::testing::Values(RateClickCase{9600, 1, 14400}, RateClickCase{9600, 2, 4800},
                                           RateClickCase{9600, 3, 4800}, RateClickCase{57600, 1, 1200},
                                           RateClickCase{1200, 2, 57600}, RateClickCase{1200, 1, 2400},
                                           RateClickCase{38400, 1, 57600},
                                           // After F2 (rate 0) a step up gives the lowest rate and a
                                           // step down the highest.
                                           RateClickCase{0, 1, 1200}, RateClickCase{0, 2, 57600}));

TEST_F(MouseTest, FormatZoneSwitchesFormatAndKeepsRate) {
  Term.LineControl = 0x1A;
  Term.FormatText = "7E1";
  StartWithMouse();

  ClickAt(33, 1);
  EXPECT_EQ(Term.FormatText, "8N1");
  EXPECT_EQ(Term.LineControl, 0x03);
  EXPECT_EQ(Term.BaudRate, 9600);
  EXPECT_EQ(PortTrace().back(), "out 02fc 0d");

  ClickAt(33, 2);
  EXPECT_EQ(Term.FormatText, "7E1");
  EXPECT_EQ(machine.RowText(25).substr(31, 5), " 7E1 ");
}

struct OutZoneCase {
  int column;
  bool out1;
  bool out2;
  uint8_t written;
};

class OutZoneTest : public MouseTest, public ::testing::WithParamInterface<OutZoneCase> {};

TEST_P(OutZoneTest, TogglesItsOwnOutBit) {
  const OutZoneCase c = GetParam();
  StartWithMouse();

  ClickAt(c.column, 1);

  EXPECT_EQ(Term.Out1On, c.out1);
  EXPECT_EQ(Term.Out2On, c.out2);
  EXPECT_EQ(PortTrace(), (std::vector<std::string>{"in 02fc 0d", "out 02fc " + Hex(c.written, 2)}));
  EXPECT_EQ(machine.RowText(25).substr(37, 2), std::string(c.out1 ? "1" : "0") + (c.out2 ? "1" : "0"));
}

INSTANTIATE_TEST_SUITE_P(Zones, OutZoneTest,
                         ::testing::Values(OutZoneCase{37, false, true, 0x09}, OutZoneCase{38, true, false, 0x05}));

TEST_F(MouseTest, ClearZoneClearsWithoutReadingTheReceiver) {
  StartWithMouse();
  console->PutText("text");

  ClickAt(55, 1);

  EXPECT_EQ(Row(1), "");
  EXPECT_TRUE(machine.PortAccesses().empty());
}

TEST_F(MouseTest, ClearZoneInDebugModeStartsTheDebugLayoutAgain) {
  Term.DebugMode = true;
  StartWithMouse();
  console->SetWindow(1, 1, 80, 20);
  console->PutText("text");

  ClickAt(55, 1);

  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(console->WindowBottom(), 19);
  EXPECT_TRUE(machine.PortAccesses().empty());
}

TEST_F(MouseTest, ExitZoneEndsTheProgramAndHidesThePointer) {
  StartWithMouse();

  try {
    ClickAt(70, 1);
    FAIL() << "the program should have ended";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.exitCode, 0);
  }
  EXPECT_EQ(Functions().back(), 2);
  EXPECT_EQ(Row(1), "Exiting Korvalin. . .");
}

TEST_F(MouseTest, InterruptLineZoneChangesTheLineUnderASnapshot) {
  InstallIrq(5);
  StartWithMouse();
  console->PutText("seen");
  AppendReceived('r');
  Term.RxPending = true;
  machine.TypeText("3\r");

  ClickAt(12, 1);

  EXPECT_EQ(Term.IrqLine, 3);
  EXPECT_EQ(ArmedIrqLine(), 3);
  EXPECT_TRUE(Term.RxPending) << "the byte waiting in the buffer is shown on the next pass";
  EXPECT_EQ(Row(1), "seen");
  EXPECT_NE(machine.RowText(25).find(" IRQ 3 "), std::string::npos);
  auto ports = PortTrace();
  ASSERT_GE(ports.size(), 2u);
  EXPECT_EQ(ports[ports.size() - 2], "out 02fc 0d");
  EXPECT_EQ(ports.back(), "in 02f8 00");
  EXPECT_EQ(Functions().back(), 2);
}

TEST_F(MouseTest, BaseAddressZoneChecksTheCardAndMovesThePort) {
  InstallIrq(5);
  StartWithMouse();
  console->PutText("seen");
  machine.TypeText("3e8\r");

  ClickAt(4, 1);

  EXPECT_EQ(Term.PortBase, 0x3E8);
  EXPECT_EQ(ArmedIrqLine(), 5);
  EXPECT_EQ(Row(1), "seen");
  EXPECT_NE(machine.RowText(25).find(" 03E8H "), std::string::npos);
  auto ports = PortTrace();
  EXPECT_EQ(CountOf(ports, "out 03eb 80"), 1);
  EXPECT_EQ(ports[ports.size() - 2], "out 03ec 0d");
  EXPECT_EQ(ports.back(), "in 03e8 00");
}

}  // namespace
}  // namespace korvalin::coretest
