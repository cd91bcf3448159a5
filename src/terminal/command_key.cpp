/*
 * Turns typed keys into host commands through a two-state machine in Take: the command key arms
 * it, and the next key is read as a command and disarms it. ParseCommandKey turns the user's ^X
 * spelling into a BIOS key word through AsciiKey. CommandKeyName turns such a word back into the
 * name shown to the user.
 */
#include "terminal/command_key.h"

#include "terminal/key_decoder.h"

namespace korvalin::host {

namespace {

constexpr uint16_t kPageUpKey = 0x4900;

// The Alt commands a letter or digit after the command key stands for (r only as R: a small r
// runs a command).
constexpr std::string_view kAltLetters = "xducbifkth1278r";

}  // namespace

CommandKey::Result CommandKey::Take(uint16_t key) {
  if (!armed_) {
    // A command key of 0 never arms, so every key passes, a key word of 0 included.
    if (key_ != 0 && key == key_) {
      armed_ = true;
      return {Outcome::Armed, HostAction::Unknown, 0};
    }
    return {Outcome::Pass, HostAction::Unknown, key};
  }
  armed_ = false;
  if (key == key_) return {Outcome::Command, HostAction::Type, key};
  if (key == kPageUpKey) return {Outcome::Command, HostAction::ScrollBack, key};
  // Only the low byte, the character code, is matched from here on, so a key with any scan code
  // and the character q names Quit.
  const char c = static_cast<char>(key & 0xFF);
  switch (c) {
    case 'q': return {Outcome::Command, HostAction::Quit, key};
    case '?': return {Outcome::Command, HostAction::Help, key};
    case 's': return {Outcome::Command, HostAction::SendFile, key};
    case 'r': return {Outcome::Command, HostAction::RunCommand, key};
    default: break;
  }
  // A capital letter is the Alt key of its letter (R: Alt+R, r running a command).
  const char letter = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  // A capital letter is first lowered: K becomes k, which is listed, so the result types
  // AltKey('k').
  if (letter != 0 && kAltLetters.find(letter) != std::string_view::npos) {
    return {Outcome::Command, HostAction::Type, AltKey(static_cast<uint8_t>(letter))};
  }
  return {Outcome::Command, HostAction::Unknown, key};
}

bool ParseCommandKey(std::string_view text, uint16_t& key, std::string& reason) {
  if (text == "none") {
    key = 0;
    return true;
  }
  if (text.size() != 2 || text[0] != '^') {
    reason = "write the key as ^X (^] ^A ... ^Z ^@ ^\\ ^^ ^_) or none";
    return false;
  }
  char c = text[1];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < '@' || c > '_') {
    reason = "write the key as ^X (^] ^A ... ^Z ^@ ^\\ ^^ ^_) or none";
    return false;
  }
  if (c == '[') {
    reason = "^[ is Esc, which starts every key sequence of the terminal";
    return false;
  }
  // Subtracting '@' gives the control byte: ^] is 0x5D - 0x40 = 0x1D, which AsciiKey maps to
  // 0x1B1D, the default command key.
  key = AsciiKey(static_cast<uint8_t>(c - '@'));
  return true;
}

std::string CommandKeyName(uint16_t key) {
  const auto code = static_cast<uint8_t>(key & 0xFF);
  // Ctrl+@ is checked on the whole word because its character code is 0, which the range below
  // leaves out.
  if (key == 0x0300) return "Ctrl+@";
  if (code >= 0x01 && code <= 0x1F) return std::string("Ctrl+") + static_cast<char>('@' + code);
  return "none";
}

}  // namespace korvalin::host
