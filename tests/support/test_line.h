// A SerialLine for tests: records what the UART sends and sets, and lets the test queue received
// bytes, set the modem inputs and keep the transmitter "busy" on the host side. Also a receiver
// that takes whatever a line hands it, for tests of a line without a UART.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lines/serial_line.h"

namespace korvalin::test {

class TestLine final : public pc::SerialLine {
 public:
  struct Sent {
    uint8_t byte;
    uint64_t startNs;
    uint64_t endNs;
    bool operator==(const Sent&) const = default;
  };

  // Test side: times are machine-time nanosecond counts. Bytes queued in one call share their
  // stamp: they follow one another on the wire from sinceNs on.
  void Queue(uint8_t byte, uint64_t sinceNs, pc::LineConditions conditions = {});
  void Queue(std::string_view bytes, uint64_t sinceNs);
  size_t Waiting() const { return received_.size(); }
  std::vector<uint8_t> SentBytes() const;

  std::vector<Sent> sent;
  std::vector<pc::LineFormat> formats;
  std::vector<uint64_t> formatNs;  // the machine time each format came at
  std::vector<pc::ModemOutputs> modemOutputs;
  std::vector<uint64_t> modemOutputNs;  // the time each came at
  pc::ModemInputs inputs;       // returned by Inputs
  uint64_t busyUntilNs = 0;     // TransmitBusy is true before this time
  // A peer that sends only while RTS is on: queued bytes wait while the last modem outputs (none
  // yet counts as off) have RTS off, with nothing on its way.
  bool holdWhileRtsOff = false;
  std::optional<pc::LineCarriage> carriage;  // returned by Carriage (none: everything carried)

  // SerialLine
  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override;
  bool NextReceived(pc::MachineTime& since) const override;
  void Deliver(pc::LineReceiver& receiver) override;
  void SetFormat(const pc::LineFormat& format, pc::MachineTime now) override {
    formats.push_back(format);
    formatNs.push_back(now.ns);
  }
  void SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) override {
    modemOutputs.push_back(outputs);
    modemOutputNs.push_back(now.ns);
  }
  pc::ModemInputs Inputs() override { return inputs; }
  bool TransmitBusy(pc::MachineTime now) override { return now.ns < busyUntilNs; }
  pc::LineCarriage Carriage(const pc::LineFormat& asked) const override {
    return carriage ? *carriage : pc::LineCarriage{.held = asked};
  }

 private:
  struct Pending {
    uint8_t byte;
    uint64_t sinceNs;
    pc::LineConditions conditions;
  };
  bool Held() const { return holdWhileRtsOff && (modemOutputs.empty() || !modemOutputs.back().rts); }

  std::deque<Pending> received_;
};

// Takes every byte a line hands over, up to a limit, and notes its stamp.
class TakingReceiver final : public pc::LineReceiver {
 public:
  explicit TakingReceiver(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool CanReceive(pc::MachineTime since) const override {
    (void)since;
    return bytes.size() < limit_;
  }
  void Receive(uint8_t byte, pc::MachineTime since, pc::LineConditions came) override {
    bytes.push_back(static_cast<char>(byte));
    stamps.push_back(since.ns);
    conditions.push_back(came);
  }

  std::string bytes;
  std::vector<uint64_t> stamps;
  std::vector<pc::LineConditions> conditions;

 private:
  size_t limit_;
};

// Everything the line holds for the UART.
std::string TakeAll(pc::SerialLine& line);

// Modem inputs from MSR bits 7..4 (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80), for tests that speak
// in the register's terms.
pc::ModemInputs InputsOfMsr(uint8_t msr);

}  // namespace korvalin::test

namespace korvalin::pc {

// How gtest shows the decoded values when an expectation fails.
void PrintTo(const LineFormat& format, std::ostream* out);
void PrintTo(const ModemOutputs& outputs, std::ostream* out);
void PrintTo(const ModemInputs& inputs, std::ostream* out);
void PrintTo(const LineConditions& conditions, std::ostream* out);

}  // namespace korvalin::pc
