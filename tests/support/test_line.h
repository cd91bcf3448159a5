// A SerialLine for tests: records what the UART sends and sets, and lets the test queue received
// bytes, set the modem inputs and keep the transmitter "busy" on the host side.
#pragma once

#include <cstdint>
#include <deque>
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
  struct Format {
    uint16_t divisor;
    uint8_t lineControl;
    bool operator==(const Format&) const = default;
  };

  // Test side: times are machine-time nanosecond counts.
  void Queue(uint8_t byte, uint64_t sinceNs);
  void Queue(std::string_view bytes, uint64_t sinceNs);
  size_t Waiting() const { return received_.size(); }
  std::vector<uint8_t> SentBytes() const;

  std::vector<Sent> sent;
  std::vector<Format> formats;
  std::vector<uint8_t> modemControls;
  uint8_t modemStatus = 0;      // returned by ModemStatus (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80)
  uint64_t busyUntilNs = 0;     // TransmitBusy is true before this time

  // SerialLine
  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override;
  bool PeekReceived(uint8_t& byte, pc::MachineTime& since) override;
  void PopReceived() override;
  void SetFormat(uint16_t divisor, uint8_t lineControl) override;
  void SetModemControl(uint8_t mcr) override;
  uint8_t ModemStatus() override { return modemStatus; }
  bool TransmitBusy(pc::MachineTime now) override { return now.ns < busyUntilNs; }

 private:
  struct Pending {
    uint8_t byte;
    uint64_t sinceNs;
  };
  std::deque<Pending> received_;
};

}  // namespace korvalin::test
