// A line that stands in front of another: it passes everything on to the line it wraps, and a
// line built on it changes only what it is for (mapping bytes, logging them).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "lines/serial_line.h"

namespace korvalin::host {

class ForwardingLine : public pc::SerialLine {
 public:
  explicit ForwardingLine(std::unique_ptr<pc::SerialLine> inner) : inner_(std::move(inner)) {}

  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override { inner_->Transmit(byte, start, end); }
  bool PeekReceived(uint8_t& byte, pc::MachineTime& since) override { return inner_->PeekReceived(byte, since); }
  void PopReceived() override { inner_->PopReceived(); }
  void SetFormat(uint16_t divisor, uint8_t lineControl) override { inner_->SetFormat(divisor, lineControl); }
  void SetModemControl(uint8_t mcr) override { inner_->SetModemControl(mcr); }
  uint8_t ModemStatus() override { return inner_->ModemStatus(); }
  bool TransmitBusy(pc::MachineTime now) override { return inner_->TransmitBusy(now); }
  int WaitDescriptor() const override { return inner_->WaitDescriptor(); }
  bool Service(pc::MachineTime now) override { return inner_->Service(now); }
  pc::MachineTime NextEvent() const override { return inner_->NextEvent(); }
  pc::LineState State() const override { return inner_->State(); }

  pc::SerialLine& Inner() { return *inner_; }

 protected:
  std::unique_ptr<pc::SerialLine> inner_;
};

}  // namespace korvalin::host
