/*
 * Builds the window title from a line's name, its state, its modem signals and notes, and keeps it
 * current. WindowTitleTimer records in Show what each title was made of. Due compares that record
 * with the line, log, trace and watch, and falls due at once when any of them differs. Run updates
 * SendDrops before showing again. SendDrops counts runs of dropped sent bytes and reports them at
 * most once per kReportNs while the queue holds data, and once more when it empties.
 */
#include "linux/window_title.h"

#include <algorithm>

#include <utility>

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

std::string WindowTitle(const std::string& lineName, LineState state, const std::string& signals,
                        const std::string& notes) {
  std::string title = "korvalin: ";
  for (char c : lineName) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes below 0x20 and DEL are dropped; bytes from 0x80 up are kept, so multi-byte
    // characters pass through.
    if (byte >= 0x20 && byte != 0x7F) title += c;
  }
  // Loopback and Nothing read as a remark ("korvalin: NAME, nothing attached"); other states
  // follow the name directly ("korvalin: NAME connected").
  if (state != LineState::Loopback && state != LineState::Nothing) title += ' ';
  else title += ", ";
  title += LineStateText(state);
  if (!signals.empty()) title += ", " + signals;
  if (!notes.empty()) title += " - " + notes;
  return title;
}

std::string SignalsText(const LineWatch::Signals& signals) {
  std::string text;
  const auto add = [&text](const char* part) { text += (text.empty() ? "" : ", ") + std::string(part); };
  if (signals.dtrOff) add("DTR off");
  if (signals.rtsOn) add("RTS on");
  if (signals.rtsOff) add("RTS off");
  std::string inputs;
  const auto input = [&inputs](bool on, const char* name) {
    if (on) inputs += (inputs.empty() ? "" : " ") + std::string(name);
  };
  input(signals.inputs.cts, "CTS");
  input(signals.inputs.dsr, "DSR");
  input(signals.inputs.dcd, "DCD");
  input(signals.inputs.ri, "RI");
  // The inputs form one part after the outputs, e.g. DTR off with CTS and DCD on gives "DTR off,
  // CTS DCD on".
  if (!inputs.empty()) add((inputs + " on").c_str());
  return text;
}

void SendDrops::Update(uint64_t dropped, bool queueEmpty, pc::HostTime now, LineLog* log) {
  if (!running_) {
    // A run starts from noted_, the count at the last report, so drops since then belong to it.
    // The first call only opens the run and stamps its start; nothing is logged yet.
    if (dropped == noted_) return;
    running_ = true;
    runStart_ = noted_;
    shown_ = dropped - runStart_;
    reportedAt_ = now;
    if (log != nullptr) since_ = log->StampNow();
    return;
  }
  // Mid-run, nothing happens until the queue empties or kReportNs has passed since the last
  // report.
  if (!queueEmpty && now < reportedAt_ + kReportNs) return;
  shown_ = dropped - runStart_;
  reportedAt_ = now;
  if (dropped > noted_ && log != nullptr) {
    // E.g. with noted_ 1000 and dropped 3048, the log is told of 2048 bytes, and since_ is
    // restamped for the next batch.
    log->SentDropped(dropped - noted_, since_);
    since_ = log->StampNow();
  }
  noted_ = dropped;
  // Only an empty queue ends the run; a later drop opens a new one.
  if (queueEmpty) running_ = false;
}

pc::HostTime SendDrops::Due(uint64_t dropped, bool queueEmpty) const {
  // Outside a run the timer is due now (HostTime{} is the earliest time) only if new drops are
  // waiting to open a run.
  if (!running_) return dropped == noted_ ? pc::kHostNever : pc::HostTime{};
  return queueEmpty ? pc::HostTime{} : reportedAt_ + kReportNs;
}

std::string SendDrops::TitleNote() const {
  if (!running_) return {};
  return "line full: " + std::to_string(shown_) + " sent bytes dropped";
}

WindowTitleTimer::WindowTitleTimer(const pc::SerialLine& line, std::string lineName, LineLog* log,
                                   pc::TraceLog* trace, TitleSink sink, const LineWatch* watch)
    : line_(line), lineName_(std::move(lineName)), log_(log), trace_(trace), sink_(std::move(sink)), watch_(watch) {
  Show();
}

pc::HostTime WindowTitleTimer::Due() const {
  const bool stale = line_.State() != state_ || LogFailed() != logFailed_ || TraceFailed() != traceFailed_ ||
                     LogBehind() != logBehind_ || TraceBehind() != traceBehind_ ||
                     (watch_ != nullptr && (watch_->ShownSignals() != signals_ || watch_->Refusals() != refusals_));
  // std::min takes the earlier time, so a stale title or a due drop report each make the timer
  // due.
  return std::min(stale ? pc::HostTime{} : pc::kHostNever,
                  drops_.Due(line_.DroppedForTransmit(), line_.QueuedForTransmit() == 0));
}

void WindowTitleTimer::Run(pc::HostTime now) {
  // Update runs before Show so that TitleNote reflects the new count, or is empty once the run has
  // ended.
  drops_.Update(line_.DroppedForTransmit(), line_.QueuedForTransmit() == 0, now, log_);
  Show();
}

void WindowTitleTimer::Show() {
  state_ = line_.State();
  logFailed_ = LogFailed();
  traceFailed_ = TraceFailed();
  logBehind_ = LogBehind();
  traceBehind_ = TraceBehind();
  if (watch_ != nullptr) {
    signals_ = watch_->ShownSignals();
    refusals_ = watch_->Refusals();
  }
  // The refusals text comes first; log, trace and drop notes follow, each joined with "; ".
  std::string notes = refusals_;
  const auto note = [&notes](const char* name, bool failed, bool behind, const pc::LogFile& file) {
    if (!failed && !behind) return;
    notes += (notes.empty() ? "" : "; ") + std::string(name) +
             (failed ? " stopped: " + file.Failure() : std::string(" reader behind: dropping"));
  };
  if (log_ != nullptr) note("log", logFailed_, logBehind_, log_->File());
  if (trace_ != nullptr) note("trace", traceFailed_, traceBehind_, trace_->File());
  if (const std::string dropped = drops_.TitleNote(); !dropped.empty()) notes += (notes.empty() ? "" : "; ") + dropped;
  sink_(WindowTitle(lineName_, state_, SignalsText(signals_), notes));
}

}  // namespace korvalin::host
