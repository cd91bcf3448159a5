/*
 * Checks the emulated pair of cascaded interrupt controllers through the same surface the machine
 * and a program use. Port writes and reads set masks, send commands and end interrupts,
 * SetIrqLevel drives device lines, and InterruptRequested followed by Acknowledge takes the
 * winning line and its vector. The PicTest fixture unmasks both controllers first, so each test
 * masks only what it checks. Its helpers read a register by writing a read-select command to a
 * command port and then reading that same port. Tests that walk several lines build a fresh
 * controller per case, so a line left in service cannot block the next one.
 */
#include "emulated/interrupt_controllers.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvalin::pc {
namespace {

// Command-port values that choose which register later reads of that port return: the request
// register or the in-service register.
constexpr uint8_t kReadIrr = 0x0A;
constexpr uint8_t kReadIsr = 0x0B;
// Non-specific end of interrupt: clears the highest-priority in-service bit of the controller it
// is written to.
constexpr uint8_t kEoi = 0x20;

class PicTest : public ::testing::Test {
 protected:
  // Zero masks on both data ports open every line. Masking cases then set only their own bits.
  PicTest() {
    // Everything open, so that only the case under test masks anything.
    pics.Write(InterruptControllers::kMasterDataPort, 0x00);
    pics.Write(InterruptControllers::kSlaveDataPort, 0x00);
  }
  // The select write must come first. Otherwise the read returns whichever register was selected
  // last, which is the request register after start.
  uint8_t MasterIsr() {
    pics.Write(InterruptControllers::kMasterCommandPort, kReadIsr);
    return pics.Read(InterruptControllers::kMasterCommandPort);
  }
  uint8_t SlaveIsr() {
    pics.Write(InterruptControllers::kSlaveCommandPort, kReadIsr);
    return pics.Read(InterruptControllers::kSlaveCommandPort);
  }
  uint8_t MasterIrr() {
    pics.Write(InterruptControllers::kMasterCommandPort, kReadIrr);
    return pics.Read(InterruptControllers::kMasterCommandPort);
  }
  // Drops the line before raising it, so a rising edge is made even when the line is already high.
  // Raising a line that is already high requests nothing.
  void Pulse(uint8_t line) {
    pics.SetIrqLevel(line, false);
    pics.SetIrqLevel(line, true);
  }
  InterruptControllers pics;
};

// Uses its own controller, not the fixture, so it sees the start-up masks. In 0xB8, bits 3, 4, 5
// and 7 are set and bit 0 is clear.
TEST(PicStartTest, MasksAndVectorsAsTheBiosLeavesThem) {
  InterruptControllers pics;
  EXPECT_EQ(pics.Read(0x21), 0xB8);
  EXPECT_EQ(pics.Read(0xA1), 0x8D);
  EXPECT_FALSE(pics.InterruptRequested());
  // Card lines 3, 4, 5 and 7 masked; the timer is not.
  for (int line : {3, 4, 5, 7}) {
    pics.SetIrqLevel(static_cast<uint8_t>(line), true);
    EXPECT_FALSE(pics.InterruptRequested()) << line;
  }
  pics.SetIrqLevel(0, true);
  EXPECT_TRUE(pics.InterruptRequested());
}

TEST_F(PicTest, EachLineAcknowledgesWithItsVector) {
  for (int line = 0; line < 16; ++line) {
    if (line == 2) continue;
    InterruptControllers fresh;
    fresh.Write(0x21, 0x00);
    fresh.Write(0xA1, 0x00);
    fresh.SetIrqLevel(static_cast<uint8_t>(line), true);
    ASSERT_TRUE(fresh.InterruptRequested()) << line;
    const Acknowledgement ack = fresh.Acknowledge();
    EXPECT_EQ(ack.line, line);
    EXPECT_EQ(ack.vector, line < 8 ? 0x08 + line : 0x70 + line - 8) << line;
  }
}

TEST_F(PicTest, RisingEdgeRequestsOnceWhileTheLineStaysHigh) {
  pics.SetIrqLevel(4, true);
  ASSERT_TRUE(pics.InterruptRequested());
  EXPECT_EQ(pics.Acknowledge().line, 4);
  pics.Write(0x20, kEoi);
  pics.SetIrqLevel(4, true);  // still high: no new edge
  EXPECT_FALSE(pics.InterruptRequested());
  Pulse(4);
  EXPECT_TRUE(pics.InterruptRequested());
}

// A request that arrives while masked stays in the request register. Unmasking alone is then
// enough to deliver it, as long as the line is still high.
TEST_F(PicTest, MaskedLineLatchesAndIsTakenOnUnmaskWhileStillHigh) {
  pics.Write(0x21, 0x10);
  pics.SetIrqLevel(4, true);
  EXPECT_EQ(MasterIrr() & 0x10, 0x10);
  EXPECT_FALSE(pics.InterruptRequested());
  pics.Write(0x21, 0x00);
  ASSERT_TRUE(pics.InterruptRequested());
  EXPECT_EQ(pics.Acknowledge().line, 4);
}

TEST_F(PicTest, MaskedLineThatDroppedBeforeUnmaskRequestsNothing) {
  pics.Write(0x21, 0x10);
  pics.SetIrqLevel(4, true);
  pics.SetIrqLevel(4, false);
  pics.Write(0x21, 0x00);
  EXPECT_FALSE(pics.InterruptRequested());
  EXPECT_EQ(MasterIrr() & 0x10, 0);
}

TEST_F(PicTest, PriorityIsZeroOneSlaveThenThreeToSeven) {
  struct Case {
    std::vector<uint8_t> raised;
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      {{5, 3}, {3, 5}},
      {{7, 6, 3, 4}, {3, 4, 6, 7}},
      {{3, 8}, {8, 3}},
      {{15, 7}, {15, 7}},
      {{9, 1}, {1, 9}},
      {{12, 10, 0}, {0, 10, 12}},
  };
  for (const Case& c : cases) {
    InterruptControllers p;
    p.Write(0x21, 0x00);
    p.Write(0xA1, 0x00);
    for (uint8_t line : c.raised) p.SetIrqLevel(line, true);
    std::vector<int> order;
    while (p.InterruptRequested()) {
      const Acknowledgement ack = p.Acknowledge();
      order.push_back(ack.line);
      if (ack.line >= 8) p.Write(0xA0, kEoi);
      p.Write(0x20, kEoi);
    }
    EXPECT_EQ(order, c.order) << ::testing::PrintToString(c.raised);
  }
}

TEST_F(PicTest, RequestOfEqualOrLowerPriorityWaitsForEoi) {
  pics.SetIrqLevel(4, true);
  ASSERT_EQ(pics.Acknowledge().line, 4);
  pics.SetIrqLevel(6, true);
  EXPECT_FALSE(pics.InterruptRequested()) << "lower priority while 4 is in service";
  Pulse(4);
  EXPECT_FALSE(pics.InterruptRequested()) << "same line while it is in service";
  pics.SetIrqLevel(1, true);
  ASSERT_TRUE(pics.InterruptRequested()) << "higher priority goes through";
  EXPECT_EQ(pics.Acknowledge().line, 1);
  EXPECT_EQ(MasterIsr(), 0x12);
  // Non-specific EOI ends the highest in service first.
  pics.Write(0x20, kEoi);
  EXPECT_EQ(MasterIsr(), 0x10);
  EXPECT_FALSE(pics.InterruptRequested());
  pics.Write(0x20, kEoi);
  ASSERT_TRUE(pics.InterruptRequested());
  EXPECT_EQ(pics.Acknowledge().line, 4);
  pics.Write(0x20, kEoi);
  EXPECT_EQ(pics.Acknowledge().line, 6);
}

TEST_F(PicTest, SlaveInterruptNeedsEoiAtBothControllers) {
  pics.SetIrqLevel(11, true);
  ASSERT_EQ(pics.Acknowledge().line, 11);
  EXPECT_EQ(MasterIsr(), 0x04);
  EXPECT_EQ(SlaveIsr(), 0x08);

  // Another slave request of lower priority waits while either controller still has it in service.
  pics.SetIrqLevel(13, true);
  EXPECT_FALSE(pics.InterruptRequested());
  pics.Write(0x20, kEoi);
  EXPECT_EQ(MasterIsr(), 0x00);
  EXPECT_FALSE(pics.InterruptRequested()) << "slave still has 11 in service";
  pics.Write(0xA0, kEoi);
  EXPECT_EQ(SlaveIsr(), 0x00);
  ASSERT_TRUE(pics.InterruptRequested());
  EXPECT_EQ(pics.Acknowledge().line, 13);
}

TEST_F(PicTest, SlaveRequestWaitsWhileMasterStillServesTheCascade) {
  pics.SetIrqLevel(11, true);
  ASSERT_EQ(pics.Acknowledge().line, 11);
  pics.Write(0xA0, kEoi);  // slave first, master not yet
  pics.SetIrqLevel(12, true);
  EXPECT_FALSE(pics.InterruptRequested());
  pics.Write(0x20, kEoi);
  ASSERT_TRUE(pics.InterruptRequested());
  EXPECT_EQ(pics.Acknowledge().line, 12);
}

TEST_F(PicTest, MasterMaskBitTwoClosesTheWholeSlave) {
  pics.Write(0x21, 0x04);
  pics.SetIrqLevel(10, true);
  EXPECT_FALSE(pics.InterruptRequested());
  pics.Write(0x21, 0x00);
  ASSERT_TRUE(pics.InterruptRequested());
  EXPECT_EQ(pics.Acknowledge().line, 10);
}

TEST_F(PicTest, Ocw3SelectsIrrOrIsrForCommandPortReads) {
  pics.SetIrqLevel(5, true);
  pics.SetIrqLevel(6, true);
  ASSERT_EQ(pics.Acknowledge().line, 5);
  EXPECT_EQ(pics.Read(0x20), 0x40) << "IRR after reset of the read select";
  pics.Write(0x20, kReadIsr);
  EXPECT_EQ(pics.Read(0x20), 0x20);
  EXPECT_EQ(pics.Read(0x20), 0x20) << "the selection stays";
  pics.Write(0x20, kReadIrr);
  EXPECT_EQ(pics.Read(0x20), 0x40);
}

TEST_F(PicTest, SpecificEoiEndsTheNamedLine) {
  pics.SetIrqLevel(3, true);
  pics.Acknowledge();
  pics.SetIrqLevel(1, true);
  pics.Acknowledge();
  pics.Write(0x20, 0x63);  // specific EOI, line 3
  EXPECT_EQ(MasterIsr(), 0x02);
}

TEST_F(PicTest, ReinitialisationSetsTheVectorBase) {
  pics.Write(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
  pics.Write(0x21, 0x20);  // ICW2
  pics.Write(0x21, 0x04);  // ICW3
  pics.Write(0x21, 0x01);  // ICW4
  // The three bytes that follow the init command go to initialisation and do not count as a mask,
  // so the mask reads 0x00 until the next data write.
  EXPECT_EQ(pics.Read(0x21), 0x00);
  pics.Write(0x21, 0xFE);  // now OCW1
  EXPECT_EQ(pics.Read(0x21), 0xFE);
  pics.SetIrqLevel(0, true);
  EXPECT_EQ(pics.Acknowledge().vector, 0x20);
}

TEST_F(PicTest, CascadeInputTakesNoDeviceLine) {
  pics.SetIrqLevel(2, true);
  EXPECT_FALSE(pics.InterruptRequested());
}

}  // namespace
}  // namespace korvalin::pc
