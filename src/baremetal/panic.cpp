/*
 * Writes a panic message straight into text memory's top row, white on red, and halts for good.
 * Show turns interrupts off, prints the prefix, the message and up to two hex values through one
 * TopRow, then blanks the rest of the row.
 */
#include "baremetal/panic.h"

#include "baremetal/x86.h"

namespace korvalin::baremetal {

namespace {

constexpr uintptr_t kTextMemory = 0xB8000;
constexpr uint8_t kPanicAttribute = 0x4F;  // white on red
constexpr int kColumns = 80;

class TopRow {
 public:
  void Put(char ch) {
    // Text past column 80 is dropped, so a long message is cut short rather than running on to row
    // two.
    if (column_ >= kColumns) return;
    // Each cell is two bytes, character then attribute.
    auto* cell = reinterpret_cast<volatile uint8_t*>(kTextMemory) + column_ * 2;
    cell[0] = static_cast<uint8_t>(ch);
    cell[1] = kPanicAttribute;
    ++column_;
  }
  void Put(const char* text) {
    while (*text != '\0') Put(*text++);
  }
  void PutHex(uint32_t value) {
    Put("0x");
    // Always eight digits from the top nibble down: 0x1F prints as 0x0000001F.
    for (int shift = 28; shift >= 0; shift -= 4) Put("0123456789ABCDEF"[(value >> shift) & 0xF]);
  }
  void Fill() {
    while (column_ < kColumns) Put(' ');
  }

 private:
  int column_ = 0;
};

[[noreturn]] void Show(const char* message, const uint32_t* value, const char* second, const uint32_t* secondValue) {
  x86::Cli();
  TopRow row;
  row.Put("korvalin: ");
  row.Put(message);
  if (value != nullptr) {
    row.Put(' ');
    row.PutHex(*value);
  }
  if (second != nullptr) {
    row.Put(' ');
    row.Put(second);
    row.Put(' ');
    row.PutHex(*secondValue);
  }
  row.Fill();
  x86::HaltForever();
}

}  // namespace

void Panic(const char* message) { Show(message, nullptr, nullptr, nullptr); }
void Panic(const char* message, uint32_t value) { Show(message, &value, nullptr, nullptr); }
void Panic(const char* message, uint32_t value, const char* second, uint32_t secondValue) {
  Show(message, &value, second, &secondValue);
}

}  // namespace korvalin::baremetal
