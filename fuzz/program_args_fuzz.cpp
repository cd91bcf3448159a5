// The program's number parsing and its command line on any text, against a model written apart
// from the program: whole-text arithmetic, checked for range only at the end, and the option
// table spelled out here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "program/core/command_line.h"
#include "program/core/state.h"
#include "platform/machine_access.h"
#include "program/setup/hex_text.h"
#include "support/recording_machine.h"

namespace {

// Blanks, a sign, '$' for hex, then digits only; anything else, or a value out of range, is 0.
// Decimal: -2147483648 .. 2147483647. Hex: up to FFFFFFFF, taken as 32 bits (a sign negates).
int32_t ModelNumber(std::string_view text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  std::string_view digits = text.substr(i);
  if (digits.empty()) return 0;
  const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.find_first_not_of(allowed) != std::string_view::npos) return 0;
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  digits.remove_prefix(first);
  if (digits.size() > (hex ? 8u : 10u)) return 0;
  unsigned __int128 value = 0;
  for (char c : digits) {
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
  }
  if (hex) {
    if (value > 0xFFFFFFFFu) return 0;
    const auto bits = static_cast<uint32_t>(value);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  if (negative) return value > 2147483648u ? 0 : static_cast<int32_t>(-static_cast<int64_t>(value));
  return value > 2147483647u ? 0 : static_cast<int32_t>(value);
}

struct ModelLine {
  uint16_t base = 0x300;
  bool baseGiven = false;
  uint16_t rate = 0;
  bool rateGiven = false;
  uint8_t irq = 0;
  bool irqGiven = false;
  std::string format;
  uint8_t lcr = 0;
  bool formatGiven = false;
  bool dtrOn = true;
  char rts = 'B';  // B per byte, 1 on, 0 off, H flow control
};

// A frame's name: data bits 5..8, parity N O E M S, stop bits 1 or 2; its register value is the
// word length, 0x04 for two stop bits and the parity column of the 16550's table.
bool ModelFrame(const std::string& name, uint8_t& lcr) {
  static const std::string kParity = "NOEMS";
  static const uint8_t kParityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
  if (name.size() != 3 || name[0] < '5' || name[0] > '8' || (name[2] != '1' && name[2] != '2')) return false;
  const size_t parity = kParity.find(name[1]);
  if (parity == std::string::npos) return false;
  lcr = static_cast<uint8_t>((name[0] - '5') + (name[2] == '2' ? 0x04 : 0) + kParityBits[parity]);
  return true;
}

constexpr uint16_t kRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600};

ModelLine ModelCommandLine(const std::vector<std::string>& args) {
  ModelLine m;
  for (std::string arg : args) {
    if (arg.size() > 255) arg.resize(255);
    if (arg.size() < 2) continue;
    const char letter = static_cast<char>(arg[1] >= 'a' && arg[1] <= 'z' ? arg[1] - 32 : arg[1]);
    const std::string rest = arg.substr(2);
    if (letter == 'P') {
      std::string last = arg.size() >= 3 ? arg.substr(arg.size() - 3) : std::string();
      for (char& c : last) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (ModelFrame(last, m.lcr)) {
        m.format = last;
        m.formatGiven = true;
      }
    } else if (letter == 'A') {
      const auto base = static_cast<uint16_t>(static_cast<uint32_t>(ModelNumber("$" + rest.substr(0, 4))));
      // An address whose eight ports reach the system board (below 0x100) or wrap past 0xFFFF is
      // never the card's: it undoes whatever -a came before.
      m.baseGiven = base >= 0x100 && base <= 0xFFF8;
      if (m.baseGiven) m.base = base;
    } else if (letter == 'B') {
      if (ModelNumber(rest) == 115200) {  // F2's setting, rate value 0
        m.rate = 0;
        m.rateGiven = true;
        continue;
      }
      const auto rate = static_cast<uint16_t>(static_cast<uint32_t>(ModelNumber(rest)));
      for (uint16_t r : kRates) {
        if (r == rate) {
          m.rate = rate;
          m.rateGiven = true;
        }
      }
    } else if (letter == 'C' || letter == 'F') {
      // One value character exactly, in either case.
      if (rest.size() != 1) continue;
      const char value = static_cast<char>(rest[0] >= 'a' && rest[0] <= 'z' ? rest[0] - 32 : rest[0]);
      if (letter == 'C' && (value == '0' || value == '1')) m.dtrOn = value == '1';
      if (letter == 'F' && (value == 'B' || value == '1' || value == '0' || value == 'H')) m.rts = value;
    } else if (letter == 'I') {
      const uint32_t line = static_cast<uint32_t>(ModelNumber("$" + rest.substr(0, 1))) & 0xFFFF;
      if (line == 0 || (line >= 2 && line <= 15)) {
        m.irq = static_cast<uint8_t>(line);
        m.irqGiven = true;
      }
    }
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvalin;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (ParseNumber(text) != ModelNumber(text)) std::abort();
  if (HexToWord(text) != static_cast<uint16_t>(static_cast<uint32_t>(ModelNumber("$" + text)))) std::abort();

  // The same bytes as a command line: arguments separated by NUL.
  std::vector<std::string> args(1);
  for (char c : text) {
    if (c == '\0') {
      args.emplace_back();
    } else {
      args.back().push_back(c);
    }
  }
  test::RecordingMachine machine;
  machine.args = args;
  ResetProgramState();
  SetMachine(&machine);
  ParseCommandLine();
  SetMachine(nullptr);
  const ModelLine m = ModelCommandLine(args);
  if (Term.BaseGiven != m.baseGiven || (m.baseGiven && Term.PortBase != m.base)) std::abort();
  if (Term.BaudGiven != m.rateGiven || (m.rateGiven && Term.BaudRate != m.rate)) std::abort();
  if (Term.IrqGiven != m.irqGiven || (m.irqGiven && Term.IrqLine != m.irq)) std::abort();
  if (Term.FormatGiven != m.formatGiven) std::abort();
  if (m.formatGiven && (Term.FormatText != m.format || Term.LineControl != m.lcr)) std::abort();
  if (Term.DtrOn != m.dtrOn) std::abort();
  const RtsMode rts = m.rts == '1' ? RtsMode::kOn : m.rts == '0' ? RtsMode::kOff : m.rts == 'H' ? RtsMode::kFlowControl : RtsMode::kPerByte;
  if (Term.Rts != rts) std::abort();
  return 0;
}
