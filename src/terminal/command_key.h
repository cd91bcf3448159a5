// The host's command key (Ctrl+] unless the user picks another, the telnet habit): pressed, it
// reaches neither the program nor the line, and the key after it names one of the host's
// commands. Pressed twice, it is typed once. Keys are BIOS key words as the key decoder gives them.
//
// After the command key:
//   q                      quit at once
//   ?                      the list of the host's commands
//   s                      send a file as typed keys
//   r                      run a command with the line as its input and output
//   PgUp (or Shift+PgUp)   look back over the rows that scrolled off
//   x d u c b i f k t h,   the Alt key of that letter or digit, for a terminal that cannot send
//   1 2 7 8                Alt; the capital letter too (R gives Alt+R, r being taken)
//   the command key        the command key itself, typed
// Any other key names no command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin::host {

inline constexpr uint16_t kDefaultCommandKey = 0x1B1D;  // Ctrl+]

enum class HostAction : uint8_t {
  Type,        // key goes to the program: the command key itself, or an Alt key
  Quit,
  Help,
  SendFile,
  RunCommand,
  ScrollBack,
  Unknown,     // key names no command
};

class CommandKey {
 public:
  enum class Outcome : uint8_t { Pass, Armed, Command };
  struct Result {
    Outcome outcome = Outcome::Pass;
    HostAction action = HostAction::Unknown;  // Command: what to do
    uint16_t key = 0;                         // Pass: the key; Command: the key to type, or the key given
  };

  // commandKey 0: there is none, every key passes.
  explicit CommandKey(uint16_t commandKey = kDefaultCommandKey) : key_(commandKey) {}

  // One key the user typed.
  Result Take(uint16_t key);
  bool Armed() const { return armed_; }
  void Disarm() { armed_ = false; }
  uint16_t Key() const { return key_; }

 private:
  uint16_t key_;
  bool armed_ = false;
};

// The command key from how the user writes it: ^X for a control character (^] ^A ^@ .. ^_,
// a letter either case), or "none". False, with a reason, for anything else, and for ^[ (Esc:
// the first byte of every key sequence a terminal sends).
bool ParseCommandKey(std::string_view text, uint16_t& key, std::string& reason);
// How the key is shown to the user: "Ctrl+]", "Ctrl+A".
std::string CommandKeyName(uint16_t key);

}  // namespace korvalin::host
