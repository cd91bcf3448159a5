#include "linux/lines/telnet_line.h"

#include <algorithm>
#include <cerrno>

namespace korvalin::host {

namespace telnet = pc::telnet;

namespace {

// The options asked for on each side at every connection, besides COM-PORT-OPTION.
constexpr uint8_t kAskedBothWays[] = {telnet::kBinary, telnet::kSuppressGoAhead};

// Each setting's command.
constexpr telnet::ComPortCode kSettingCodes[] = {
    telnet::ComPortCode::SetControl,  telnet::ComPortCode::SetBaudrate, telnet::ComPortCode::SetDatasize,
    telnet::ComPortCode::SetParity,   telnet::ComPortCode::SetStopsize, telnet::ComPortCode::SetControl,
    telnet::ComPortCode::SetControl,  telnet::ComPortCode::SetControl};

}  // namespace

TelnetLine::TelnetLine(Kind kind, pc::TraceLog* trace) : kind_(kind), trace_(trace) {
  static_assert(std::size(kSettingCodes) == kSettingCount);
  DecodeReads();
  for (uint8_t option : kAskedBothWays) {
    options_.Allow(Side::Us, option);
    options_.Allow(Side::Him, option);
  }
  if (kind_ == Kind::ComPort) options_.Allow(Side::Us, telnet::kComPort);
}

std::unique_ptr<TelnetLine> TelnetLine::Open(Kind kind, const std::string& host, const std::string& port,
                                             pc::TraceLog* trace, std::string& error) {
  std::unique_ptr<TelnetLine> line(new TelnetLine(kind, trace));
  if (!line->Start(host, port, error)) return nullptr;
  return line;
}

void TelnetLine::Opened() {
  decoder_.Reset();
  options_.Reset();
  settled_ = false;
  deadlineSet_ = false;
  held_.clear();
  suspended_ = false;
  receivedCr_ = false;
  told_ = {};
  awaiting_ = {};
  answered_ = {};
  breakRefused_ = false;
  modemLinesRefused_ = false;
  inputs_ = {};
  nextConditions_ = {};
  for (uint8_t option : kAskedBothWays) {
    for (Side side : {Side::Him, Side::Us}) {
      if (const auto verb = options_.Ask(side, option)) SendVerb(*verb, option);
    }
  }
  if (kind_ == Kind::ComPort) {
    if (const auto verb = options_.Ask(Side::Us, telnet::kComPort)) SendVerb(*verb, telnet::kComPort);
  }
}

void TelnetLine::GoQuiet(pc::MachineTime now) {
  held_.clear();
  suspended_ = false;
  TcpLine::GoQuiet(now);
}

bool TelnetLine::Service(pc::MachineTime now) {
  const bool received = TcpLine::Service(now);
  if (!Connected()) return received;
  if (!deadlineSet_) {
    deadline_ = now_ + kAnswerWaitNs;
    deadlineSet_ = true;
  }
  if (!settled_ && (!options_.Awaiting() || now_ >= deadline_)) Settle();
  SendChanges();
  if (!Flush()) GoQuiet(now_);
  return received;
}

pc::MachineTime TelnetLine::NextEvent() const {
  if (!Connected()) return TcpLine::NextEvent();
  // While suspended, what waits goes once the server says so, which the socket brings.
  pc::MachineTime next = suspended_ ? pc::kMachineNever : TcpLine::NextEvent();
  if (!settled_) next = std::min(next, deadlineSet_ ? deadline_ : now_);
  return next;
}

void TelnetLine::SetFormat(const pc::LineFormat& format, pc::MachineTime now) {
  NoteFormat(format);
  format_ = format;
  haveFormat_ = true;
  if (!Connected()) return;
  SendChanges();
  if (!Flush()) GoQuiet(std::max(now_, now));
}

void TelnetLine::SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) {
  outputs_ = outputs;
  haveOutputs_ = true;
  if (!Connected()) return;
  SendChanges();
  if (!Flush()) GoQuiet(std::max(now_, now));
}

pc::ModemInputs TelnetLine::Inputs() { return Connected() && PortSettingsAgreed() ? inputs_ : pc::ModemInputs{}; }

pc::LineCarriage TelnetLine::Carriage(const pc::LineFormat& asked) const {
  if (!Connected()) return {.told = false, .held = asked};
  if (kind_ == Kind::Telnet) return TcpLine::Carriage(asked);
  if (!PortSettingsAgreed()) {
    if (!settled_) return {.held = asked};  // not known yet: nothing to say
    pc::LineCarriage carriage = TcpLine::Carriage(asked);
    carriage.portSettings = false;
    return carriage;
  }
  pc::LineCarriage carriage{.breaks = !breakRefused_, .modemLines = !modemLinesRefused_, .held = asked};
  // The server's answer to what the card asks now, once it has come.
  const auto answer = [this](Setting setting) -> std::optional<uint32_t> {
    if (awaiting_[setting] != 0 || !answered_[setting] || told_[setting] != Wanted(setting)) return std::nullopt;
    return answered_[setting];
  };
  if (const auto rate = answer(kRate); rate && *rate > 0) carriage.held.rate = *rate;
  if (const auto size = answer(kDataSize); size && *size >= 5 && *size <= 8) {
    carriage.held.dataBits = static_cast<uint8_t>(*size);
  }
  if (const auto value = answer(kParity)) carriage.held.parity = telnet::ParityOf(*value).value_or(asked.parity);
  if (const auto value = answer(kStopSize)) {
    carriage.held.stopBits = telnet::StopBitsOf(*value).value_or(asked.stopBits);
  }
  return carriage;
}

ssize_t TelnetLine::WriteSome(const uint8_t* data, size_t size) {
  if (suspended_) {
    errno = EAGAIN;
    return -1;
  }
  return TcpLine::WriteSome(data, size);
}

void TelnetLine::Decode(const uint8_t* raw, size_t size) { decoder_.Feed(std::span<const uint8_t>(raw, size), *this); }

void TelnetLine::QueueTransmitted(uint8_t byte) {
  if (settled_) QueueData(byte);
  else held_.push_back(byte);
}

void TelnetLine::Data(uint8_t byte) {
  if (!options_.On(Side::Him, telnet::kBinary)) {
    // NVT: a CR is sent as CR NUL (or CR LF).
    if (receivedCr_ && byte == 0) {
      receivedCr_ = false;
      return;
    }
    receivedCr_ = byte == '\r';
  }
  Put(byte, nextConditions_);
  nextConditions_ = {};
}

void TelnetLine::Negotiation(telnet::Verb verb, uint8_t option) {
  if (Tracing()) Trace("received " + telnet::VerbName(verb, option));
  const bool wasAgreed = PortSettingsAgreed();
  if (const auto answer = options_.Receive(verb, option)) SendVerb(*answer, option);
  // Some servers refuse our WILL with WONT instead of DONT.
  if (verb == telnet::Verb::Wont && option == telnet::kComPort) options_.GiveUp(Side::Us, option);
  const bool agreed = PortSettingsAgreed();
  if (settled_ && agreed && !wasAgreed) ComPortAgreed();
  if (wasAgreed && !agreed) ComPortEnded();
}

void TelnetLine::Subnegotiation(uint8_t option, std::span<const uint8_t> body) {
  if (option != telnet::kComPort || !PortSettingsAgreed()) return;  // nothing else is agreed
  const auto command = telnet::ParseComPort(body);
  if (!command) return;
  if (Tracing()) Trace("received " + telnet::ComPortName(*command));
  switch (command->code) {
    case telnet::ComPortCode::NotifyLinestate:
      if ((command->value & telnet::linestate::kBreak) != 0) {
        // The break itself, as the card's receiver takes one; its framing error comes with it.
        Put(0x00, {.breakReceived = true});
        break;
      }
      if ((command->value & telnet::linestate::kFramingError) != 0) nextConditions_.framingError = true;
      if ((command->value & telnet::linestate::kParityError) != 0) nextConditions_.parityError = true;
      break;
    case telnet::ComPortCode::NotifyModemstate:
      inputs_.cts = (command->value & telnet::modemstate::kCts) != 0;
      inputs_.dsr = (command->value & telnet::modemstate::kDsr) != 0;
      inputs_.ri = (command->value & telnet::modemstate::kRi) != 0;
      inputs_.dcd = (command->value & telnet::modemstate::kDcd) != 0;
      break;
    case telnet::ComPortCode::FlowcontrolSuspend: suspended_ = true; break;
    case telnet::ComPortCode::FlowcontrolResume: suspended_ = false; break;
    default:
      if (command->fromServer) Answered(*command);
      break;
  }
}

void TelnetLine::Settle() {
  for (Side side : {Side::Him, Side::Us}) {
    for (unsigned option = 0; option < 256; ++option) {
      if (!Tracing() || options_.StateOf(side, static_cast<uint8_t>(option)) != telnet::Negotiation::State::WantYes) {
        continue;
      }
      Trace("no answer to " + telnet::VerbName(side == Side::Us ? telnet::Verb::Will : telnet::Verb::Do,
                                               static_cast<uint8_t>(option)));
    }
  }
  options_.GiveUp();
  settled_ = true;
  if (PortSettingsAgreed()) ComPortAgreed();
  for (uint8_t byte : held_) QueueData(byte);
  held_.clear();
}

void TelnetLine::ComPortAgreed() {
  SendComPort({.code = telnet::ComPortCode::SetLinestateMask, .value = kLinestateMask});
  SendComPort({.code = telnet::ComPortCode::SetModemstateMask, .value = kModemstateMask});
  SendChanges();
}

void TelnetLine::ComPortEnded() {
  told_ = {};
  awaiting_ = {};
  answered_ = {};
  inputs_ = {};
  suspended_ = false;
}

std::optional<uint32_t> TelnetLine::Wanted(Setting setting) const {
  switch (setting) {
    case kFlow: return telnet::control::kNoFlowControl;
    case kDtr:
    case kRts: {
      if (!haveOutputs_) return std::nullopt;
      const bool on = setting == kDtr ? outputs_.dtr : outputs_.rts;
      if (setting == kDtr) return on ? telnet::control::kDtrOn : telnet::control::kDtrOff;
      return on ? telnet::control::kRtsOn : telnet::control::kRtsOff;
    }
    default: break;
  }
  if (!haveFormat_) return std::nullopt;
  switch (setting) {
    case kRate: return format_.rate > 0 ? std::optional<uint32_t>(format_.rate) : std::nullopt;
    case kDataSize: return format_.dataBits;
    case kParity: return telnet::SetParity(format_.parity).value;
    case kStopSize: return telnet::SetStopsize(format_.stopBits).value;
    case kBreak: return format_.breakOn ? telnet::control::kBreakOn : telnet::control::kBreakOff;
    default: return std::nullopt;
  }
}

void TelnetLine::SendChanges() {
  if (!settled_ || !PortSettingsAgreed() || !Connected()) return;
  for (unsigned s = 0; s < kSettingCount; ++s) {
    const auto setting = static_cast<Setting>(s);
    const std::optional<uint32_t> wanted = Wanted(setting);
    if (!wanted || wanted == told_[setting]) continue;
    if (!Room()) return;  // told once there is room again
    SendComPort({.code = kSettingCodes[setting], .value = *wanted});
    told_[setting] = wanted;
    ++awaiting_[setting];
  }
}

void TelnetLine::Answered(const telnet::ComPortCommand& answer) {
  Setting setting = kFlow;
  switch (answer.code) {
    case telnet::ComPortCode::SetBaudrate: setting = kRate; break;
    case telnet::ComPortCode::SetDatasize: setting = kDataSize; break;
    case telnet::ComPortCode::SetParity: setting = kParity; break;
    case telnet::ComPortCode::SetStopsize: setting = kStopSize; break;
    case telnet::ComPortCode::SetControl:
      // 0-3 outbound flow control, 4-6 break, 7-9 DTR, 10-12 RTS; the inbound flow control past.
      if (answer.value > telnet::control::kRtsOff) return;
      setting = answer.value <= telnet::control::kHardwareFlowControl ? kFlow
                : answer.value <= telnet::control::kBreakOff          ? kBreak
                : answer.value <= telnet::control::kDtrOff            ? kDtr
                                                                      : kRts;
      break;
    default: return;
  }
  if (awaiting_[setting] > 0) --awaiting_[setting];
  answered_[setting] = answer.value;
  if (awaiting_[setting] != 0 || !told_[setting]) return;
  // The last answer to what the port was told.
  if (setting == kBreak && told_[setting] == telnet::control::kBreakOn && answer.value != telnet::control::kBreakOn) {
    breakRefused_ = true;
  }
  if ((setting == kDtr || setting == kRts) && answer.value != told_[setting]) modemLinesRefused_ = true;
}

void TelnetLine::QueueData(uint8_t byte) {
  scratch_.clear();
  telnet::AppendData(scratch_, byte);
  if (byte == '\r' && !options_.On(Side::Us, telnet::kBinary)) scratch_.push_back(0x00);
  Queue(scratch_.data(), scratch_.size());
}

void TelnetLine::SendVerb(telnet::Verb verb, uint8_t option) {
  if (!Room()) return;
  if (Tracing()) Trace("sent " + telnet::VerbName(verb, option));
  scratch_.clear();
  telnet::AppendVerb(scratch_, verb, option);
  Queue(scratch_.data(), scratch_.size());
}

void TelnetLine::SendComPort(const telnet::ComPortCommand& command) {
  if (Tracing()) Trace("sent " + telnet::ComPortName(command));
  scratch_.clear();
  telnet::AppendComPort(scratch_, command);
  Queue(scratch_.data(), scratch_.size());
}

void TelnetLine::Trace(const std::string& text) { trace_->Line(text); }

}  // namespace korvalin::host
