// A SerialLine for tests: records what the UART sends and sets, and lets the test queue received
// bytes, set the modem inputs and keep the transmitter "busy" on the host side.
#pragma once

#include <cstdint>
#include <deque>
#include <ostream>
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

  // Test side: times are machine-time nanosecond counts.
  void Queue(uint8_t byte, uint64_t sinceNs);
  void Queue(std::string_view bytes, uint64_t sinceNs);
  size_t Waiting() const { return received_.size(); }
  std::vector<uint8_t> SentBytes() const;

  std::vector<Sent> sent;
  std::vector<pc::LineFormat> formats;
  std::vector<pc::ModemOutputs> modemOutputs;
  pc::ModemInputs inputs;       // returned by Inputs
  uint64_t busyUntilNs = 0;     // TransmitBusy is true before this time

  // SerialLine
  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override;
  bool PeekReceived(uint8_t& byte, pc::MachineTime& since) override;
  void PopReceived() override;
  void SetFormat(const pc::LineFormat& format) override { formats.push_back(format); }
  void SetModemOutputs(const pc::ModemOutputs& outputs) override { modemOutputs.push_back(outputs); }
  pc::ModemInputs Inputs() override { return inputs; }
  bool TransmitBusy(pc::MachineTime now) override { return now.ns < busyUntilNs; }

 private:
  struct Pending {
    uint8_t byte;
    uint64_t sinceNs;
  };
  std::deque<Pending> received_;
};

// Modem inputs from MSR bits 7..4 (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80), for tests that speak
// in the register's terms.
pc::ModemInputs InputsOfMsr(uint8_t msr);

}  // namespace korvalin::test

namespace korvalin::pc {

// How gtest shows the decoded values when an expectation fails.
void PrintTo(const LineFormat& format, std::ostream* out);
void PrintTo(const ModemOutputs& outputs, std::ostream* out);
void PrintTo(const ModemInputs& inputs, std::ostream* out);

}  // namespace korvalin::pc
