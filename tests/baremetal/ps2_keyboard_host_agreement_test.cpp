// The same key on both machines: the PS/2 driver's word for a key against the word the Linux
// build makes from the bytes a terminal sends for that key, as the emulated PC's INT 16h AH=00
// returns it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "baremetal/ps2_keyboard.h"
#include "terminal/key_decoder.h"
#include "bios/keyboard.h"

namespace korvalin::baremetal {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kCtrl = 0x1D;
constexpr uint8_t kAlt = 0x38;
constexpr uint8_t kE0 = 0xE0;

enum Modifier { kNone, kShift, kCtrlHeld, kAltHeld };

std::vector<uint16_t> Ps2Words(uint8_t scan, bool grey, Modifier modifier) {
  Bytes bytes;
  const uint8_t down[] = {0, kLeftShift, kCtrl, kAlt};
  if (modifier != kNone) bytes.push_back(down[modifier]);
  if (grey) bytes.push_back(kE0);
  bytes.push_back(scan);
  if (grey) bytes.push_back(kE0);
  bytes.push_back(static_cast<uint8_t>(scan | 0x80));
  if (modifier != kNone) bytes.push_back(static_cast<uint8_t>(down[modifier] | 0x80));
  Ps2Keyboard keyboard;
  pc::KeyboardBuffer buffer;
  for (uint8_t b : bytes) keyboard.ScanCode(b, buffer);
  std::vector<uint16_t> words;
  while (buffer.Available()) words.push_back(buffer.Take());
  return words;
}

std::vector<uint16_t> HostWords(const std::string& terminalBytes) {
  host::KeyDecoder decoder;
  std::vector<host::InputEvent> events;
  decoder.Feed({reinterpret_cast<const uint8_t*>(terminalBytes.data()), terminalBytes.size()}, pc::HostTime{}, events);
  decoder.Tick(pc::HostTime{} + host::KeyDecoder::kEscapeTimeoutNs, events);
  std::vector<uint16_t> words;
  for (const host::InputEvent& e : events) {
    uint16_t word = 0;
    uint16_t key = e.key;
    // Shift+PgUp and Shift+PgDn are the session's look back, and PgUp and PgDn for the program
    // where no rows are kept, as the PC's own keyboard gives them.
    if (e.kind == host::InputEvent::Scroll && (key == host::kScrollPageUp || key == host::kScrollPageDown)) {
      key = key == host::kScrollPageUp ? 0x4900 : 0x5100;
    } else if (e.kind != host::InputEvent::Key) {
      continue;
    }
    if (pc::KeyboardBuffer::Translate(key, word)) words.push_back(word);
  }
  return words;
}

std::string Shown(const std::string& bytes) {
  std::string text;
  char one[5];
  for (char c : bytes) {
    std::snprintf(one, sizeof one, "%02X ", static_cast<uint8_t>(c));
    text += one;
  }
  return text;
}

// Every key of the main block that types a character: the terminal sends that character, or
// ESC before it with Alt, or the control code with Ctrl.
TEST(Ps2KeyboardHostAgreementTest, CharacterKeysAgreeWithTheTerminalDecoder) {
  int compared = 0;
  for (int scan = 0x02; scan <= 0x39; ++scan) {
    if (scan == 0x37 || scan == 0x38) continue;  // keypad *, a terminal cannot tell it; Alt
    const auto s = static_cast<uint8_t>(scan);
    const std::vector<uint16_t> plain = Ps2Words(s, false, kNone);
    if (plain.size() != 1) continue;  // the modifiers themselves
    const auto character = static_cast<uint8_t>(plain[0] & 0xFF);
    if (character < 0x20 || character > 0x7E) continue;  // Backspace, Tab, Enter: below

    EXPECT_EQ(plain, HostWords(std::string(1, static_cast<char>(character)))) << "scan " << scan;
    const std::vector<uint16_t> shifted = Ps2Words(s, false, kShift);
    ASSERT_EQ(shifted.size(), 1u) << "scan " << scan;
    EXPECT_EQ(shifted, HostWords(std::string(1, static_cast<char>(shifted[0] & 0xFF)))) << "Shift, scan " << scan;
    EXPECT_EQ(Ps2Words(s, false, kAltHeld), HostWords(std::string("\x1b") + static_cast<char>(character)))
        << "Alt, scan " << scan;
    const std::vector<uint16_t> ctrl = Ps2Words(s, false, kCtrlHeld);
    if (ctrl.size() == 1) {
      const auto code = static_cast<uint8_t>(ctrl[0] & 0xFF);
      // 08, 09, 0D and 1B are Backspace, Tab, Enter and Esc to a terminal.
      if (code != 0x08 && code != 0x09 && code != 0x0D && code != 0x1B) {
        EXPECT_EQ(ctrl, HostWords(std::string(1, static_cast<char>(code)))) << "Ctrl, scan " << scan;
      }
    }
    compared += 1;
  }
  EXPECT_EQ(compared, 48) << "letters, digits, punctuation and Space";
}

TEST(Ps2KeyboardHostAgreementTest, NamedKeysAgreeWithTheTerminalDecoder) {
  struct Case {
    const char* name;
    uint8_t scan;
    bool grey;
    Modifier modifier;
    std::string terminal;  // what xterm and tmux send for it
  };
  std::vector<Case> cases = {
      {"Enter", 0x1C, false, kNone, "\r"},
      {"keypad Enter", 0x1C, true, kNone, "\r"},
      {"Esc", 0x01, false, kNone, "\x1b"},
      {"Tab", 0x0F, false, kNone, "\t"},
      {"Shift+Tab", 0x0F, false, kShift, "\x1b[Z"},
      {"Alt+Tab", 0x0F, false, kAltHeld, "\x1b\t"},
      {"Backspace", 0x0E, false, kNone, "\x7f"},
      {"Alt+Backspace", 0x0E, false, kAltHeld, "\x1b\x7f"},
      {"Alt+Enter", 0x1C, false, kAltHeld, "\x1b\r"},
      {"keypad /", 0x35, true, kNone, "/"},
  };
  // F1..F12 with each modifier: xterm's parameter 2 Shift, 3 Alt, 5 Ctrl.
  const char* fkeyPlain[12] = {"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[17~",
                               "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
  const char* fkeyWith[12] = {"\x1b[1;%dP", "\x1b[1;%dQ", "\x1b[1;%dR", "\x1b[1;%dS", "\x1b[15;%d~",
                              "\x1b[17;%d~", "\x1b[18;%d~", "\x1b[19;%d~", "\x1b[20;%d~", "\x1b[21;%d~",
                              "\x1b[23;%d~", "\x1b[24;%d~"};
  const int parameter[] = {0, 2, 5, 3};
  char text[16];
  for (int i = 0; i < 12; ++i) {
    const auto scan = static_cast<uint8_t>(i < 10 ? 0x3B + i : 0x57 + (i - 10));
    cases.push_back({"F-key", scan, false, kNone, fkeyPlain[i]});
    for (Modifier m : {kShift, kCtrlHeld, kAltHeld}) {
      std::snprintf(text, sizeof text, fkeyWith[i], parameter[m]);
      cases.push_back({"F-key with a modifier", scan, false, m, text});
    }
  }
  // The grey cursor keys with each modifier.
  struct Cursor {
    uint8_t scan;
    const char* plain;
    const char* with;
  };
  const Cursor cursors[] = {
      {0x48, "\x1b[A", "\x1b[1;%dA"}, {0x50, "\x1b[B", "\x1b[1;%dB"}, {0x4D, "\x1b[C", "\x1b[1;%dC"},
      {0x4B, "\x1b[D", "\x1b[1;%dD"}, {0x47, "\x1b[1~", "\x1b[1;%dH"}, {0x4F, "\x1b[4~", "\x1b[1;%dF"},
      {0x49, "\x1b[5~", "\x1b[5;%d~"}, {0x51, "\x1b[6~", "\x1b[6;%d~"}, {0x52, "\x1b[2~", "\x1b[2;%d~"},
      {0x53, "\x1b[3~", "\x1b[3;%d~"},
  };
  for (const Cursor& c : cursors) {
    cases.push_back({"cursor key", c.scan, true, kNone, c.plain});
    for (Modifier m : {kShift, kCtrlHeld, kAltHeld}) {
      std::snprintf(text, sizeof text, c.with, parameter[m]);
      cases.push_back({"cursor key with a modifier", c.scan, true, m, text});
    }
  }
  for (const Case& c : cases) {
    EXPECT_EQ(Ps2Words(c.scan, c.grey, c.modifier), HostWords(c.terminal))
        << c.name << " scan " << int(c.scan) << " modifier " << c.modifier << ", terminal " << Shown(c.terminal);
  }
}

}  // namespace
}  // namespace korvalin::baremetal
