#include "linux/lines/observed_line.h"

#include "linux/lines/pty_line.h"
#include "linux/lines/stream_line.h"
#include "linux/lines/tcp_line.h"
#include "lines/loopback_line.h"

namespace korvalin::host {

const char* LineStateText(LineState state) {
  switch (state) {
    case LineState::Loopback: return "loopback plug";
    case LineState::Nothing: return "nothing attached";
    case LineState::Connected: return "connected";
    case LineState::WaitingForDevice: return "waiting for the device";
    case LineState::Reconnecting: return "reconnecting";
    case LineState::WaitingForPeer: return "waiting for the peer";
    case LineState::PeerClosed: return "peer closed";
  }
  return "";
}

std::string WindowTitle(const std::string& lineName, LineState state, const std::string& notes) {
  std::string title = "korvalin: ";
  for (char c : lineName) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) title += c;
  }
  if (state != LineState::Loopback && state != LineState::Nothing) title += ' ';
  else title += ", ";
  title += LineStateText(state);
  if (!notes.empty()) title += " - " + notes;
  return title;
}

void SendDrops::Update(uint64_t dropped, bool queueEmpty, pc::MachineTime now, LineLog* log) {
  if (!running_) {
    if (dropped == noted_) return;
    running_ = true;
    runStart_ = noted_;
    shown_ = dropped - runStart_;
    reportedAt_ = now;
    if (log != nullptr) since_ = log->StampNow();
    return;
  }
  if (!queueEmpty && now < reportedAt_ + kReportNs) return;
  shown_ = dropped - runStart_;
  reportedAt_ = now;
  if (dropped > noted_ && log != nullptr) {
    log->SentDropped(dropped - noted_, since_);
    since_ = log->StampNow();
  }
  noted_ = dropped;
  if (queueEmpty) running_ = false;
}

std::string SendDrops::TitleNote() const {
  if (!running_) return {};
  return "line full: " + std::to_string(shown_) + " sent bytes dropped";
}

ObservedLine::ObservedLine(std::unique_ptr<pc::SerialLine> outer, pc::SerialLine& inner,
                           std::string lineName, LineLog* log, pc::TraceLog* trace)
    : ForwardingLine(std::move(outer)), lineName_(std::move(lineName)), log_(log), trace_(trace) {
  stream_ = dynamic_cast<const StreamLine*>(&inner);
  if (dynamic_cast<pc::LoopbackLine*>(&inner) != nullptr) {
    kind_ = Kind::Loopback;
  } else if (stream_ == nullptr) {
    kind_ = Kind::Other;
  } else if (dynamic_cast<const PtyLine*>(stream_) != nullptr) {
    kind_ = Kind::Pty;
  } else if (dynamic_cast<const TcpLine*>(stream_) != nullptr) {
    kind_ = Kind::Tcp;
  } else {
    kind_ = Kind::Device;
  }
  state_ = CurrentState();
}

void ObservedLine::SetTitleSink(TitleSink sink) {
  sink_ = std::move(sink);
  UpdateTitle(true);
}

LineState ObservedLine::CurrentState() {
  switch (kind_) {
    case Kind::Loopback: return LineState::Loopback;
    case Kind::Other: return LineState::Nothing;
    default: break;
  }
  // A pty counts as up until its first service finds nobody there.
  if (stream_->Connected() && (serviced_ || kind_ != Kind::Pty)) {
    everConnected_ = true;
    return LineState::Connected;
  }
  if (kind_ == Kind::Tcp) return LineState::Reconnecting;
  if (kind_ == Kind::Pty) return everConnected_ ? LineState::PeerClosed : LineState::WaitingForPeer;
  return LineState::WaitingForDevice;
}

bool ObservedLine::Service(pc::MachineTime now) {
  const bool received = inner_->Service(now);
  serviced_ = true;
  if (stream_ != nullptr) drops_.Update(stream_->DroppedForTransmit(), stream_->QueuedForTransmit() == 0, now, log_);
  if (log_ != nullptr) log_->Tick(now);
  service_ = now;
  serviceMonotonicNs_ = pc::MonotonicNs();
  if (trace_ != nullptr) trace_->File().FlushIfDue(serviceMonotonicNs_);
  UpdateTitle(false);
  return received;
}

pc::MachineTime ObservedLine::NextEvent() const {
  pc::MachineTime next = std::min(inner_->NextEvent(), drops_.NextEvent());
  if (log_ != nullptr) next = std::min(next, log_->NextEvent(service_, serviceMonotonicNs_));
  if (trace_ != nullptr) next = std::min(next, trace_->File().FlushDueAt(service_, serviceMonotonicNs_));
  return next;
}

void ObservedLine::UpdateTitle(bool force) {
  state_ = CurrentState();
  if (!sink_) return;
  std::string notes;
  const auto note = [&notes](const char* name, const pc::LogFile& file) {
    if (!file.Failed() && !file.Behind()) return;
    notes += (notes.empty() ? "" : "; ") + std::string(name) +
             (file.Failed() ? " stopped: " + file.Failure() : std::string(" reader behind: dropping"));
  };
  if (log_ != nullptr) note("log", log_->File());
  if (trace_ != nullptr) note("trace", trace_->File());
  if (const std::string dropped = drops_.TitleNote(); !dropped.empty()) notes += (notes.empty() ? "" : "; ") + dropped;
  std::string title = WindowTitle(lineName_, state_, notes);
  if (!force && title == shownTitle_) return;
  shownTitle_ = title;
  sink_(shownTitle_);
}

void LoggedLine::Deliver(pc::LineReceiver& receiver) {
  // Each byte is logged as it goes in.
  struct Logging final : pc::LineReceiver {
    LoggedLine& line;
    pc::LineReceiver& receiver;
    Logging(LoggedLine& l, pc::LineReceiver& r) : line(l), receiver(r) {}
    bool CanReceive(pc::MachineTime since) const override { return receiver.CanReceive(since); }
    void Receive(uint8_t byte, pc::MachineTime since, pc::LineConditions conditions) override {
      line.log_.Received(byte, std::max(since, line.now_));
      receiver.Receive(byte, since, conditions);
    }
  } logging(*this, receiver);
  inner_->Deliver(logging);
}

}  // namespace korvalin::host
