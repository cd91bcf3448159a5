#include "baremetal/ps2_keyboard.h"

#include <gtest/gtest.h>

#include "bios/keyboard.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace korvalin::baremetal {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kRightShift = 0x36;
constexpr uint8_t kCtrl = 0x1D;
constexpr uint8_t kAlt = 0x38;
constexpr uint8_t kCapsLock = 0x3A;
constexpr uint8_t kNumLock = 0x45;
constexpr uint8_t kE0 = 0xE0;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A key pressed and let go.
Bytes Tap(uint8_t scan) { return {scan, static_cast<uint8_t>(scan | 0x80)}; }
// A grey key (0xE0 before its make and its break code).
Bytes Grey(uint8_t scan) { return {kE0, scan, kE0, static_cast<uint8_t>(scan | 0x80)}; }
// Keys typed while a modifier is held; an extended modifier (right Ctrl, right Alt) with grey.
Bytes Holding(uint8_t modifier, const Bytes& keys, bool grey = false) {
  Bytes down = grey ? Bytes{kE0, modifier} : Bytes{modifier};
  Bytes up = grey ? Bytes{kE0, static_cast<uint8_t>(modifier | 0x80)}
                  : Bytes{static_cast<uint8_t>(modifier | 0x80)};
  return down + keys + up;
}

// The driver as IRQ 1 drives it, with the BIOS key buffer its keys go into.
struct Keyboard {
  Ps2Keyboard driver;
  pc::KeyboardBuffer buffer;

  void Feed(const Bytes& bytes) {
    for (uint8_t b : bytes) driver.ScanCode(b, buffer);
  }
  // The keys as INT 16h AH=00 gives them, oldest first.
  std::vector<uint16_t> Drain() {
    std::vector<uint16_t> keys;
    while (buffer.Available()) keys.push_back(buffer.Take());
    return keys;
  }
};

std::vector<uint16_t> KeysOf(const Bytes& bytes) {
  Keyboard keyboard;
  keyboard.Feed(bytes);
  return keyboard.Drain();
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char one[4];
  for (uint8_t b : bytes) {
    std::snprintf(one, sizeof one, "%02X ", b);
    text += one;
  }
  return text;
}

struct KeyCase {
  std::string name;
  Bytes bytes;
  std::vector<uint16_t> words;  // as INT 16h AH=00 returns them; empty: the key gives nothing
};

// Built from the PC's key tables (ASCII, scan), not from the driver's own table.
std::vector<KeyCase> ProgramKeys() {
  std::vector<KeyCase> cases;
  // Letters, with their scan codes: plain, Shift, Ctrl (0x01..0x1A), Alt (character 0).
  const uint8_t letterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                  0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                  0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) {
    const uint8_t s = letterScan[i];
    const std::string letter(1, static_cast<char>('A' + i));
    cases.push_back({letter, Tap(s), {static_cast<uint16_t>(s << 8 | ('a' + i))}});
    cases.push_back({"Shift+" + letter, Holding(kLeftShift, Tap(s)), {static_cast<uint16_t>(s << 8 | ('A' + i))}});
    cases.push_back({"Ctrl+" + letter, Holding(kCtrl, Tap(s)), {static_cast<uint16_t>(s << 8 | (i + 1))}});
    cases.push_back({"Alt+" + letter, Holding(kAlt, Tap(s)), {static_cast<uint16_t>(s << 8)}});
  }
  // The digit row: 1..9, 0 on scan codes 02..0B; Alt gives 78..81; then - and = (Alt: 82, 83).
  for (int i = 0; i < 10; ++i) {
    const auto s = static_cast<uint8_t>(0x02 + i);
    const char digit = i == 9 ? '0' : static_cast<char>('1' + i);
    const std::string name(1, digit);
    cases.push_back({name, Tap(s), {static_cast<uint16_t>(s << 8 | digit)}});
    cases.push_back({"Alt+" + name, Holding(kAlt, Tap(s)), {static_cast<uint16_t>((0x78 + i) << 8)}});
  }
  cases.push_back({"Alt+-", Holding(kAlt, Tap(0x0C)), {0x8200}});
  cases.push_back({"Alt+=", Holding(kAlt, Tap(0x0D)), {0x8300}});
  cases.push_back({"Shift+1", Holding(kLeftShift, Tap(0x02)), {0x0221}});
  cases.push_back({"Shift+2", Holding(kRightShift, Tap(0x03)), {0x0340}});
  cases.push_back({"Ctrl+2 (NUL)", Holding(kCtrl, Tap(0x03)), {0x0300}});
  cases.push_back({"Ctrl+1 (nothing)", Holding(kCtrl, Tap(0x02)), {}});
  cases.push_back({"Space", Tap(0x39), {0x3920}});

  // F1..F10: 3B..44, Shift 54..5D, Ctrl 5E..67, Alt 68..71.
  for (int i = 0; i < 10; ++i) {
    const auto s = static_cast<uint8_t>(0x3B + i);
    const std::string name = "F" + std::to_string(i + 1);
    cases.push_back({name, Tap(s), {static_cast<uint16_t>(s << 8)}});
    cases.push_back({"Shift+" + name, Holding(kLeftShift, Tap(s)), {static_cast<uint16_t>((0x54 + i) << 8)}});
    cases.push_back({"Ctrl+" + name, Holding(kCtrl, Tap(s)), {static_cast<uint16_t>((0x5E + i) << 8)}});
    cases.push_back({"Alt+" + name, Holding(kAlt, Tap(s)), {static_cast<uint16_t>((0x68 + i) << 8)}});
  }
  // F11 and F12 (57, 58) exist for the enhanced calls only: AH=00 never returns them.
  cases.push_back({"F11", Tap(0x57), {}});
  cases.push_back({"F12", Tap(0x58), {}});
  cases.push_back({"Shift+F12", Holding(kLeftShift, Tap(0x58)), {}});
  cases.push_back({"Alt+F11", Holding(kAlt, Tap(0x57)), {}});

  cases.push_back({"Enter", Tap(0x1C), {0x1C0D}});
  cases.push_back({"Shift+Enter", Holding(kLeftShift, Tap(0x1C)), {0x1C0D}});
  cases.push_back({"Ctrl+Enter", Holding(kCtrl, Tap(0x1C)), {0x1C0A}});
  cases.push_back({"Backspace", Tap(0x0E), {0x0E08}});
  cases.push_back({"Shift+Backspace", Holding(kLeftShift, Tap(0x0E)), {0x0E08}});
  cases.push_back({"Ctrl+Backspace", Holding(kCtrl, Tap(0x0E)), {0x0E7F}});
  cases.push_back({"Tab", Tap(0x0F), {0x0F09}});
  cases.push_back({"Shift+Tab", Holding(kLeftShift, Tap(0x0F)), {0x0F00}});
  cases.push_back({"Ctrl+Tab (enhanced only)", Holding(kCtrl, Tap(0x0F)), {}});
  cases.push_back({"Esc", Tap(0x01), {0x011B}});
  cases.push_back({"Shift+Esc", Holding(kLeftShift, Tap(0x01)), {0x011B}});
  cases.push_back({"Ctrl+Esc", Holding(kCtrl, Tap(0x01)), {0x011B}});
  cases.push_back({"Alt+Esc", Holding(kAlt, Tap(0x01)), {0x0100}});

  // Cursor keys, keypad (Num Lock off) and grey: normal, Shift, Ctrl, Alt. The grey ones come
  // back as their keypad twins; words at 0x85 and above are enhanced only and never returned.
  struct Cursor {
    const char* name;
    uint8_t scan;
    uint16_t ctrl;
    uint16_t alt;
  };
  const Cursor cursors[] = {
      {"Up", 0x48, 0x8D00, 0x9800},   {"Down", 0x50, 0x9100, 0xA000}, {"Left", 0x4B, 0x7300, 0x9B00},
      {"Right", 0x4D, 0x7400, 0x9D00}, {"Home", 0x47, 0x7700, 0x9700}, {"End", 0x4F, 0x7500, 0x9F00},
      {"PgUp", 0x49, 0x8400, 0x9900}, {"PgDn", 0x51, 0x7600, 0xA100}, {"Ins", 0x52, 0x9200, 0xA200},
      {"Del", 0x53, 0x9300, 0xA300},
  };
  auto old = [](uint16_t word) { return word >= 0x8500 ? std::vector<uint16_t>{} : std::vector<uint16_t>{word}; };
  for (const Cursor& c : cursors) {
    const auto plain = static_cast<uint16_t>(c.scan << 8);
    const std::string name = c.name;
    cases.push_back({"keypad " + name, Tap(c.scan), {plain}});
    cases.push_back({"keypad Ctrl+" + name, Holding(kCtrl, Tap(c.scan)), old(c.ctrl)});
    cases.push_back({"grey " + name, Grey(c.scan), {plain}});
    // Shift held: the keyboard takes the Shift back around the grey key (E0 AA ... E0 2A).
    cases.push_back({"grey Shift+" + name,
                     Holding(kLeftShift, Bytes{kE0, 0xAA} + Grey(c.scan) + Bytes{kE0, kLeftShift}),
                     {plain}});
    cases.push_back({"grey Ctrl+" + name, Holding(kCtrl, Grey(c.scan)), old(c.ctrl)});
    cases.push_back({"grey Alt+" + name, Holding(kAlt, Grey(c.scan)), old(c.alt)});
    cases.push_back({"grey right Ctrl+" + name, Holding(kCtrl, Grey(c.scan), true), old(c.ctrl)});
  }
  cases.push_back({"keypad Shift+8 (Num Lock off: the digit)", Holding(kLeftShift, Tap(0x48)), {0x4838}});
  cases.push_back({"keypad Enter", Grey(0x1C), {0x1C0D}});
  cases.push_back({"keypad Ctrl+Enter", Holding(kCtrl, Grey(0x1C)), {0x1C0A}});
  cases.push_back({"keypad /", Grey(0x35), {0x352F}});
  cases.push_back({"keypad *", Tap(0x37), {0x372A}});
  cases.push_back({"keypad -", Tap(0x4A), {0x4A2D}});
  cases.push_back({"keypad +", Tap(0x4E), {0x4E2B}});

  cases.push_back({"right Ctrl+C", Holding(kCtrl, Tap(0x2E), true), {0x2E03}});
  cases.push_back({"right Alt+X", Holding(kAlt, Tap(0x2D), true), {0x2D00}});
  cases.push_back({"Ctrl+Alt+X (Alt wins)", Holding(kCtrl, Holding(kAlt, Tap(0x2D))), {0x2D00}});
  cases.push_back({"Shift+Alt+1 (Alt wins)", Holding(kLeftShift, Holding(kAlt, Tap(0x02))), {0x7800}});
  cases.push_back({"Ctrl+Shift+A (Ctrl wins)", Holding(kLeftShift, Holding(kCtrl, Tap(0x1E))), {0x1E01}});
  return cases;
}

TEST(Ps2KeyboardTest, KeysGiveTheBiosKeyWords) {
  for (const KeyCase& c : ProgramKeys()) {
    EXPECT_EQ(KeysOf(c.bytes), c.words) << c.name << ": " << Hex(c.bytes);
  }
}

TEST(Ps2KeyboardTest, CapsLockShiftsLettersOnly) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t word;
  };
  const Case cases[] = {
      {"a", Tap(0x1E), 0x1E41},
      {"Shift+a", Holding(kLeftShift, Tap(0x1E)), 0x1E61},
      {"z", Tap(0x2C), 0x2C5A},
      {"1", Tap(0x02), 0x0231},
      {";", Tap(0x27), 0x273B},
      {"[", Tap(0x1A), 0x1A5B},
      {"Ctrl+a", Holding(kCtrl, Tap(0x1E)), 0x1E01},
      {"Alt+a", Holding(kAlt, Tap(0x1E)), 0x1E00},
      {"keypad 8", Tap(0x48), 0x4800},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeysOf(Tap(kCapsLock) + c.bytes), std::vector<uint16_t>{c.word}) << c.name;
  }
  // A second press turns it off again.
  EXPECT_EQ(KeysOf(Tap(kCapsLock) + Tap(kCapsLock) + Tap(0x1E)), std::vector<uint16_t>{0x1E61});
}

TEST(Ps2KeyboardTest, NumLockMakesTheKeypadTypeDigitsAndShiftTurnsThemBack) {
  EXPECT_EQ(KeysOf(Tap(kNumLock) + Tap(0x48) + Tap(0x52) + Tap(0x53)),
            (std::vector<uint16_t>{0x4838, 0x5230, 0x532E}));
  EXPECT_EQ(KeysOf(Tap(kNumLock) + Holding(kLeftShift, Tap(0x48))), std::vector<uint16_t>{0x4800});
  // The grey keys stay cursor keys; the keyboard wraps them in a fake Shift (E0 2A ... E0 AA),
  // which must not shift anything.
  EXPECT_EQ(KeysOf(Tap(kNumLock) + Bytes{kE0, kLeftShift} + Grey(0x48) + Bytes{kE0, 0xAA} + Tap(0x1E)),
            (std::vector<uint16_t>{0x4800, 0x1E61}));
}

TEST(Ps2KeyboardTest, HeldLockKeyTogglesOnce) {
  // Typematic repeat sends the make code again and again while the key is down.
  Keyboard keyboard;
  keyboard.Feed({kCapsLock, kCapsLock, kCapsLock, kCapsLock, 0xBA});
  EXPECT_EQ(keyboard.driver.LedState(), Ps2Keyboard::kCapsLockLed);
  keyboard.Feed({kNumLock, kNumLock, 0xC5, 0x46, 0x46, 0xC6});
  EXPECT_EQ(keyboard.driver.LedState(),
            Ps2Keyboard::kCapsLockLed | Ps2Keyboard::kNumLockLed | Ps2Keyboard::kScrollLockLed);
  keyboard.Feed(Tap(kCapsLock));
  EXPECT_EQ(keyboard.driver.LedState(), Ps2Keyboard::kNumLockLed | Ps2Keyboard::kScrollLockLed);
  EXPECT_EQ(keyboard.buffer.BiosCount() + keyboard.buffer.HostCount(), 0u) << "lock keys give no key";
}

TEST(Ps2KeyboardTest, LockStateCanBeSetFromTheBoot) {
  Keyboard keyboard;
  keyboard.driver.SetLockState(0xFF);
  EXPECT_EQ(keyboard.driver.LedState(), 0x07);
  keyboard.Feed(Tap(0x1E) + Tap(0x48));
  EXPECT_EQ(keyboard.Drain(), (std::vector<uint16_t>{0x1E41, 0x4838}));
}

TEST(Ps2KeyboardTest, BreakCodesGiveNothing) {
  Bytes bytes;
  for (int scan = 0x01; scan <= 0x58; ++scan) bytes.push_back(static_cast<uint8_t>(scan | 0x80));
  for (int scan : {0x1C, 0x35, 0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53}) {
    bytes.push_back(kE0);
    bytes.push_back(static_cast<uint8_t>(scan | 0x80));
  }
  EXPECT_EQ(KeysOf(bytes), std::vector<uint16_t>{});
  // A key held down repeats its make code; its single break code adds nothing.
  EXPECT_EQ(KeysOf({0x1E, 0x1E, 0x1E, 0x9E}), (std::vector<uint16_t>{0x1E61, 0x1E61, 0x1E61}));
}

TEST(Ps2KeyboardTest, ModifiersLastUntilTheirOwnRelease) {
  // Both Shift keys down, the left one let go: still shifted.
  EXPECT_EQ(KeysOf({kLeftShift, kRightShift, 0xAA, 0x1E, 0x9E, 0xB6, 0x1E, 0x9E}),
            (std::vector<uint16_t>{0x1E41, 0x1E61}));
  // Left Ctrl and right Ctrl (E0 1D): releasing the right one keeps the left one's Ctrl.
  EXPECT_EQ(KeysOf(Bytes{kCtrl, kE0, kCtrl, kE0, 0x9D} + Tap(0x2E) + Bytes{0x9D} + Tap(0x2E)),
            (std::vector<uint16_t>{0x2E03, 0x2E63}));
  // Left Alt and right Alt the same way.
  EXPECT_EQ(KeysOf(Bytes{kAlt, kE0, kAlt, 0xB8} + Tap(0x2D) + Bytes{kE0, 0xB8} + Tap(0x2D)),
            (std::vector<uint16_t>{0x2D00, 0x2D78}));
}

TEST(Ps2KeyboardTest, PrefixedSequencesLeakNoBytes) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<uint16_t> words;
  };
  const Case cases[] = {
      // Pause: E1 1D 45 E1 9D C5 would read as Ctrl and Num Lock without its prefix.
      {"Pause, then c", Bytes{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5} + Tap(0x2E), {0x2E63}},
      {"Print Screen (with its fake Shift)", Bytes{kE0, 0x2A, kE0, 0x37, kE0, 0xB7, kE0, 0xAA} + Tap(0x1E),
       {0x1E61}},
      {"Ctrl+Print Screen", Holding(kCtrl, Grey(0x37)), {0x7200}},
      {"Windows keys and Menu", Grey(0x5B) + Grey(0x5C) + Grey(0x5D) + Tap(0x1E), {0x1E61}},
      {"a keyboard answer between E0 and its key", Bytes{kE0, 0xFA, 0x48, kE0, 0xC8}, {0x4800}},
      {"answers and errors alone", Bytes{0xFA, 0xFE, 0xEE, 0x00, 0xFF} + Tap(0x1E), {0x1E61}},
      {"E0 twice", Bytes{kE0, kE0, 0x48, kE0, 0xC8} + Tap(0x1E), {0x4800, 0x1E61}},
      {"fake Shift alone", Bytes{kE0, 0x2A, kE0, 0x36} + Tap(0x1E) + Bytes{kE0, 0xAA, kE0, 0xB6}, {0x1E61}},
  };
  for (const Case& c : cases) {
    Keyboard keyboard;
    keyboard.Feed(c.bytes);
    EXPECT_EQ(keyboard.Drain(), c.words) << c.name;
    EXPECT_EQ(keyboard.driver.LedState(), 0) << c.name << ": no lock changed";
    keyboard.Feed(Tap(0x1E));
    EXPECT_EQ(keyboard.Drain(), std::vector<uint16_t>{0x1E61}) << c.name << ": no modifier left held";
  }
}

// Keys typed faster than the program reads them fill the BIOS's 15 slots; the rest wait behind
// them and move in, in order, as slots free up.
TEST(Ps2KeyboardTest, KeysBeyondTheFifteenSlotsWaitInOrder) {
  Keyboard keyboard;
  const uint8_t scans[20] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                             0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x2C};
  for (uint8_t s : scans) keyboard.Feed(Tap(s));
  EXPECT_EQ(keyboard.buffer.BiosCount(), pc::KeyboardBuffer::kBiosSlots);
  EXPECT_EQ(keyboard.buffer.HostCount(), 5u);
  EXPECT_EQ(keyboard.buffer.Take(), 0x1071) << "the oldest first";
  EXPECT_EQ(keyboard.buffer.BiosCount(), pc::KeyboardBuffer::kBiosSlots) << "a freed slot takes the next key";
  keyboard.Feed(Tap(0x2D));
  std::vector<uint16_t> keys = keyboard.Drain();
  ASSERT_EQ(keys.size(), 20u);
  EXPECT_EQ(keys[13], 0x2267) << "g, the 15th typed";
  EXPECT_EQ(keys[18], 0x2C7A) << "z, the 20th typed";
  EXPECT_EQ(keys[19], 0x2D78) << "x, typed after a slot was freed";
}

// F11, F12 and the other keys only the enhanced calls return go into the buffer as the BIOS's
// IRQ 1 handler stores them; the program's calls pass over them, and no key behind them is lost.
TEST(Ps2KeyboardTest, EnhancedOnlyKeysArePassedOverOnTheWayOut) {
  Keyboard keyboard;
  for (int i = 0; i < 20; ++i) keyboard.Feed(Tap(0x57));  // F11
  keyboard.Feed(Tap(0x1E));
  EXPECT_EQ(keyboard.Drain(), std::vector<uint16_t>{0x1E61});
  EXPECT_EQ(keyboard.buffer.BiosCount() + keyboard.buffer.HostCount(), 0u);
}

TEST(Ps2KeyboardTest, AvailableLeavesTheKeyAndEmptyReadsGiveZero) {
  Keyboard keyboard;
  EXPECT_FALSE(keyboard.buffer.Available());
  EXPECT_EQ(keyboard.buffer.Take(), 0);
  keyboard.Feed(Holding(kAlt, Tap(0x2D)));
  EXPECT_TRUE(keyboard.buffer.Available());
  EXPECT_TRUE(keyboard.buffer.Available());
  EXPECT_EQ(keyboard.buffer.Take(), 0x2D00);
  EXPECT_FALSE(keyboard.buffer.Available());
  // Many keys in turn keep their order.
  for (int i = 0; i < 100; ++i) {
    keyboard.Feed(Tap(0x1E) + Tap(0x30));
    ASSERT_EQ(keyboard.Drain(), (std::vector<uint16_t>{0x1E61, 0x3062})) << i;
  }
}

TEST(Ps2KeyboardTest, CtrlBreakEmptiesTheBufferAndLeavesOneZeroWord) {
  Keyboard keyboard;
  keyboard.Feed(Tap(0x1E) + Tap(0x30) + Tap(0x2E));
  EXPECT_FALSE(keyboard.driver.TakeBreak());
  // Ctrl+Pause: with Ctrl down the keyboard sends E0 46 E0 C6.
  keyboard.Feed(Holding(kCtrl, Grey(0x46)));
  EXPECT_TRUE(keyboard.driver.TakeBreak());
  EXPECT_FALSE(keyboard.driver.TakeBreak()) << "once per press";
  EXPECT_EQ(keyboard.Drain(), std::vector<uint16_t>{Ps2Keyboard::kBreakKey});
  // Ctrl+Scroll Lock, the older keyboards' Break, the same; Scroll Lock does not toggle.
  keyboard.Feed(Tap(0x1E) + Holding(kCtrl, Tap(0x46)));
  EXPECT_TRUE(keyboard.driver.TakeBreak());
  EXPECT_EQ(keyboard.Drain(), std::vector<uint16_t>{Ps2Keyboard::kBreakKey});
  EXPECT_EQ(keyboard.driver.LedState(), 0);
  // Keys waiting beyond the 15 slots go as well.
  for (int i = 0; i < 20; ++i) keyboard.Feed(Tap(0x1E));
  keyboard.Feed(Holding(kCtrl, Tap(0x46)));
  EXPECT_TRUE(keyboard.driver.TakeBreak());
  EXPECT_EQ(keyboard.Drain(), std::vector<uint16_t>{Ps2Keyboard::kBreakKey});
  // Ctrl+C is only a key.
  keyboard.Feed(Holding(kCtrl, Tap(0x2E)));
  EXPECT_FALSE(keyboard.driver.TakeBreak());
  EXPECT_EQ(keyboard.Drain(), std::vector<uint16_t>{0x2E03});
}

TEST(Ps2KeyboardTest, AltWithKeypadDigitsTypesACharacterCode) {
  const uint8_t k0 = 0x52, k1 = 0x4F, k2 = 0x50, k4 = 0x4B, k5 = 0x4C, k6 = 0x4D;
  EXPECT_EQ(KeysOf(Holding(kAlt, Tap(k6) + Tap(k5))), std::vector<uint16_t>{0x0041});
  EXPECT_EQ(KeysOf(Holding(kAlt, Tap(k2) + Tap(k2) + Tap(k4))), std::vector<uint16_t>{0x00E0})
      << "224 stays a character, not a grey key";
  EXPECT_EQ(KeysOf(Holding(kAlt, Tap(k2) + Tap(k5) + Tap(k6) + Tap(k1))), std::vector<uint16_t>{0x0001})
      << "modulo 256";
  EXPECT_EQ(KeysOf(Holding(kAlt, Tap(k0))), std::vector<uint16_t>{}) << "code 0 gives nothing";
  // Another key with Alt cancels the number; that key is an Alt key of its own.
  EXPECT_EQ(KeysOf(Holding(kAlt, Tap(k6) + Tap(0x2D))), std::vector<uint16_t>{0x2D00});
  // The grey cursor keys never type digits.
  EXPECT_EQ(KeysOf(Holding(kAlt, Grey(0x4B))), std::vector<uint16_t>{});
}

}  // namespace
}  // namespace korvalin::baremetal
