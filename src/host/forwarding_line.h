// A line that stands in front of another: it passes everything on to the line it wraps, and a
// line built on it changes only what it is for (mapping bytes, logging them).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "pc/serial_line.h"

namespace korvalin::host {

class ForwardingLine : public pc::SerialLine {
 public:
  explicit ForwardingLine(std::unique_ptr<pc::SerialLine> inner) : inner_(std::move(inner)) {}

  void Transmit(uint8_t byte, uint64_t startNs, uint64_t endNs) override { inner_->Transmit(byte, startNs, endNs); }
  bool PeekReceived(uint8_t& byte, uint64_t& sinceNs) override { return inner_->PeekReceived(byte, sinceNs); }
  void PopReceived() override { inner_->PopReceived(); }
  void SetFormat(uint16_t divisor, uint8_t lineControl) override { inner_->SetFormat(divisor, lineControl); }
  void SetModemControl(uint8_t mcr) override { inner_->SetModemControl(mcr); }
  uint8_t ModemStatus() override { return inner_->ModemStatus(); }
  bool TransmitBusy(uint64_t nowNs) override { return inner_->TransmitBusy(nowNs); }
  int WaitDescriptor() const override { return inner_->WaitDescriptor(); }
  bool Service(uint64_t nowNs) override { return inner_->Service(nowNs); }
  uint64_t NextEventNs() const override { return inner_->NextEventNs(); }

  pc::SerialLine& Inner() { return *inner_; }

 protected:
  std::unique_ptr<pc::SerialLine> inner_;
};

}  // namespace korvalin::host
