/*
 * Checks the buffer between the host's keys and the BIOS. Enqueue fills a fifteen-slot BIOS buffer
 * and spills further keys into a bounded host queue. Take removes the oldest key and refills the
 * freed BIOS slot from the host queue, and Available looks without removing anything. Keys are
 * words with the scan code high and the character low. The non-enhanced read path translates, or
 * silently drops, keys the older calls do not know.
 */
#include "bios/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvalin::pc {
namespace {

TEST(KeyboardBufferTest, BiosHoldsFifteenAndTheRestWaitsOnTheHostSide) {
  KeyboardBuffer keyboard;
  // Twenty keys make fifteen in the BIOS slots and five on the host side.
  for (uint16_t i = 0; i < 20; ++i) ASSERT_TRUE(keyboard.Enqueue(static_cast<uint16_t>(0x1E00 + i)));
  EXPECT_EQ(keyboard.BiosCount(), 15u);
  EXPECT_EQ(keyboard.HostCount(), 5u);
  EXPECT_EQ(keyboard.Take(), 0x1E00);
  EXPECT_EQ(keyboard.BiosCount(), 15u) << "a freed slot is refilled from the host queue";
  EXPECT_EQ(keyboard.HostCount(), 4u);
}

TEST(KeyboardBufferTest, PasteOfThousandKeysLosesNothingAndKeepsOrder) {
  KeyboardBuffer keyboard;
  // A thousand keys far outrun the fifteen slots, so order must survive the refill from the host
  // queue.
  for (int i = 0; i < 1000; ++i) keyboard.Enqueue(static_cast<uint16_t>(0x20 + i % 95));
  std::vector<uint16_t> got;
  while (keyboard.Available()) got.push_back(keyboard.Take());
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], 0x20 + i % 95) << i;
}

TEST(KeyboardBufferTest, AvailableDoesNotRemoveTheKey) {
  KeyboardBuffer keyboard;
  keyboard.Enqueue(0x2D00);
  EXPECT_TRUE(keyboard.Available());
  EXPECT_TRUE(keyboard.Available());
  EXPECT_EQ(keyboard.Take(), 0x2D00);
  EXPECT_FALSE(keyboard.Available());
}

TEST(KeyboardBufferTest, NonEnhancedCallsTranslateOrDropKeys) {
  struct Case {
    uint16_t typed;
    bool kept;
    uint16_t read;
  };
  const std::vector<Case> cases = {
      {0x1E61, true, 0x1E61},  // a
      {0x3B00, true, 0x3B00},  // F1
      {0x8400, true, 0x8400},  // Ctrl+PgUp, the last key the old calls know
      {0x8500, false, 0},      // F11
      {0x8600, false, 0},      // F12
      {0x8D00, false, 0},      // Ctrl+Up
      {0xA100, false, 0},      // Alt+PgDn
      {0x48E0, true, 0x4800},  // grey Up
      {0x53E0, true, 0x5300},  // grey Del
      {0x8DE0, false, 0},      // grey Ctrl+Up
      {0xE00D, true, 0x1C0D},  // grey Enter
      {0xE00A, true, 0x1C0A},  // grey Ctrl+Enter
      {0xE02F, true, 0x352F},  // grey /
      {0x00E0, true, 0x00E0},  // character 224 typed as a code stays
      {0x0000, true, 0x0000},  // Ctrl+Break's word
  };
  for (const Case& c : cases) {
    KeyboardBuffer keyboard;
    // A q sits behind each key, so a dropped key shows up as q being the first thing taken. Grey
    // keys lose their 0xE0 marker, either by clearing the low byte or by replacing the high byte
    // with the plain scan code.
    keyboard.Enqueue(c.typed);
    keyboard.Enqueue(0x1071);  // q, behind it
    ASSERT_TRUE(keyboard.Available());
    if (c.kept) {
      EXPECT_EQ(keyboard.Take(), c.read) << std::hex << c.typed;
    }
    EXPECT_EQ(keyboard.Take(), 0x1071) << std::hex << c.typed;
    EXPECT_FALSE(keyboard.Available());
  }
}

TEST(KeyboardBufferTest, OnlyEnhancedKeysWaitingMeansNoKey) {
  KeyboardBuffer keyboard;
  // Keys the non-enhanced path drops neither make a key available nor take a BIOS slot.
  keyboard.Enqueue(0x8500);
  keyboard.Enqueue(0x8600);
  EXPECT_FALSE(keyboard.Available());
  EXPECT_EQ(keyboard.BiosCount(), 0u);
}

TEST(KeyboardBufferTest, HostQueueIsBounded) {
  KeyboardBuffer keyboard;
  const std::size_t total = KeyboardBuffer::kBiosSlots + KeyboardBuffer::kHostQueueLimit;
  for (std::size_t i = 0; i < total; ++i) ASSERT_TRUE(keyboard.Enqueue(0x1E61));
  // Once both the slots and the host queue are full, Enqueue refuses with false and the host count
  // stays at its limit.
  EXPECT_FALSE(keyboard.Enqueue(0x1E61));
  EXPECT_EQ(keyboard.HostCount(), KeyboardBuffer::kHostQueueLimit);
}

}  // namespace
}  // namespace korvalin::pc
