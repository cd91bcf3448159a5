#include "program/core/command_line.h"

#include <optional>
#include <string>

#include "program/core/state.h"
#include "platform/machine_access.h"
#include "program/serial/frames.h"
#include "program/serial/line_settings.h"
#include "program/setup/card_check.h"
#include "program/setup/hex_text.h"

namespace korvalin {

namespace {

constexpr size_t kMaxText = 255;  // the longest text the program keeps
constexpr int32_t kTopRate = 115200;  // divisor 1

// Any frame by its name, in the last three characters of the word in either case.
void TakeFormat(const std::string& argument) {
  std::optional<uint8_t> frame = FrameLineControl(UpperStr(RightStr(argument, kFrameTextLength)));
  if (!frame) return;
  UseFrame(*frame);
  Term.FormatGiven = true;
}

void TakeBase(const std::string& argument) {
  uint16_t base = HexToWord(argument.substr(2, 4));  // at most four value characters
  if (OnSystemBoard(base)) {
    // Never the card's: the card check runs and says why before it asks.
    Term.BaseRefused = true;
    Term.RefusedBase = base;
    Term.BaseGiven = false;
    return;
  }
  Term.PortBase = base;
  Term.BaseGiven = true;
  Term.BaseRefused = false;
}

void TakeRate(const std::string& argument) {
  const int32_t number = ParseNumber(argument.substr(2));
  // 115200 itself, however written, is the rate of F2: rate value 0, divisor 1. Every other
  // number counts by its low 16 bits, so 49664 (115200's low 16 bits) stays no rate.
  if (number == kTopRate) {
    Term.BaudRate = 0;
    Term.BaudGiven = true;
    return;
  }
  uint16_t rate = static_cast<uint16_t>(static_cast<uint32_t>(number));
  if (BaudTableIndex(rate) == 0) return;
  Term.BaudRate = rate;
  Term.BaudGiven = true;
}

void TakeIrq(const std::string& argument) {
  uint16_t line = HexToWord(argument.substr(2, 1));
  if (line == 0 || (line >= 2 && line <= 15)) {
    Term.IrqLine = static_cast<uint8_t>(line);
    Term.IrqGiven = true;
  }
}

// The value of an option that takes one character: characters 3 onward, upper-cased; 0 when that
// is not exactly one character.
char SingleValue(const std::string& argument) {
  if (argument.size() != 3) return 0;
  return UpperStr(argument.substr(2))[0];
}

// -c0, -c1: DTR at start.
void TakeDtr(const std::string& argument) {
  const char value = SingleValue(argument);
  if (value == '0' || value == '1') Term.DtrOn = value == '1';
}

// -fB, -f1, -f0, -fH: the RTS mode at start.
void TakeRtsMode(const std::string& argument) {
  switch (SingleValue(argument)) {
    case 'B': Term.Rts = RtsMode::kPerByte; break;
    case '1': Term.Rts = RtsMode::kOn; break;
    case '0': Term.Rts = RtsMode::kOff; break;
    case 'H': Term.Rts = RtsMode::kFlowControl; break;
    default: break;
  }
}

}  // namespace

void ParseCommandLine() {
  Term.BaseGiven = false;
  Term.BaudGiven = false;
  Term.IrqGiven = false;
  Term.FormatGiven = false;
  Term.BaseRefused = false;

  MachineAccess& machine = Machine();
  int count = machine.ArgCount();
  for (int i = 1; i <= count; ++i) {
    std::string argument = machine.ArgText(i);
    if (argument.size() > kMaxText) argument.resize(kMaxText);
    if (argument.size() < 2) continue;
    // The first character is not looked at; the second is the option letter in either case.
    char letter = argument[1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    switch (letter) {
      case 'P': TakeFormat(argument); break;
      case 'A': TakeBase(argument); break;
      case 'B': TakeRate(argument); break;
      case 'I': TakeIrq(argument); break;
      case 'C': TakeDtr(argument); break;
      case 'F': TakeRtsMode(argument); break;
      default: break;
    }
  }
}

}  // namespace korvalin
