#include "baremetal/ps2_mouse.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <vector>

namespace korvalin::baremetal {

void PrintTo(const PointerCell& cell, std::ostream* os) {
  *os << "(column " << cell.column << ", row " << cell.row << ", buttons " << int(cell.buttons) << ")";
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kLeft = Ps2MouseDecoder::kLeftButton;
constexpr uint8_t kRight = Ps2MouseDecoder::kRightButton;
constexpr uint8_t kMiddle = Ps2MouseDecoder::kMiddleButton;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A standard packet: motion -256..255 each way, up positive.
Bytes Packet(uint8_t buttons, int dx, int dy) {
  uint8_t first = static_cast<uint8_t>(Ps2MouseDecoder::kAlwaysOne | buttons);
  if (dx < 0) first |= Ps2MouseDecoder::kXNegative;
  if (dy < 0) first |= Ps2MouseDecoder::kYNegative;
  return {first, static_cast<uint8_t>(dx & 0xFF), static_cast<uint8_t>(dy & 0xFF)};
}

int FeedAll(Ps2MouseDecoder& decoder, const Bytes& bytes) {
  int changes = 0;
  for (uint8_t b : bytes) changes += decoder.Byte(b) ? 1 : 0;
  return changes;
}

std::vector<PointerCell> Changes(Ps2MouseDecoder& decoder) {
  std::vector<PointerCell> out;
  PointerCell cell;
  while (decoder.NextChange(cell)) out.push_back(cell);
  return out;
}

TEST(Ps2MouseDecoderTest, StartsAtTheCentreOfTheScreen) {
  Ps2MouseDecoder decoder(25);
  EXPECT_EQ(decoder.Pointer(), (PointerCell{40, 12, 0}));
  EXPECT_EQ(Changes(decoder), std::vector<PointerCell>{});
}

TEST(Ps2MouseDecoderTest, MotionAccumulatesCountsIntoCells) {
  Ps2MouseDecoder decoder(25);
  // The pointer starts in the middle of its cell: half a cell of motion stays in it.
  EXPECT_EQ(FeedAll(decoder, Packet(0, 3, 0)), 0);
  EXPECT_EQ(decoder.Pointer().column, 40);
  EXPECT_EQ(FeedAll(decoder, Packet(0, 1, 0)), 1);
  EXPECT_EQ(decoder.Pointer().column, 41);
  // Eight counts a column, sixteen a row; up is positive.
  FeedAll(decoder, Packet(0, 16, 16));
  EXPECT_EQ(decoder.Pointer(), (PointerCell{43, 11, 0}));
  FeedAll(decoder, Packet(0, -24, -48));
  EXPECT_EQ(decoder.Pointer(), (PointerCell{40, 14, 0}));
}

TEST(Ps2MouseDecoderTest, PointerStaysOnTheScreen) {
  for (int rows : {25, 43, 50}) {
    Ps2MouseDecoder decoder(static_cast<uint8_t>(rows));
    for (int i = 0; i < 10; ++i) FeedAll(decoder, Packet(0, 255, -256));
    EXPECT_EQ(decoder.Pointer(), (PointerCell{79, rows - 1, 0})) << rows;
    // Back from the edge at once: the counts beyond it were not kept.
    FeedAll(decoder, Packet(0, -8, 16));
    EXPECT_EQ(decoder.Pointer(), (PointerCell{78, rows - 2, 0})) << rows;
    for (int i = 0; i < 10; ++i) FeedAll(decoder, Packet(0, -256, 255));
    EXPECT_EQ(decoder.Pointer(), (PointerCell{0, 0, 0})) << rows;
  }
}

TEST(Ps2MouseDecoderTest, SignAndOverflowBits) {
  struct Case {
    const char* name;
    Bytes packet;
    int dxCells;  // from column 40, 8 counts a cell, the pointer at count 4 of its cell
    int dyRows;
  };
  const Case cases[] = {
      {"X -8 (sign bit, low byte F8)", {0x18, 0xF8, 0x00}, -1, 0},
      {"X +248 (no sign bit, low byte F8)", {0x08, 0xF8, 0x00}, 31, 0},
      {"Y -16 (sign bit, low byte F0): down a row", {0x28, 0x00, 0xF0}, 0, 1},
      {"X overflow right: the farthest motion", {0x48, 0x05, 0x00}, 32, 0},
      {"X overflow left", {0x58, 0x05, 0x00}, -32, 0},
      {"Y overflow up", {0x88, 0x00, 0x05}, 0, -12},
  };
  for (const Case& c : cases) {
    Ps2MouseDecoder decoder(25);
    FeedAll(decoder, c.packet);
    EXPECT_EQ(decoder.Pointer(), (PointerCell{40 + c.dxCells, 12 + c.dyRows, 0})) << c.name;
  }
}

TEST(Ps2MouseDecoderTest, ButtonsAreReportedAsTheDriverNumbersThem) {
  Ps2MouseDecoder decoder(25);
  const uint8_t states[] = {kLeft, 0, kRight, kLeft | kRight, kMiddle, 0};
  for (uint8_t b : states) {
    EXPECT_EQ(FeedAll(decoder, Packet(b, 0, 0)), 1) << int(b);
    EXPECT_EQ(decoder.Pointer(), (PointerCell{40, 12, b}));
  }
  EXPECT_EQ(FeedAll(decoder, Packet(0, 0, 0)), 0) << "no change, no report";
}

TEST(Ps2MouseDecoderTest, AQuickClickBetweenTwoPollsIsKept) {
  Ps2MouseDecoder decoder(25);
  FeedAll(decoder, Packet(0, 8, 0) + Packet(0, 8, 0) + Packet(kLeft, 8, 0) + Packet(kLeft, 8, 0) + Packet(0, 0, 0));
  // The motion collapses; the press keeps the cell where it happened; the release follows.
  EXPECT_EQ(Changes(decoder), (std::vector<PointerCell>{{42, 12, 0}, {43, 12, kLeft}, {44, 12, kLeft}, {44, 12, 0}}));
  EXPECT_EQ(Changes(decoder), std::vector<PointerCell>{});
  // Motion after a change was taken starts a new one.
  FeedAll(decoder, Packet(0, 8, 0) + Packet(0, 8, 0));
  EXPECT_EQ(Changes(decoder), (std::vector<PointerCell>{{46, 12, 0}}));
}

TEST(Ps2MouseDecoderTest, FullQueueKeepsTheNewestState) {
  Ps2MouseDecoder decoder(25);
  for (int i = 0; i < 40; ++i) FeedAll(decoder, Packet(i % 2 ? 0 : kLeft, 0, 0));
  FeedAll(decoder, Packet(kRight, 0, 0));
  std::vector<PointerCell> changes = Changes(decoder);
  ASSERT_EQ(changes.size(), Ps2MouseDecoder::kQueueSlots - 1);
  EXPECT_EQ(changes.front().buttons, kLeft);
  EXPECT_EQ(changes.back().buttons, kRight);
}

TEST(Ps2MouseDecoderTest, ALostByteIsOvercomeByTheSyncBit) {
  Ps2MouseDecoder decoder(25);
  // Bytes that cannot start a packet are dropped until one can.
  EXPECT_EQ(FeedAll(decoder, {0x01, 0x02, 0x00}), 0);
  EXPECT_EQ(decoder.DroppedBytes(), 3u);
  EXPECT_EQ(FeedAll(decoder, Packet(0, 8, 0)), 1);
  EXPECT_EQ(decoder.Pointer(), (PointerCell{41, 12, 0}));

  // A packet that lost its last byte: the next packet's first byte completes it (one wrong
  // packet), its motion bytes lack the sync bit and are dropped, and the packets after that are
  // read right again.
  FeedAll(decoder, Bytes{0x08, 0x01} + Packet(0, 2, 3));
  const PointerCell wrong = decoder.Pointer();
  FeedAll(decoder, Packet(kLeft, 16, 0) + Packet(kLeft, 16, 0));
  EXPECT_EQ(decoder.Pointer(), (PointerCell{wrong.column + 4, wrong.row, kLeft}));
}

TEST(Ps2MouseDecoderTest, PacketTimeoutDropsAHalfPacket) {
  Ps2MouseDecoder decoder(25);
  FeedAll(decoder, {0x09, 0x10});  // two bytes of a packet, then nothing for a while
  decoder.PacketTimeout();
  EXPECT_EQ(decoder.DroppedBytes(), 2u);
  EXPECT_EQ(FeedAll(decoder, Packet(0, -8, 0)), 1);
  EXPECT_EQ(decoder.Pointer(), (PointerCell{39, 12, 0})) << "the new packet alone counts";
  decoder.PacketTimeout();  // between packets: nothing to drop
  EXPECT_EQ(decoder.DroppedBytes(), 2u);
}

TEST(Ps2MouseDecoderTest, MoveToPlacesThePointerWithoutAReport) {
  Ps2MouseDecoder decoder(25);
  FeedAll(decoder, Packet(kLeft, 8, 0));
  decoder.MoveTo(0, 200);  // where the program puts the INT 33h pointer: clamped to the last row
  EXPECT_EQ(decoder.Pointer(), (PointerCell{0, 24, kLeft}));
  EXPECT_EQ(Changes(decoder), std::vector<PointerCell>{}) << "changes from the old place are dropped";
  FeedAll(decoder, Packet(kLeft, 16, 0));
  EXPECT_EQ(Changes(decoder), (std::vector<PointerCell>{{2, 24, kLeft}}));
  decoder.MoveTo(-5, -5);
  EXPECT_EQ(decoder.Pointer(), (PointerCell{0, 0, kLeft}));
}

TEST(Ps2MouseDecoderTest, MouseResetAnnouncementIsNoPacket) {
  Ps2MouseDecoder decoder(25);
  EXPECT_FALSE(decoder.TakeReconnect());
  EXPECT_EQ(FeedAll(decoder, Bytes{0xAA, 0x00} + Packet(0, 8, 0)), 1);
  EXPECT_TRUE(decoder.TakeReconnect());
  EXPECT_FALSE(decoder.TakeReconnect());
  EXPECT_EQ(decoder.Pointer(), (PointerCell{41, 12, 0}));
}

// A model of the 8042 with a mouse (or none) on its auxiliary port. Time passes only in
// WaitMillisecond.
class FakeController : public Ps2Ports {
 public:
  struct MouseModel {
    bool present = true;
    int selfTestMs = 300;       // between the reset's acknowledge and AA 00
    uint8_t selfTestResult = 0xAA;
    uint8_t nakCommand = 0;     // this command is answered FE ...
    int naks = 0;               // ... this many times
    uint8_t errorCommand = 0;   // this command is answered FC
    Bytes reportBytesFirst;     // a report under way when the first command arrives
  };

  bool controllerPresent = true;
  uint8_t commandByte = 0x65;  // translate, system flag, aux clock off, keyboard IRQ
  bool auxEnabled = false;
  MouseModel mouse;
  Bytes mouseGot;              // bytes the mouse received
  Bytes controllerCommands;    // bytes written to port 0x64
  Bytes keyboardBytes;         // keystrokes handed to KeyboardByte
  int waits = 0;

  void QueueKeystroke(uint8_t code) { output_.push_back({code, false, 0}); }

  uint8_t In(uint16_t port) override {
    if (!controllerPresent) return 0xFF;
    if (port == Ps2MouseSetup::kStatusPort) {
      uint8_t status = 0x04;  // system flag
      if (!output_.empty() && output_.front().dueMs <= waits) {
        status |= Ps2MouseSetup::kOutputFull;
        if (output_.front().aux) status |= Ps2MouseSetup::kAuxData;
      }
      return status;
    }
    if (port == Ps2MouseSetup::kDataPort && !output_.empty() && output_.front().dueMs <= waits) {
      const uint8_t value = output_.front().value;
      output_.pop_front();
      return value;
    }
    return 0;
  }

  void Out(uint16_t port, uint8_t value) override {
    if (!controllerPresent) return;
    if (port == Ps2MouseSetup::kCommandPort) {
      controllerCommands.push_back(value);
      next_ = Next::kNothing;
      switch (value) {
        case Ps2MouseSetup::kEnableAux:
          auxEnabled = true;
          commandByte &= static_cast<uint8_t>(~Ps2MouseSetup::kAuxClockOff);
          break;
        case Ps2MouseSetup::kDisableAux:
          auxEnabled = false;
          commandByte |= Ps2MouseSetup::kAuxClockOff;
          break;
        case Ps2MouseSetup::kReadCommandByte:
          output_.push_back({commandByte, false, waits});
          break;
        case Ps2MouseSetup::kWriteCommandByte:
          next_ = Next::kCommandByte;
          break;
        case Ps2MouseSetup::kWriteToAux:
          next_ = Next::kMouse;
          break;
        default:
          break;
      }
      return;
    }
    if (port != Ps2MouseSetup::kDataPort) return;
    const Next next = next_;
    next_ = Next::kNothing;
    if (next == Next::kCommandByte) {
      commandByte = value;
    } else if (next == Next::kMouse && auxEnabled) {
      MouseReceives(value);
    }
  }

  void WaitMillisecond() override { ++waits; }
  void KeyboardByte(uint8_t code) override { keyboardBytes.push_back(code); }

 private:
  struct Output {
    uint8_t value;
    bool aux;
    int dueMs;
  };
  enum class Next { kNothing, kCommandByte, kMouse };

  void Answer(uint8_t value, int afterMs = 0) { output_.push_back({value, true, waits + afterMs}); }

  void MouseReceives(uint8_t command) {
    mouseGot.push_back(command);
    if (!mouse.present) return;
    for (uint8_t b : mouse.reportBytesFirst) Answer(b);
    mouse.reportBytesFirst.clear();
    if (command == mouse.nakCommand && mouse.naks > 0) {
      --mouse.naks;
      Answer(0xFE);
      return;
    }
    if (command == mouse.errorCommand) {
      Answer(0xFC);
      return;
    }
    Answer(0xFA);
    if (command == Ps2MouseSetup::kReset) {
      Answer(mouse.selfTestResult, mouse.selfTestMs);
      if (mouse.selfTestResult == 0xAA) Answer(0x00, mouse.selfTestMs);
    }
  }


  std::deque<Output> output_;
  Next next_ = Next::kNothing;
};

const Bytes kSetupCommands = {Ps2MouseSetup::kReset, Ps2MouseSetup::kSetDefaults, Ps2MouseSetup::kEnableReporting};

TEST(Ps2MouseSetupTest, MouseThatAnswersIsSetUpAndIrq12TurnedOn) {
  FakeController controller;
  EXPECT_EQ(Ps2MouseSetup(controller).Run(), Ps2MouseResult::kFound);
  EXPECT_EQ(controller.mouseGot, kSetupCommands);
  EXPECT_TRUE(controller.auxEnabled);
  EXPECT_EQ(controller.commandByte, 0x47) << "IRQ 12 on, aux clock on, the other bits as they were";
  EXPECT_GE(controller.waits, 300) << "the self-test was waited for";
  EXPECT_LT(controller.waits, 320);
}

TEST(Ps2MouseSetupTest, NoMouseIsReportedWithinTheBound) {
  FakeController controller;
  controller.mouse.present = false;
  EXPECT_EQ(Ps2MouseSetup(controller).Run(), Ps2MouseResult::kNoAnswer);
  EXPECT_EQ(controller.mouseGot, Bytes{Ps2MouseSetup::kReset}) << "nothing more after a reset nobody answered";
  EXPECT_LE(controller.waits, Ps2MouseSetup::kAnswerWaitMs + 1);
  EXPECT_FALSE(controller.auxEnabled) << "the port is disabled again";
  EXPECT_EQ(controller.commandByte & Ps2MouseSetup::kAuxIrq, 0);
}

TEST(Ps2MouseSetupTest, NoControllerIsReportedWithinTheBound) {
  FakeController controller;
  controller.controllerPresent = false;  // every port reads 0xFF: input buffer always full
  EXPECT_EQ(Ps2MouseSetup(controller).Run(), Ps2MouseResult::kNoController);
  EXPECT_LE(controller.waits, 2 * Ps2MouseSetup::kControllerWaitMs + 2);
}

TEST(Ps2MouseSetupTest, ResendRequestIsAnsweredBySendingAgain) {
  FakeController controller;
  controller.mouse.nakCommand = Ps2MouseSetup::kSetDefaults;
  controller.mouse.naks = 2;
  EXPECT_EQ(Ps2MouseSetup(controller).Run(), Ps2MouseResult::kFound);
  EXPECT_EQ(controller.mouseGot, (Bytes{0xFF, 0xF6, 0xF6, 0xF6, 0xF4}));
}

TEST(Ps2MouseSetupTest, EndlessResendRequestsGiveUp) {
  FakeController controller;
  controller.mouse.nakCommand = Ps2MouseSetup::kReset;
  controller.mouse.naks = 1000;
  EXPECT_EQ(Ps2MouseSetup(controller).Run(), Ps2MouseResult::kRefused);
  EXPECT_EQ(controller.mouseGot, Bytes(Ps2MouseSetup::kResends + 1, Ps2MouseSetup::kReset));
  EXPECT_FALSE(controller.auxEnabled);
}

TEST(Ps2MouseSetupTest, ErrorsAndFailedSelfTestMeanNoMouse) {
  FakeController error;
  error.mouse.errorCommand = Ps2MouseSetup::kEnableReporting;
  EXPECT_EQ(Ps2MouseSetup(error).Run(), Ps2MouseResult::kRefused);
  EXPECT_EQ(error.commandByte & Ps2MouseSetup::kAuxIrq, 0);

  FakeController failed;
  failed.mouse.selfTestResult = 0xFC;
  EXPECT_EQ(Ps2MouseSetup(failed).Run(), Ps2MouseResult::kSelfTestFailed);
  EXPECT_FALSE(failed.auxEnabled);

  FakeController slow;
  slow.mouse.selfTestMs = Ps2MouseSetup::kSelfTestWaitMs + 50;
  EXPECT_EQ(Ps2MouseSetup(slow).Run(), Ps2MouseResult::kNoAnswer);
  EXPECT_LE(slow.waits, Ps2MouseSetup::kSelfTestWaitMs + 1);
}

TEST(Ps2MouseSetupTest, KeystrokesAndReportBytesOnTheWayAreNotTakenAsAnswers) {
  FakeController controller;
  controller.QueueKeystroke(0x1E);
  controller.QueueKeystroke(0x9E);
  // A mouse left streaming by an earlier program: report bytes come before the acknowledge.
  controller.mouse.reportBytesFirst = {0x09, 0x01, 0x00};
  EXPECT_EQ(Ps2MouseSetup(controller).Run(), Ps2MouseResult::kFound);
  EXPECT_EQ(controller.keyboardBytes, (Bytes{0x1E, 0x9E}));
  EXPECT_EQ(controller.mouseGot, kSetupCommands);
}

}  // namespace
}  // namespace korvalin::baremetal
