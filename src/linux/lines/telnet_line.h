// A Telnet connection behind the card's connector, as a TCP line (the same connection, reconnection
// and back-pressure; see TcpLine and StreamLine) that speaks Telnet over it. Two kinds:
//
// - Telnet (--line=telnet:HOST:PORT): the client asks for BINARY both ways and SUPPRESS-GO-AHEAD
//   both ways and refuses every other option. Bytes only, as on a TCP line: no frame, break or
//   modem lines. 0xFF goes out doubled and comes back single; while the far side has not agreed
//   to BINARY a CR goes out as CR NUL, and a CR NUL received is a CR.
// - Com Port Control (--line=rfc2217:HOST:PORT): the same, and WILL COM-PORT-OPTION. Once the
//   server agrees, the port behind it follows the card: at once the line-state mask (break,
//   framing and parity errors), the modem-state mask (all), no flow control (RTS is the card's to
//   drive: the program's own RTS/CTS flow control works through the modem lines, as on a device),
//   then the rate, data size, parity, stop size, break, DTR and RTS as the card has them; later
//   each change of these, in its place among the bytes sent (RTS raised for a byte goes before
//   it). Each command and each answer is traced in words ("sent SET-BAUDRATE 9600", "received
//   SET-BAUDRATE 9600"). What the server answers is what Carriage says the port holds (see
//   LineWatch): a value it answers differently from what was asked is shown, a break it does not
//   take is "no break", DTR or RTS it does not take "no modem lines". NOTIFY-MODEMSTATE gives the
//   modem inputs; NOTIFY-LINESTATE gives a break as a received 0x00 with the break condition (as
//   the loopback plug gives one), and a framing or parity error to the next byte received.
//   FLOWCONTROL-SUSPEND holds everything towards the server (commands too) until
//   FLOWCONTROL-RESUME: bytes sent meanwhile wait in the line's queue, bounded as on a TCP line.
//   A server that refuses COM-PORT-OPTION, or does not answer within kAnswerWaitNs, gets the bytes
//   as plain Telnet, and Carriage says that the port's settings do not reach it.
//
// On every connection (at start and after each reconnection) the negotiation starts again, and
// bytes the card sends wait until it is over (every request answered, or kAnswerWaitNs): so the
// port has the card's settings before the first byte reaches it. Received bytes flow at once.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lines/telnet_codec.h"
#include "linux/lines/tcp_line.h"
#include "linux/trace.h"

namespace korvalin::host {

class TelnetLine final : public TcpLine, private pc::telnet::Decoder::Handler {
 public:
  enum class Kind : uint8_t { Telnet, ComPort };

  static constexpr uint64_t kAnswerWaitNs = 2'000'000'000;
  static constexpr uint8_t kLinestateMask =
      pc::telnet::linestate::kBreak | pc::telnet::linestate::kFramingError | pc::telnet::linestate::kParityError;
  static constexpr uint8_t kModemstateMask = 0xFF;

  // As TcpLine::Open; trace (may be null) records the negotiation.
  static std::unique_ptr<TelnetLine> Open(Kind kind, const std::string& host, const std::string& port,
                                          pc::TraceLog* trace, std::string& error);

  void SetFormat(const pc::LineFormat& format, pc::MachineTime now) override;
  void SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) override;
  pc::ModemInputs Inputs() override;
  bool Service(pc::MachineTime now) override;
  pc::MachineTime NextEvent() const override;
  pc::LineCarriage Carriage(const pc::LineFormat& asked) const override;
  // The socket carries Telnet, not the card's bytes: nothing to lend to another program.
  int DataDescriptor() const override { return -1; }
  size_t QueuedForTransmit() const override { return StreamLine::QueuedForTransmit() + held_.size(); }

  Kind LineKind() const { return kind_; }
  // Whether the server has agreed to COM-PORT-OPTION on this connection.
  bool PortSettingsAgreed() const { return kind_ == Kind::ComPort && options_.On(Side::Us, pc::telnet::kComPort); }
  // Whether the negotiation of this connection is over, and the server holds back what is sent.
  bool NegotiationOver() const { return settled_; }
  bool Suspended() const { return suspended_; }

 private:
  using Side = pc::telnet::Negotiation::Side;

  // What the port behind the server is told, each as the value its command carries.
  enum Setting : uint8_t { kFlow, kRate, kDataSize, kParity, kStopSize, kBreak, kDtr, kRts, kSettingCount };

  TelnetLine(Kind kind, pc::TraceLog* trace);

  // TcpLine / StreamLine
  void Opened() override;
  void GoQuiet(pc::MachineTime now) override;
  void Decode(const uint8_t* raw, size_t size) override;
  void QueueTransmitted(uint8_t byte) override;
  ssize_t WriteSome(const uint8_t* data, size_t size) override;

  // Decoder::Handler
  void Data(uint8_t byte) override;
  void Negotiation(pc::telnet::Verb verb, uint8_t option) override;
  void Subnegotiation(uint8_t option, std::span<const uint8_t> body) override;

  // The negotiation is over: what is unanswered counts as refused, the port gets its settings,
  // and the bytes held meanwhile go.
  void Settle();
  // The server has just agreed to COM-PORT-OPTION, or no longer does.
  void ComPortAgreed();
  void ComPortEnded();
  // Tells the port each setting that differs from what it was last told, while there is room.
  void SendChanges();
  void Answered(const pc::telnet::ComPortCommand& answer);
  // The value the card asks for now; nothing while it has not asked.
  std::optional<uint32_t> Wanted(Setting setting) const;

  void QueueData(uint8_t byte);
  void SendVerb(pc::telnet::Verb verb, uint8_t option);
  void SendComPort(const pc::telnet::ComPortCommand& command);
  // Whether a command of ours fits behind what waits (a server that never reads gets no more).
  bool Room() const { return StreamLine::QueuedForTransmit() < kTransmitCapacity; }
  // Whether there is a trace to write (asked first, so that no text is made for nothing).
  bool Tracing() const { return trace_ != nullptr && trace_->Enabled(); }
  void Trace(const std::string& text);

  Kind kind_;
  pc::TraceLog* trace_;
  pc::telnet::Decoder decoder_;
  pc::telnet::Negotiation options_;
  bool settled_ = false;
  bool deadlineSet_ = false;
  pc::MachineTime deadline_;
  std::vector<uint8_t> held_;  // bytes sent while the negotiation is under way
  bool suspended_ = false;
  bool receivedCr_ = false;    // the last byte received was a CR (dropping the NUL of an NVT CR NUL)
  std::vector<uint8_t> scratch_;

  bool haveFormat_ = false;
  pc::LineFormat format_;
  bool haveOutputs_ = false;
  pc::ModemOutputs outputs_;

  std::array<std::optional<uint32_t>, kSettingCount> told_{};     // as the port was last told
  std::array<unsigned, kSettingCount> awaiting_{};                 // answers still to come
  std::array<std::optional<uint32_t>, kSettingCount> answered_{};  // the latest answer
  bool breakRefused_ = false;
  bool modemLinesRefused_ = false;
  pc::ModemInputs inputs_;
  pc::LineConditions nextConditions_;  // for the next byte received
};

}  // namespace korvalin::host
