#include "linux/lines/line_watch.h"

#include <algorithm>

namespace korvalin::host {

namespace {

bool SameFrame(const pc::LineFormat& a, const pc::LineFormat& b) {
  return a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits;
}

bool RateOff(uint32_t held, uint32_t asked) {
  const uint64_t difference = held > asked ? held - asked : asked - held;
  return difference * 100 > uint64_t{asked} * LineWatch::kRateTolerancePercent;
}

// "line holds 8N1, not 7E1", with the rates where they differ; empty where nothing does.
std::string FrameNote(const pc::LineFormat& asked, const pc::LineFormat& held) {
  const bool rate = RateOff(held.rate, asked.rate);
  const bool frame = !SameFrame(held, asked);
  if (!rate && !frame) return {};
  if (!frame) return "line holds " + std::to_string(held.rate) + " bit/s, not " + std::to_string(asked.rate);
  if (!rate) return "line holds " + FrameName(held) + ", not " + FrameName(asked);
  return "line holds " + std::to_string(held.rate) + " bit/s " + FrameName(held) + ", not " +
         std::to_string(asked.rate) + " " + FrameName(asked);
}

}  // namespace

std::string FrameName(const pc::LineFormat& format) {
  std::string name(1, static_cast<char>('0' + format.dataBits));
  switch (format.parity) {
    case pc::Parity::None: name += 'N'; break;
    case pc::Parity::Odd: name += 'O'; break;
    case pc::Parity::Even: name += 'E'; break;
    case pc::Parity::Mark: name += 'M'; break;
    case pc::Parity::Space: name += 'S'; break;
  }
  switch (format.stopBits) {
    case pc::StopBits::One: name += "1"; break;
    case pc::StopBits::OneAndHalf: name += "1.5"; break;
    case pc::StopBits::Two: name += "2"; break;
  }
  return name;
}

void LineWatch::Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) {
  inner_->Transmit(byte, start, end);
  lastSentEnd_ = std::max(lastSentEnd_, end);
  lastSentRtsOff_ = !outputs_.rts;
  Settle(start);
}

void LineWatch::SetFormat(const pc::LineFormat& format, pc::MachineTime now) {
  inner_->SetFormat(format, now);
  if (!formatSet_) startFormat_ = format;
  formatSet_ = true;
  asked_ = format;
  if (format.breakOn) breakSent_ = true;
  Look(now);
}

void LineWatch::SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) {
  inner_->SetModemOutputs(outputs, now);
  if (outputsSet_ && outputs_.dtr && !outputs.dtr && !outputs.loop) dtrDropped_ = true;
  outputs_ = outputs;
  outputsSet_ = true;
  Look(now);
}

bool LineWatch::Service(pc::MachineTime now) {
  const bool received = inner_->Service(now);
  Look(now);
  return received;
}

pc::MachineTime LineWatch::NextEvent() const {
  // The end of each byte sent is left to the host's regular service of the line: waking for it
  // would cost a turn of the host per byte.
  const pc::MachineTime next = inner_->NextEvent();
  return pending_ != shown_ ? std::min(next, pendingSince_ + kSettleNs) : next;
}

void LineWatch::Look(pc::MachineTime now) {
  const pc::LineCarriage carriage = inner_->Carriage(asked_);
  if (!lookedAt_ || carriage != carriage_ || asked_ != lookedAsked_) {
    lookedAt_ = true;
    carriage_ = carriage;
    lookedAsked_ = asked_;
    inputsShown_ = carriage.told && carriage.modemLines;
    lacksModemLines_ = carriage.told && !carriage.modemLines;
    if (carriage.told && !carriage.portSettings != portSettingsRefused_) {
      portSettingsRefused_ = !portSettingsRefused_;
      ComposeRefusals();
    }
    std::string frameNote;
    // Without a wire, the frame the program starts with is no concern of the far side's.
    if (formatSet_ && carriage.told && (carriage.wire || !SameFrame(asked_, startFormat_))) {
      frameNote = FrameNote(asked_, carriage.held);
    }
    if (frameNote != frameNote_) {
      frameNote_ = std::move(frameNote);
      ComposeRefusals();
    }
  }
  // A line may learn only later that it does not carry what was asked (a server's answer).
  if (breakSent_ && carriage.told && !carriage.breaks && !breakRefused_) {
    breakRefused_ = true;
    ComposeRefusals();
  }
  if (dtrDropped_ && lacksModemLines_ && !modemLinesRefused_) {
    modemLinesRefused_ = true;
    ComposeRefusals();
  }
  Settle(now);
}

void LineWatch::Settle(pc::MachineTime now) {
  now_ = std::max(now_, now);
  Signals raw;
  if (outputsSet_) {
    raw.dtrOff = !outputs_.dtr;
    raw.rtsOn = outputs_.rts && now_ >= lastSentEnd_;
    raw.rtsOff = !outputs_.rts && lastSentRtsOff_;
  }
  if (inputsShown_) raw.inputs = inner_->Inputs();
  if (raw != pending_) {
    pending_ = raw;
    pendingSince_ = now_;
  }
  if (pending_ != shown_ && now_ >= pendingSince_ + kSettleNs) shown_ = pending_;
  if (shown_.rtsOn && lacksModemLines_ && !modemLinesRefused_) {
    modemLinesRefused_ = true;
    ComposeRefusals();
  }
}

void LineWatch::ComposeRefusals() {
  std::string text = frameNote_;
  const auto add = [&text](const char* note) { text += (text.empty() ? "" : "; ") + std::string(note); };
  if (portSettingsRefused_) add("settings do not reach the port");
  if (breakRefused_) add("no break");
  if (modemLinesRefused_) add("no modem lines");
  refusals_ = std::move(text);
}

}  // namespace korvalin::host
