#include "linux/window_title.h"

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

WindowTitleTimer::WindowTitleTimer(const pc::SerialLine& line, std::string lineName, LineLog* log,
                                   pc::TraceLog* trace, TitleSink sink)
    : line_(line), lineName_(std::move(lineName)), log_(log), trace_(trace), sink_(std::move(sink)) {
  Show();
}

pc::HostTime WindowTitleTimer::Due() const {
  const bool stale = line_.State() != state_ || LogFailed() != logFailed_ || TraceFailed() != traceFailed_ ||
                     LogBehind() != logBehind_ || TraceBehind() != traceBehind_;
  return stale ? pc::HostTime{} : pc::kHostNever;
}

void WindowTitleTimer::Run(pc::HostTime) { Show(); }

void WindowTitleTimer::Show() {
  state_ = line_.State();
  logFailed_ = LogFailed();
  traceFailed_ = TraceFailed();
  logBehind_ = LogBehind();
  traceBehind_ = TraceBehind();
  std::string notes;
  const auto note = [&notes](const char* name, bool failed, bool behind, const pc::LogFile& file) {
    if (!failed && !behind) return;
    notes += (notes.empty() ? "" : "; ") + std::string(name) +
             (failed ? " stopped: " + file.Failure() : std::string(" reader behind: dropping"));
  };
  if (log_ != nullptr) note("log", logFailed_, logBehind_, log_->File());
  if (trace_ != nullptr) note("trace", traceFailed_, traceBehind_, trace_->File());
  sink_(WindowTitle(lineName_, state_, notes));
}

}  // namespace korvalin::host
