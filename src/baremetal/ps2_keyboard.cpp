#include "baremetal/ps2_keyboard.h"

namespace korvalin::baremetal {

namespace {

// Make codes of the keys with a meaning of their own.
constexpr uint8_t kCtrlScan = 0x1D;
constexpr uint8_t kLeftShiftScan = 0x2A;
constexpr uint8_t kRightShiftScan = 0x36;
constexpr uint8_t kAltScan = 0x38;
constexpr uint8_t kCapsLockScan = 0x3A;
constexpr uint8_t kNumLockScan = 0x45;
constexpr uint8_t kScrollLockScan = 0x46;  // Break with Ctrl
constexpr uint8_t kPrintScreenScan = 0x37;  // after 0xE0; keypad * without it
constexpr uint8_t kLastScan = 0x58;        // F12

// How the lock keys bend a key.
enum Kind : uint8_t {
  kPlain,
  kLetter,  // Caps Lock swaps the normal and the Shift word
  kKeypad,  // Num Lock swaps them; Alt types a character code in decimal
};

// The words the BIOS's IRQ 1 handler stores for a key, by modifier (0: the key gives nothing
// with that modifier). Alt wins over Ctrl, Ctrl over Shift.
struct KeyWords {
  uint16_t normal;
  uint16_t shift;
  uint16_t ctrl;
  uint16_t alt;
  Kind kind;
};

constexpr KeyWords kMainKeys[kLastScan + 1] = {
    {0, 0, 0, 0, kPlain},                                // 00
    {0x011B, 0x011B, 0x011B, 0x0100, kPlain},            // 01 Esc
    {0x0231, 0x0221, 0, 0x7800, kPlain},                 // 02 1 !
    {0x0332, 0x0340, 0x0300, 0x7900, kPlain},            // 03 2 @ (Ctrl: NUL)
    {0x0433, 0x0423, 0, 0x7A00, kPlain},                 // 04 3 #
    {0x0534, 0x0524, 0, 0x7B00, kPlain},                 // 05 4 $
    {0x0635, 0x0625, 0, 0x7C00, kPlain},                 // 06 5 %
    {0x0736, 0x075E, 0x071E, 0x7D00, kPlain},            // 07 6 ^
    {0x0837, 0x0826, 0, 0x7E00, kPlain},                 // 08 7 &
    {0x0938, 0x092A, 0, 0x7F00, kPlain},                 // 09 8 *
    {0x0A39, 0x0A28, 0, 0x8000, kPlain},                 // 0A 9 (
    {0x0B30, 0x0B29, 0, 0x8100, kPlain},                 // 0B 0 )
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200, kPlain},            // 0C - _
    {0x0D3D, 0x0D2B, 0, 0x8300, kPlain},                 // 0D = +
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00, kPlain},            // 0E Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500, kPlain},            // 0F Tab
    {0x1071, 0x1051, 0x1011, 0x1000, kLetter},           // 10 Q
    {0x1177, 0x1157, 0x1117, 0x1100, kLetter},           // 11 W
    {0x1265, 0x1245, 0x1205, 0x1200, kLetter},           // 12 E
    {0x1372, 0x1352, 0x1312, 0x1300, kLetter},           // 13 R
    {0x1474, 0x1454, 0x1414, 0x1400, kLetter},           // 14 T
    {0x1579, 0x1559, 0x1519, 0x1500, kLetter},           // 15 Y
    {0x1675, 0x1655, 0x1615, 0x1600, kLetter},           // 16 U
    {0x1769, 0x1749, 0x1709, 0x1700, kLetter},           // 17 I
    {0x186F, 0x184F, 0x180F, 0x1800, kLetter},           // 18 O
    {0x1970, 0x1950, 0x1910, 0x1900, kLetter},           // 19 P
    {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00, kPlain},            // 1A [ {
    {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00, kPlain},            // 1B ] }
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00, kPlain},            // 1C Enter
    {0, 0, 0, 0, kPlain},                                // 1D Ctrl
    {0x1E61, 0x1E41, 0x1E01, 0x1E00, kLetter},           // 1E A
    {0x1F73, 0x1F53, 0x1F13, 0x1F00, kLetter},           // 1F S
    {0x2064, 0x2044, 0x2004, 0x2000, kLetter},           // 20 D
    {0x2166, 0x2146, 0x2106, 0x2100, kLetter},           // 21 F
    {0x2267, 0x2247, 0x2207, 0x2200, kLetter},           // 22 G
    {0x2368, 0x2348, 0x2308, 0x2300, kLetter},           // 23 H
    {0x246A, 0x244A, 0x240A, 0x2400, kLetter},           // 24 J
    {0x256B, 0x254B, 0x250B, 0x2500, kLetter},           // 25 K
    {0x266C, 0x264C, 0x260C, 0x2600, kLetter},           // 26 L
    {0x273B, 0x273A, 0, 0x2700, kPlain},                 // 27 ; :
    {0x2827, 0x2822, 0, 0x2800, kPlain},                 // 28 ' "
    {0x2960, 0x297E, 0, 0x2900, kPlain},                 // 29 ` ~
    {0, 0, 0, 0, kPlain},                                // 2A left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00, kPlain},            // 2B \ |
    {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00, kLetter},           // 2C Z
    {0x2D78, 0x2D58, 0x2D18, 0x2D00, kLetter},           // 2D X
    {0x2E63, 0x2E43, 0x2E03, 0x2E00, kLetter},           // 2E C
    {0x2F76, 0x2F56, 0x2F16, 0x2F00, kLetter},           // 2F V
    {0x3062, 0x3042, 0x3002, 0x3000, kLetter},           // 30 B
    {0x316E, 0x314E, 0x310E, 0x3100, kLetter},           // 31 N
    {0x326D, 0x324D, 0x320D, 0x3200, kLetter},           // 32 M
    {0x332C, 0x333C, 0, 0x3300, kPlain},                 // 33 , <
    {0x342E, 0x343E, 0, 0x3400, kPlain},                 // 34 . >
    {0x352F, 0x353F, 0, 0x3500, kPlain},                 // 35 / ?
    {0, 0, 0, 0, kPlain},                                // 36 right Shift
    {0x372A, 0x372A, 0x9600, 0x3700, kPlain},            // 37 keypad *
    {0, 0, 0, 0, kPlain},                                // 38 Alt
    {0x3920, 0x3920, 0x3920, 0x3920, kPlain},            // 39 Space
    {0, 0, 0, 0, kPlain},                                // 3A Caps Lock
    {0x3B00, 0x5400, 0x5E00, 0x6800, kPlain},            // 3B F1
    {0x3C00, 0x5500, 0x5F00, 0x6900, kPlain},            // 3C F2
    {0x3D00, 0x5600, 0x6000, 0x6A00, kPlain},            // 3D F3
    {0x3E00, 0x5700, 0x6100, 0x6B00, kPlain},            // 3E F4
    {0x3F00, 0x5800, 0x6200, 0x6C00, kPlain},            // 3F F5
    {0x4000, 0x5900, 0x6300, 0x6D00, kPlain},            // 40 F6
    {0x4100, 0x5A00, 0x6400, 0x6E00, kPlain},            // 41 F7
    {0x4200, 0x5B00, 0x6500, 0x6F00, kPlain},            // 42 F8
    {0x4300, 0x5C00, 0x6600, 0x7000, kPlain},            // 43 F9
    {0x4400, 0x5D00, 0x6700, 0x7100, kPlain},            // 44 F10
    {0, 0, 0, 0, kPlain},                                // 45 Num Lock
    {0, 0, 0, 0, kPlain},                                // 46 Scroll Lock
    {0x4700, 0x4737, 0x7700, 0, kKeypad},                // 47 keypad 7 Home
    {0x4800, 0x4838, 0x8D00, 0, kKeypad},                // 48 keypad 8 Up
    {0x4900, 0x4939, 0x8400, 0, kKeypad},                // 49 keypad 9 PgUp
    {0x4A2D, 0x4A2D, 0x8E00, 0x4A00, kPlain},            // 4A keypad -
    {0x4B00, 0x4B34, 0x7300, 0, kKeypad},                // 4B keypad 4 Left
    {0x4C00, 0x4C35, 0x8F00, 0, kKeypad},                // 4C keypad 5
    {0x4D00, 0x4D36, 0x7400, 0, kKeypad},                // 4D keypad 6 Right
    {0x4E2B, 0x4E2B, 0x9000, 0x4E00, kPlain},            // 4E keypad +
    {0x4F00, 0x4F31, 0x7500, 0, kKeypad},                // 4F keypad 1 End
    {0x5000, 0x5032, 0x9100, 0, kKeypad},                // 50 keypad 2 Down
    {0x5100, 0x5133, 0x7600, 0, kKeypad},                // 51 keypad 3 PgDn
    {0x5200, 0x5230, 0x9200, 0, kKeypad},                // 52 keypad 0 Ins
    {0x5300, 0x532E, 0x9300, 0, kKeypad},                // 53 keypad . Del
    {0, 0, 0, 0, kPlain},                                // 54 SysRq (Alt+Print Screen)
    {0, 0, 0, 0, kPlain},                                // 55
    {0x565C, 0x567C, 0, 0, kPlain},                      // 56 the 102nd key, \ |
    {0x8500, 0x8700, 0x8900, 0x8B00, kPlain},            // 57 F11
    {0x8600, 0x8800, 0x8A00, 0x8C00, kPlain},            // 58 F12
};

// The grey keys, after 0xE0. Their words carry character 0xE0 (cursor keys) or scan code 0xE0
// (keypad Enter and /), so that the enhanced calls can tell them from their keypad twins.
struct GreyKey {
  uint8_t scan;
  KeyWords words;
};

constexpr GreyKey kGreyKeys[] = {
    {0x1C, {0xE00D, 0xE00D, 0xE00A, 0xA600, kPlain}},  // keypad Enter
    {0x35, {0xE02F, 0xE02F, 0x9500, 0xA400, kPlain}},  // keypad /
    {0x47, {0x47E0, 0x47E0, 0x77E0, 0x9700, kPlain}},  // Home
    {0x48, {0x48E0, 0x48E0, 0x8DE0, 0x9800, kPlain}},  // Up
    {0x49, {0x49E0, 0x49E0, 0x84E0, 0x9900, kPlain}},  // PgUp
    {0x4B, {0x4BE0, 0x4BE0, 0x73E0, 0x9B00, kPlain}},  // Left
    {0x4D, {0x4DE0, 0x4DE0, 0x74E0, 0x9D00, kPlain}},  // Right
    {0x4F, {0x4FE0, 0x4FE0, 0x75E0, 0x9F00, kPlain}},  // End
    {0x50, {0x50E0, 0x50E0, 0x91E0, 0xA000, kPlain}},  // Down
    {0x51, {0x51E0, 0x51E0, 0x76E0, 0xA100, kPlain}},  // PgDn
    {0x52, {0x52E0, 0x52E0, 0x92E0, 0xA200, kPlain}},  // Ins
    {0x53, {0x53E0, 0x53E0, 0x93E0, 0xA300, kPlain}},  // Del
};

constexpr uint16_t kCtrlPrintScreen = 0x7200;

// Keypad digits typed with Alt held, by make code (0x47..0x52; -1: not a digit).
constexpr int8_t kKeypadDigit[] = {7, 8, 9, -1, 4, 5, 6, -1, 1, 2, 3, 0};
constexpr uint8_t kFirstKeypadScan = 0x47;
constexpr uint8_t kLastKeypadDigitScan = 0x52;

}  // namespace

void Ps2Keyboard::ScanCode(uint8_t code, pc::KeyboardBuffer& keys) {
  if (pauseBytesLeft_ > 0) {
    --pauseBytesLeft_;
    return;
  }
  switch (code) {
    case kDetectionError:
    case kEcho:
    case kAcknowledge:
    case kResend:
    case kOverrun:
      return;  // answers and errors of the keyboard, not keys; a pending prefix stays
    case kExtendedPrefix:
      extended_ = true;
      return;
    case kPausePrefix:
      // Pause: E1 1D 45 on press, E1 9D C5 on release. The BIOS holds the machine in IRQ 1
      // until the next key; here the key just gives nothing.
      extended_ = false;
      pauseBytesLeft_ = 2;
      return;
    default:
      break;
  }
  const bool extended = extended_;
  extended_ = false;
  if (Modifier(code, extended, keys)) return;
  if (code & kReleaseBit) return;  // releasing a key gives no key
  Press(code, extended, keys);
}

bool Ps2Keyboard::Modifier(uint8_t code, bool extended, pc::KeyboardBuffer& keys) {
  const bool release = (code & kReleaseBit) != 0;
  const auto scan = static_cast<uint8_t>(code & ~kReleaseBit);
  uint16_t bit = 0;
  switch (scan) {
    case kLeftShiftScan:
    case kRightShiftScan:
      // After 0xE0 these are the keyboard's fake shifts around the grey keys (and Print
      // Screen): it cancels or adds Shift so that the key arrives as the grey key it is.
      if (extended) return true;
      bit = scan == kLeftShiftScan ? kLeftShift : kRightShift;
      break;
    case kCtrlScan:
      bit = extended ? kRightCtrl : kLeftCtrl;
      break;
    case kAltScan:
      bit = extended ? kRightAlt : kLeftAlt;
      break;
    case kCapsLockScan:
      if (!release && !(held_ & kCapsKey)) locks_ ^= kCapsLockLed;
      bit = kCapsKey;
      break;
    case kNumLockScan:
      if (extended) return true;
      if (!release && Ctrl()) return true;  // Ctrl+Num Lock is the old Pause
      if (!release && !(held_ & kNumKey)) locks_ ^= kNumLockLed;
      bit = kNumKey;
      break;
    case kScrollLockScan:
      if (!release && Ctrl()) return false;  // Break, below
      if (!release && extended) return true;
      if (!release && !(held_ & kScrollKey)) locks_ ^= kScrollLockLed;
      bit = kScrollKey;
      break;
    default:
      return false;
  }
  const bool wasAlt = Alt();
  if (release) {
    held_ = static_cast<uint16_t>(held_ & ~bit);
  } else {
    held_ = static_cast<uint16_t>(held_ | bit);
  }
  if (wasAlt && !Alt()) AltReleased(keys);
  return true;
}

void Ps2Keyboard::AltReleased(pc::KeyboardBuffer& keys) {
  // A character typed as its decimal code on the keypad arrives when Alt goes up, with scan
  // code 0. A code of 0 gives nothing.
  if (altEntry_ && altValue_ != 0) keys.Enqueue(altValue_);
  altEntry_ = false;
  altValue_ = 0;
}

void Ps2Keyboard::Press(uint8_t scan, bool extended, pc::KeyboardBuffer& keys) {
  if (scan == kScrollLockScan && Ctrl()) {
    // Ctrl+Break (E0 46 from Ctrl+Pause, or 46 from Ctrl+Scroll Lock): the buffer is emptied
    // and holds the one word 0000.
    keys.Clear();
    keys.Enqueue(kBreakKey);
    breakSeen_ = true;
    return;
  }
  const KeyWords* words = nullptr;
  if (extended) {
    if (scan == kPrintScreenScan) {
      // Print Screen runs the BIOS's screen print, which nothing here has; Ctrl makes it a key.
      if (Ctrl() && !Alt()) keys.Enqueue(kCtrlPrintScreen);
      return;
    }
    for (const GreyKey& grey : kGreyKeys) {
      if (grey.scan == scan) words = &grey.words;
    }
    if (words == nullptr) return;  // the Windows and power keys, and others the BIOS ignores
  } else {
    if (scan > kLastScan) return;
    words = &kMainKeys[scan];
  }

  if (Alt()) {
    if (!extended && words->kind == kKeypad && scan <= kLastKeypadDigitScan) {
      const int digit = kKeypadDigit[scan - kFirstKeypadScan];
      if (digit >= 0) {
        altEntry_ = true;
        altValue_ = static_cast<uint8_t>(altValue_ * 10 + digit);  // modulo 256, as the BIOS
        return;
      }
    }
    altEntry_ = false;
    altValue_ = 0;
    // Ctrl+Alt+Del would restart the machine; here it is only Alt+Del.
    if (words->alt != 0) keys.Enqueue(words->alt);
    return;
  }
  if (Ctrl()) {
    if (words->ctrl != 0) keys.Enqueue(words->ctrl);
    return;
  }
  bool shifted = Shift();
  if (words->kind == kLetter && (locks_ & kCapsLockLed)) shifted = !shifted;
  if (words->kind == kKeypad && (locks_ & kNumLockLed)) shifted = !shifted;
  const uint16_t word = shifted ? words->shift : words->normal;
  if (word != 0) keys.Enqueue(word);
}

uint8_t Ps2Keyboard::LedState() const { return locks_; }

void Ps2Keyboard::SetLockState(uint8_t leds) {
  locks_ = static_cast<uint8_t>(leds & (kScrollLockLed | kNumLockLed | kCapsLockLed));
}

bool Ps2Keyboard::TakeBreak() {
  const bool seen = breakSeen_;
  breakSeen_ = false;
  return seen;
}

}  // namespace korvalin::baremetal
