#include "bios/keyboard.h"

namespace korvalin::pc {

bool KeyboardBuffer::Enqueue(uint16_t key) {
  if (host_.size() >= kHostQueueLimit) return false;
  host_.push_back(key);
  ++generation_;
  Refill();
  return true;
}

void KeyboardBuffer::Refill() {
  while (bios_.size() < kBiosSlots && !host_.empty()) {
    bios_.push_back(host_.front());
    host_.pop_front();
  }
}

bool KeyboardBuffer::Translate(uint16_t key, uint16_t& result) {
  uint8_t scan = static_cast<uint8_t>(key >> 8);
  uint8_t character = static_cast<uint8_t>(key & 0xFF);
  if (scan == kGreyKeyPrefix) {
    // Grey Enter and grey '/' report the main keys' scan codes.
    scan = (character == 0x0D || character == 0x0A) ? kEnterScan : kSlashScan;
  } else if (character == kGreyKeyCharacter && scan != 0) {
    // Grey cursor keys look like their keypad twins. Scan 0 is a character typed as a code
    // (Alt+keypad 224) and stays what it is.
    character = 0;
  }
  if (scan >= kFirstEnhancedScan) return false;
  result = static_cast<uint16_t>(scan << 8 | character);
  return true;
}

bool KeyboardBuffer::Available() {
  for (;;) {
    Refill();
    if (bios_.empty()) return false;
    uint16_t key;
    if (Translate(bios_.front(), key)) return true;
    bios_.pop_front();
  }
}

uint16_t KeyboardBuffer::Take() {
  if (!Available()) return 0;
  uint16_t key = 0;
  Translate(bios_.front(), key);
  bios_.pop_front();
  Refill();
  return key;
}

void KeyboardBuffer::Clear() {
  bios_.clear();
  host_.clear();
}

}  // namespace korvalin::pc
