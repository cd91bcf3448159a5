// The BIOS keyboard buffer (INT 16h), fed from a host-side queue so that pasted text loses nothing:
// keys wait on the host side while the 15 BIOS slots are full and move in as slots free up. Keys go
// in as the BIOS's IRQ 1 handler stores them (the enhanced keyboard's words included) and come out
// as the non-enhanced calls return them. The emulated PC's keys come from the user's terminal; the
// bare-metal PC's from its keyboard's IRQ 1 and from a serial console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace korvalin::pc {

class KeyboardBuffer {
 public:
  static constexpr std::size_t kBiosSlots = 15;          // 16 slots, one always free
  static constexpr std::size_t kHostQueueLimit = 1 << 20;  // keys beyond this are dropped
  static constexpr uint8_t kFirstEnhancedScan = 0x85;    // F11, F12 and the Ctrl/Alt arrow keys
  static constexpr uint8_t kGreyKeyCharacter = 0xE0;     // grey cursor keys' character code
  static constexpr uint8_t kGreyKeyPrefix = 0xE0;        // grey Enter and '/': scan code 0xE0
  static constexpr uint8_t kEnterScan = 0x1C;
  static constexpr uint8_t kSlashScan = 0x35;

  // A key: scan << 8 | character. False when the host queue is full.
  bool Enqueue(uint16_t key);

  // INT 16h AH=01: a key is waiting. Enhanced-only keys at the head are discarded on the way.
  bool Available();
  // INT 16h AH=00 once Available(): removes and returns the key, as the non-enhanced call gives it.
  uint16_t Take();

  std::size_t BiosCount() const { return bios_.size(); }
  std::size_t HostCount() const { return host_.size(); }
  // Empties the slots and the keys waiting behind them.
  void Clear();
  // Rises with every key the host hands over.
  uint64_t Generation() const { return generation_; }

  // The key as the non-enhanced BIOS calls return it; false when those calls discard it.
  static bool Translate(uint16_t key, uint16_t& result);

 private:
  void Refill();

  std::deque<uint16_t> bios_;
  std::deque<uint16_t> host_;
  uint64_t generation_ = 0;
};

}  // namespace korvalin::pc
