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
  bool NextReceived(pc::MachineTime& since) const override { return inner_->NextReceived(since); }
  void Deliver(pc::LineReceiver& receiver) override { inner_->Deliver(receiver); }
  void SetFormat(const pc::LineFormat& format, pc::MachineTime now) override { inner_->SetFormat(format, now); }
  void SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) override {
    inner_->SetModemOutputs(outputs, now);
  }
  pc::ModemInputs Inputs() override { return inner_->Inputs(); }
  bool TransmitBusy(pc::MachineTime now) override { return inner_->TransmitBusy(now); }
  int WaitDescriptor() const override { return inner_->WaitDescriptor(); }
  int DataDescriptor() const override { return inner_->DataDescriptor(); }
  bool Service(pc::MachineTime now) override { return inner_->Service(now); }
  pc::MachineTime NextEvent() const override { return inner_->NextEvent(); }
  pc::LineState State() const override { return inner_->State(); }
  pc::LineCarriage Carriage(const pc::LineFormat& asked) const override { return inner_->Carriage(asked); }
  uint64_t DroppedForTransmit() const override { return inner_->DroppedForTransmit(); }
  size_t QueuedForTransmit() const override { return inner_->QueuedForTransmit(); }

  pc::SerialLine& Inner() { return *inner_; }

 protected:
  std::unique_ptr<pc::SerialLine> inner_;
};

}  // namespace korvalin::host
