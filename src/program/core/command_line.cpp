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

// An option: how its value is read from the word (false, with the reason, when the value is not
// taken) and what taking the value sets. A new option is one more row of kOptions.
struct Option {
  char letter;  // upper case
  bool (*read)(const std::string& word, uint16_t& value, std::string& why);
  void (*take)(uint16_t value);
};

// Any frame by its name, in the last three characters of the word in either case.
bool ReadFormat(const std::string& word, uint16_t& value, std::string& why) {
  std::optional<uint8_t> frame = FrameLineControl(UpperStr(RightStr(word, kFrameTextLength)));
  if (!frame) {
    why = "not a frame: data bits 5-8, parity N E O M or S, stop bits 1 or 2 (7E1, 8N1, 8E1 ...)";
    return false;
  }
  value = *frame;
  return true;
}

void TakeFormat(uint16_t lcr) {
  UseFrame(static_cast<uint8_t>(lcr));
  Term.FormatGiven = true;
}

bool ReadBase(const std::string& word, uint16_t& value, std::string&) {
  // Every text gives an address (0 when it is not hexadecimal); one on the system board is
  // refused by the card check, which says why.
  value = HexToWord(word.substr(2, 4));  // at most four value characters
  return true;
}

void TakeBase(uint16_t base) {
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

bool ReadRate(const std::string& word, uint16_t& value, std::string& why) {
  const int32_t number = ParseNumber(word.substr(2));
  // 115200 itself, however written, is the rate of F2: rate value 0, divisor 1. Every other
  // number counts by its low 16 bits, so 49664 (115200's low 16 bits) stays no rate.
  if (number == kTopRate) {
    value = 0;
    return true;
  }
  value = static_cast<uint16_t>(static_cast<uint32_t>(number));
  if (BaudTableIndex(value) != 0) return true;
  if (word.size() == 2) {
    why = "no rate: it follows the letter, with no blank (-b9600)";
    return false;
  }
  why = "not a rate:";
  for (size_t index = 1; index < kBaudTable.size(); ++index) why += " " + std::to_string(kBaudTable[index]);
  why += " " + std::to_string(kTopRate);
  return false;
}

void TakeRate(uint16_t rate) {
  Term.BaudRate = rate;
  Term.BaudGiven = true;
}

bool ReadIrq(const std::string& word, uint16_t& value, std::string& why) {
  value = HexToWord(word.substr(2, 1));  // a missing or non-hexadecimal character reads 0: polling
  if (value == 0 || (value >= 2 && value <= 15)) return true;
  why = "not an interrupt line: one hex digit, 0 (polling) or 2 to F";
  return false;
}

void TakeIrq(uint16_t line) {
  Term.IrqLine = static_cast<uint8_t>(line);
  Term.IrqGiven = true;
}

// The value of an option that takes one character: characters 3 onward, upper-cased; 0 when that
// is not exactly one character.
char SingleValue(const std::string& word) {
  if (word.size() != 3) return 0;
  return UpperStr(word.substr(2))[0];
}

// -c0, -c1: DTR at start.
bool ReadDtr(const std::string& word, uint16_t& value, std::string& why) {
  const char choice = SingleValue(word);
  if (choice != '0' && choice != '1') {
    why = "not a DTR setting: -c0 (off) or -c1 (on)";
    return false;
  }
  value = choice == '1' ? 1 : 0;
  return true;
}

void TakeDtr(uint16_t on) { Term.DtrOn = on != 0; }

// -fB, -f1, -f0, -fH: the RTS mode at start.
bool ReadRtsMode(const std::string& word, uint16_t& value, std::string& why) {
  switch (SingleValue(word)) {
    case 'B': value = static_cast<uint16_t>(RtsMode::kPerByte); return true;
    case '1': value = static_cast<uint16_t>(RtsMode::kOn); return true;
    case '0': value = static_cast<uint16_t>(RtsMode::kOff); return true;
    case 'H': value = static_cast<uint16_t>(RtsMode::kFlowControl); return true;
    default:
      why = "not an RTS mode: -fB (per byte), -f1 (on), -f0 (off) or -fH (flow control)";
      return false;
  }
}

void TakeRtsMode(uint16_t mode) { Term.Rts = static_cast<RtsMode>(mode); }

constexpr Option kOptions[] = {
    {'A', ReadBase, TakeBase},
    {'B', ReadRate, TakeRate},
    {'I', ReadIrq, TakeIrq},
    {'P', ReadFormat, TakeFormat},
    {'C', ReadDtr, TakeDtr},
    {'F', ReadRtsMode, TakeRtsMode},
};

const Option* FindOption(char letter) {
  for (const Option& option : kOptions) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

}  // namespace

bool IsProgramOptionLetter(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return FindOption(letter) != nullptr;
}

ProgramWord ReadProgramWord(std::string word) {
  ProgramWord result;
  if (word.size() > kMaxText) word.resize(kMaxText);
  if (word.size() < 2) {
    result.passedOver = "too short to name an option";
    return result;
  }
  // The first character is not looked at; the second is the option letter in either case.
  char letter = word[1];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  result.letter = letter;
  const Option* option = FindOption(letter);
  if (option == nullptr) {
    result.passedOver = "no such option; the program's options are";
    for (const Option& known : kOptions) {
      result.passedOver += std::string(" -") + static_cast<char>(known.letter - 'A' + 'a');
    }
    return result;
  }
  if (!option->read(word, result.value, result.passedOver) && result.passedOver.empty()) {
    result.passedOver = "value not taken";
  }
  return result;
}

void ParseCommandLine() {
  Term.BaseGiven = false;
  Term.BaudGiven = false;
  Term.IrqGiven = false;
  Term.FormatGiven = false;
  Term.BaseRefused = false;

  MachineAccess& machine = Machine();
  int count = machine.ArgCount();
  for (int i = 1; i <= count; ++i) {
    const ProgramWord word = ReadProgramWord(machine.ArgText(i));
    if (!word.passedOver.empty()) continue;
    FindOption(word.letter)->take(word.value);
  }
}

}  // namespace korvalin
