#include "lines/telnet_codec.h"

#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace korvalin::pc::telnet {

namespace {

// The value's size on the wire after the code; -1 for a code that is not known.
int ValueSize(ComPortCode code) {
  switch (code) {
    case ComPortCode::Signature: return 0;  // any text, not kept
    case ComPortCode::SetBaudrate: return 4;
    case ComPortCode::FlowcontrolSuspend:
    case ComPortCode::FlowcontrolResume: return 0;
    case ComPortCode::SetDatasize:
    case ComPortCode::SetParity:
    case ComPortCode::SetStopsize:
    case ComPortCode::SetControl:
    case ComPortCode::NotifyLinestate:
    case ComPortCode::NotifyModemstate:
    case ComPortCode::SetLinestateMask:
    case ComPortCode::SetModemstateMask:
    case ComPortCode::PurgeData: return 1;
  }
  return -1;
}

const char* CodeName(ComPortCode code) {
  switch (code) {
    case ComPortCode::Signature: return "SIGNATURE";
    case ComPortCode::SetBaudrate: return "SET-BAUDRATE";
    case ComPortCode::SetDatasize: return "SET-DATASIZE";
    case ComPortCode::SetParity: return "SET-PARITY";
    case ComPortCode::SetStopsize: return "SET-STOPSIZE";
    case ComPortCode::SetControl: return "SET-CONTROL";
    case ComPortCode::NotifyLinestate: return "NOTIFY-LINESTATE";
    case ComPortCode::NotifyModemstate: return "NOTIFY-MODEMSTATE";
    case ComPortCode::FlowcontrolSuspend: return "FLOWCONTROL-SUSPEND";
    case ComPortCode::FlowcontrolResume: return "FLOWCONTROL-RESUME";
    case ComPortCode::SetLinestateMask: return "SET-LINESTATE-MASK";
    case ComPortCode::SetModemstateMask: return "SET-MODEMSTATE-MASK";
    case ComPortCode::PurgeData: return "PURGE-DATA";
  }
  return "?";
}

const char* ControlName(uint32_t value) {
  static constexpr const char* kNames[] = {
      "flow control?", "no flow control", "XON/XOFF flow control", "hardware flow control",
      "break?",        "break on",        "break off",             "DTR?",
      "DTR on",        "DTR off",         "RTS?",                  "RTS on",
      "RTS off"};
  return value < std::size(kNames) ? kNames[value] : nullptr;
}

std::string Hex(uint32_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(value & 0xFF));
  return text;
}

// "b0 (CTS DSR DCD)": the bits named, lowest first; the value alone when none has a name.
std::string Bits(uint32_t value, std::initializer_list<std::pair<uint8_t, const char*>> names) {
  std::string named;
  for (const auto& [bit, name] : names) {
    if ((value & bit) != 0) named += (named.empty() ? "" : " ") + std::string(name);
  }
  return named.empty() ? Hex(value) : Hex(value) + " (" + named + ")";
}

}  // namespace

ComPortCommand SetBaudrate(uint32_t rate) { return {.code = ComPortCode::SetBaudrate, .value = rate}; }

ComPortCommand SetDatasize(uint8_t bits) { return {.code = ComPortCode::SetDatasize, .value = bits}; }

ComPortCommand SetParity(Parity parity) {
  uint32_t value = 1;
  switch (parity) {
    case Parity::None: value = 1; break;
    case Parity::Odd: value = 2; break;
    case Parity::Even: value = 3; break;
    case Parity::Mark: value = 4; break;
    case Parity::Space: value = 5; break;
  }
  return {.code = ComPortCode::SetParity, .value = value};
}

ComPortCommand SetStopsize(StopBits stopBits) {
  uint32_t value = 1;
  switch (stopBits) {
    case StopBits::One: value = 1; break;
    case StopBits::Two: value = 2; break;
    case StopBits::OneAndHalf: value = 3; break;
  }
  return {.code = ComPortCode::SetStopsize, .value = value};
}

ComPortCommand SetControl(uint8_t value) { return {.code = ComPortCode::SetControl, .value = value}; }

std::optional<Parity> ParityOf(uint32_t value) {
  switch (value) {
    case 1: return Parity::None;
    case 2: return Parity::Odd;
    case 3: return Parity::Even;
    case 4: return Parity::Mark;
    case 5: return Parity::Space;
    default: return std::nullopt;
  }
}

std::optional<StopBits> StopBitsOf(uint32_t value) {
  switch (value) {
    case 1: return StopBits::One;
    case 2: return StopBits::Two;
    case 3: return StopBits::OneAndHalf;
    default: return std::nullopt;
  }
}

std::optional<ComPortCommand> ParseComPort(std::span<const uint8_t> body) {
  if (body.empty()) return std::nullopt;
  ComPortCommand command;
  uint8_t code = body[0];
  if (code >= kServerCodeOffset) {
    code = static_cast<uint8_t>(code - kServerCodeOffset);
    command.fromServer = true;
  }
  command.code = static_cast<ComPortCode>(code);
  const int size = code <= static_cast<uint8_t>(ComPortCode::PurgeData) ? ValueSize(command.code) : -1;
  if (size < 0 || body.size() < 1 + static_cast<size_t>(size)) return std::nullopt;
  for (int i = 0; i < size; ++i) command.value = (command.value << 8) | body[1 + static_cast<size_t>(i)];
  return command;
}

void AppendData(std::vector<uint8_t>& out, uint8_t byte) {
  out.push_back(byte);
  if (byte == kIac) out.push_back(kIac);
}

void AppendVerb(std::vector<uint8_t>& out, Verb verb, uint8_t option) {
  out.insert(out.end(), {kIac, static_cast<uint8_t>(verb), option});
}

void AppendComPort(std::vector<uint8_t>& out, const ComPortCommand& command) {
  out.insert(out.end(), {kIac, kSb, kComPort});
  const auto code = static_cast<uint8_t>(command.code);
  AppendData(out, command.fromServer ? static_cast<uint8_t>(code + kServerCodeOffset) : code);
  const int size = ValueSize(command.code);
  for (int i = size - 1; i >= 0; --i) AppendData(out, static_cast<uint8_t>(command.value >> (8 * i)));
  out.insert(out.end(), {kIac, kSe});
}

std::string VerbName(Verb verb, uint8_t option) {
  std::string text;
  switch (verb) {
    case Verb::Will: text = "WILL "; break;
    case Verb::Wont: text = "WONT "; break;
    case Verb::Do: text = "DO "; break;
    case Verb::Dont: text = "DONT "; break;
  }
  switch (option) {
    case kBinary: return text + "BINARY";
    case 1: return text + "ECHO";
    case kSuppressGoAhead: return text + "SUPPRESS-GO-AHEAD";
    case kComPort: return text + "COM-PORT-OPTION";
    default: return text + "option " + std::to_string(option);
  }
}

std::string ComPortName(const ComPortCommand& command) {
  const std::string name = CodeName(command.code);
  const uint32_t value = command.value;
  switch (command.code) {
    case ComPortCode::Signature:
    case ComPortCode::FlowcontrolSuspend:
    case ComPortCode::FlowcontrolResume: return name;
    case ComPortCode::SetBaudrate:
    case ComPortCode::SetDatasize:
    case ComPortCode::PurgeData: return name + " " + std::to_string(value);
    case ComPortCode::SetParity: {
      static constexpr const char* kParities[] = {"?", "none", "odd", "even", "mark", "space"};
      return name + " " + (value < std::size(kParities) ? kParities[value] : std::to_string(value));
    }
    case ComPortCode::SetStopsize: {
      static constexpr const char* kSizes[] = {"?", "1", "2", "1.5"};
      return name + " " + (value < std::size(kSizes) ? kSizes[value] : std::to_string(value));
    }
    case ComPortCode::SetControl: {
      const char* control = ControlName(value);
      return name + " " + (control != nullptr ? control : std::to_string(value));
    }
    case ComPortCode::NotifyLinestate:
      return name + " " +
             Bits(value, {{0x01, "data"}, {0x02, "overrun"}, {linestate::kParityError, "parity error"},
                          {linestate::kFramingError, "framing error"}, {linestate::kBreak, "break"}});
    case ComPortCode::NotifyModemstate:
      return name + " " +
             Bits(value, {{modemstate::kCts, "CTS"}, {modemstate::kDsr, "DSR"}, {modemstate::kRi, "RI"},
                          {modemstate::kDcd, "DCD"}});
    case ComPortCode::SetLinestateMask:
    case ComPortCode::SetModemstateMask: return name + " " + Hex(value);
  }
  return name;
}

void Decoder::Feed(std::span<const uint8_t> bytes, Handler& handler) {
  for (const uint8_t byte : bytes) {
    switch (state_) {
      case State::Data:
        if (byte == kIac) state_ = State::Iac;
        else handler.Data(byte);
        break;
      case State::Iac:
        if (byte == kIac) {
          state_ = State::Data;
          handler.Data(kIac);
        } else {
          Command(byte);
        }
        break;
      case State::Option:
        state_ = State::Data;
        handler.Negotiation(verb_, byte);
        break;
      case State::SubOption:
        subOption_ = byte;
        held_ = 0;
        state_ = State::SubBody;
        break;
      case State::SubBody:
        if (byte == kIac) {
          state_ = State::SubIac;
        } else if (held_ < body_.size()) {
          body_[held_++] = byte;
        } else {
          state_ = State::Discard;
        }
        break;
      case State::SubIac:
        if (byte == kIac) {
          if (held_ < body_.size()) {
            body_[held_++] = kIac;
            state_ = State::SubBody;
          } else {
            state_ = State::Discard;
          }
        } else if (byte == kSe) {
          state_ = State::Data;
          handler.Subnegotiation(subOption_, std::span<const uint8_t>(body_.data(), held_));
        } else {
          Command(byte);  // cut short: the subnegotiation is dropped, the command counts
        }
        break;
      case State::Discard:
        if (byte == kIac) state_ = State::DiscardIac;
        break;
      case State::DiscardIac:
        if (byte == kIac) state_ = State::Discard;
        else if (byte == kSe) state_ = State::Data;
        else Command(byte);
        break;
    }
  }
}

void Decoder::Command(uint8_t byte) {
  switch (byte) {
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      verb_ = static_cast<Verb>(byte);
      state_ = State::Option;
      break;
    case kSb: state_ = State::SubOption; break;
    default: state_ = State::Data; break;  // NOP, GA, DM, BRK, a stray SE...: nothing to do
  }
}

void Negotiation::Allow(Side side, uint8_t option) {
  (side == Side::Us ? usAllowed_ : himAllowed_)[option] = true;
}

void Negotiation::Reset() {
  us_.fill(State::No);
  him_.fill(State::No);
}

std::optional<Verb> Negotiation::Ask(Side side, uint8_t option) {
  State& state = Table(side)[option];
  if (state != State::No) return std::nullopt;
  state = State::WantYes;
  return side == Side::Us ? Verb::Will : Verb::Do;
}

std::optional<Verb> Negotiation::Receive(Verb verb, uint8_t option) {
  switch (verb) {
    case Verb::Will: return Asked(Side::Him, option, true);
    case Verb::Wont: return Asked(Side::Him, option, false);
    case Verb::Do: return Asked(Side::Us, option, true);
    case Verb::Dont: return Asked(Side::Us, option, false);
  }
  return std::nullopt;
}

std::optional<Verb> Negotiation::Asked(Side side, uint8_t option, bool enable) {
  State& state = Table(side)[option];
  const Verb yes = side == Side::Us ? Verb::Will : Verb::Do;
  const Verb no = side == Side::Us ? Verb::Wont : Verb::Dont;
  switch (state) {
    case State::No:
      if (!enable) return std::nullopt;
      if (!(side == Side::Us ? usAllowed_ : himAllowed_)[option]) return no;
      state = State::Yes;
      return yes;
    case State::Yes:
      if (enable) return std::nullopt;
      state = State::No;
      return no;
    case State::WantNo:
      state = State::No;  // the answer to our request to turn it off (an on here is an error: off)
      return std::nullopt;
    case State::WantYes:
      state = enable ? State::Yes : State::No;  // the answer to our request
      return std::nullopt;
  }
  return std::nullopt;
}

void Negotiation::GiveUp() {
  for (auto* table : {&us_, &him_}) {
    for (State& state : *table) {
      if (state == State::WantYes || state == State::WantNo) state = State::No;
    }
  }
}

void Negotiation::GiveUp(Side side, uint8_t option) {
  State& state = Table(side)[option];
  if (state == State::WantYes || state == State::WantNo) state = State::No;
}

bool Negotiation::Awaiting() const {
  for (const auto* table : {&us_, &him_}) {
    for (const State state : *table) {
      if (state == State::WantYes || state == State::WantNo) return true;
    }
  }
  return false;
}

}  // namespace korvalin::pc::telnet
