// CR/LF mapping on the line side, before the card's receiver and after its transmitter: a line
// that wraps the line chosen with --line and changes bytes as they pass. Everything the program
// sees, the hex panel included, is the mapped bytes.
//
// Map names (a comma-separated list): crlf (CR becomes LF), crcrlf (CR becomes CR LF), igncr (CR
// dropped), lfcr (LF becomes CR), lfcrlf (LF becomes CR LF), ignlf (LF dropped), bsdel (BS becomes
// DEL) and delbs (DEL becomes BS).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "linux/lines/forwarding_line.h"
#include "lines/serial_line.h"

namespace korvalin::host {

// What each byte value becomes: up to two bytes (count 0: dropped).
class ByteMap {
 public:
  struct Out {
    uint8_t count = 1;
    uint8_t bytes[2] = {0, 0};
  };
  ByteMap();
  const Out& operator[](uint8_t byte) const { return table_[byte]; }
  void Set(uint8_t byte, Out out) { table_[byte] = out; }
  bool Identity() const;

 private:
  std::array<Out, 256> table_;
};

// Parses a list such as "lfcrlf,igncr": crlf, crcrlf, igncr, lfcr, lfcrlf, ignlf, bsdel, delbs.
// An empty list maps nothing. Two names that change the same byte are refused. False with a
// one-line reason when the list cannot be used.
bool ParseByteMap(std::string_view list, ByteMap& map, std::string& error);

class MappedLine final : public ForwardingLine {
 public:
  MappedLine(std::unique_ptr<pc::SerialLine> inner, const ByteMap& received, const ByteMap& sent)
      : ForwardingLine(std::move(inner)), received_(received), sent_(sent) {}

  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override;
  bool NextReceived(pc::MachineTime& since) const override;
  // Takes the line's bytes one at a time, as the card's receiver can take their mapped forms.
  void Deliver(pc::LineReceiver& receiver) override;

 private:
  struct Pending {
    uint8_t byte;
    pc::MachineTime since;
    pc::LineConditions conditions;
  };

  ByteMap received_;
  ByteMap sent_;
  std::deque<Pending> pending_;  // at most one: what the receiver could not take yet of a mapped form
};

}  // namespace korvalin::host
