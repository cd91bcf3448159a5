// The Telnet protocol as bytes, with no I/O: a decoder fed the bytes of a connection in chunks of
// any size, which hands on data, option commands and subnegotiations; the option negotiation of
// both sides, free of loops (each side's state per option: no, yes, or an answer awaited, and no
// answer is ever answered); and the encoder of data, option commands and the Com Port Control
// option's commands (COM-PORT-OPTION, option 44), with their names for a trace.
//
// The Com Port Control option lets a client set the serial port behind a Telnet server: the rate,
// the frame, break, DTR and RTS, flow control, and asks it for notes of the port's line and modem
// states. The client's commands carry codes 0 to 12; the server answers with the same code plus
// 100 and the value it holds now.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lines/line_format.h"

namespace korvalin::pc::telnet {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

enum class Verb : uint8_t { Will = kWill, Wont = kWont, Do = kDo, Dont = kDont };

// The options Korvalin's lines ask for.
inline constexpr uint8_t kBinary = 0;           // 8-bit data as it is, no NVT line ends
inline constexpr uint8_t kSuppressGoAhead = 3;  // no GA after each turn: full duplex
inline constexpr uint8_t kComPort = 44;         // the serial port's settings

// The Com Port Control commands, by the client's codes.
enum class ComPortCode : uint8_t {
  Signature = 0,
  SetBaudrate = 1,
  SetDatasize = 2,
  SetParity = 3,
  SetStopsize = 4,
  SetControl = 5,
  NotifyLinestate = 6,
  NotifyModemstate = 7,
  FlowcontrolSuspend = 8,
  FlowcontrolResume = 9,
  SetLinestateMask = 10,
  SetModemstateMask = 11,
  PurgeData = 12,
};
inline constexpr uint8_t kServerCodeOffset = 100;

// SET-CONTROL values.
namespace control {
inline constexpr uint8_t kNoFlowControl = 1;
inline constexpr uint8_t kHardwareFlowControl = 3;
inline constexpr uint8_t kBreakOn = 5;
inline constexpr uint8_t kBreakOff = 6;
inline constexpr uint8_t kDtrOn = 8;
inline constexpr uint8_t kDtrOff = 9;
inline constexpr uint8_t kRtsOn = 11;
inline constexpr uint8_t kRtsOff = 12;
}  // namespace control

// NOTIFY-LINESTATE bits.
namespace linestate {
inline constexpr uint8_t kBreak = 0x10;
inline constexpr uint8_t kFramingError = 0x08;
inline constexpr uint8_t kParityError = 0x04;
}  // namespace linestate

// NOTIFY-MODEMSTATE bits (the low four are changes since the last note).
namespace modemstate {
inline constexpr uint8_t kDcd = 0x80;
inline constexpr uint8_t kRi = 0x40;
inline constexpr uint8_t kDsr = 0x20;
inline constexpr uint8_t kCts = 0x10;
}  // namespace modemstate

// One Com Port Control command with its value: 4 bytes in network order for SET-BAUDRATE, none
// for the flow control notes, else 1 (a signature's text is not kept).
struct ComPortCommand {
  ComPortCode code = ComPortCode::Signature;
  bool fromServer = false;  // an answer or a note, code + 100 on the wire
  uint32_t value = 0;

  bool operator==(const ComPortCommand&) const = default;
};

ComPortCommand SetBaudrate(uint32_t rate);
ComPortCommand SetDatasize(uint8_t bits);
ComPortCommand SetParity(Parity parity);
ComPortCommand SetStopsize(StopBits stopBits);
ComPortCommand SetControl(uint8_t value);
// What a SET-PARITY or SET-STOPSIZE value stands for; nothing for a value without a meaning (0
// asks for the port's setting).
std::optional<Parity> ParityOf(uint32_t value);
std::optional<StopBits> StopBitsOf(uint32_t value);

// The body of a COM-PORT-OPTION subnegotiation (the bytes between the option and IAC SE, IAC IAC
// undone) as a command; nothing when it is too short for its code or the code is unknown.
std::optional<ComPortCommand> ParseComPort(std::span<const uint8_t> body);

// Encoders: each appends to out.
void AppendData(std::vector<uint8_t>& out, uint8_t byte);  // IAC doubled
void AppendVerb(std::vector<uint8_t>& out, Verb verb, uint8_t option);
void AppendComPort(std::vector<uint8_t>& out, const ComPortCommand& command);

// For a trace: "WILL COM-PORT-OPTION", "DONT option 24"; "SET-BAUDRATE 115200", "SET-PARITY
// even", "SET-CONTROL DTR on", "NOTIFY-MODEMSTATE b0 (CTS DSR DCD)".
std::string VerbName(Verb verb, uint8_t option);
std::string ComPortName(const ComPortCommand& command);

// Splits the bytes of a connection into what they carry. Holds at most kMaxSubnegotiation bytes
// of a subnegotiation: a longer one is discarded whole, as is one that an IAC with another command
// cuts short (the command then counts). Other commands (NOP, GA, ...) are passed over.
class Decoder {
 public:
  static constexpr size_t kMaxSubnegotiation = 64;

  class Handler {
   public:
    virtual void Data(uint8_t byte) = 0;
    virtual void Negotiation(Verb verb, uint8_t option) = 0;
    // The body after the option, IAC IAC undone.
    virtual void Subnegotiation(uint8_t option, std::span<const uint8_t> body) = 0;

   protected:
    ~Handler() = default;
  };

  void Feed(std::span<const uint8_t> bytes, Handler& handler);
  // Forgets a command begun on a connection that has gone.
  void Reset() { state_ = State::Data; }
  // Bytes of an unfinished subnegotiation held now.
  size_t Held() const { return state_ == State::SubBody || state_ == State::SubIac ? held_ : 0; }

 private:
  enum class State : uint8_t { Data, Iac, Option, SubOption, SubBody, SubIac, Discard, DiscardIac };

  // The byte after IAC, outside a subnegotiation.
  void Command(uint8_t byte);

  State state_ = State::Data;
  Verb verb_ = Verb::Will;
  uint8_t subOption_ = 0;
  std::array<uint8_t, kMaxSubnegotiation> body_{};
  size_t held_ = 0;
};

// Both sides' option negotiation (the Q method of RFC 1143 without its queue: Korvalin asks once
// per connection and never changes its mind). "Us" is what this end does, "him" the far end. An
// option that is not allowed on a side is refused there.
class Negotiation {
 public:
  enum class Side : uint8_t { Us, Him };
  enum class State : uint8_t { No, Yes, WantNo, WantYes };

  void Allow(Side side, uint8_t option);
  // Every option back to no, as a new connection starts.
  void Reset();
  // Asks for the option to be on at side: the verb to send, or nothing when it is on or asked.
  std::optional<Verb> Ask(Side side, uint8_t option);
  // A verb received: the answer to send, or nothing (an answer to an answer is never sent).
  std::optional<Verb> Receive(Verb verb, uint8_t option);
  // Every answer still awaited counts as a refusal.
  void GiveUp();
  // The answer awaited for the option at side counts as a refusal (one that came with the other
  // side's verb: WONT for our WILL).
  void GiveUp(Side side, uint8_t option);

  State StateOf(Side side, uint8_t option) const { return Table(side)[option]; }
  bool On(Side side, uint8_t option) const { return StateOf(side, option) == State::Yes; }
  bool Awaiting() const;

 private:
  std::array<State, 256>& Table(Side side) { return side == Side::Us ? us_ : him_; }
  const std::array<State, 256>& Table(Side side) const { return side == Side::Us ? us_ : him_; }
  // The far end asks for the option on (enable) or off at side: the answer.
  std::optional<Verb> Asked(Side side, uint8_t option, bool enable);

  std::array<State, 256> us_{};
  std::array<State, 256> him_{};
  std::array<bool, 256> usAllowed_{};
  std::array<bool, 256> himAllowed_{};
};

}  // namespace korvalin::pc::telnet
