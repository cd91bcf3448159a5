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
  shown_ = Title();
  sink_(shown_);
}

std::string WindowTitleTimer::Title() const {
  std::string notes;
  if (log_ != nullptr && log_->File().Failed()) notes = "log stopped: " + log_->File().Failure();
  if (trace_ != nullptr && trace_->File().Failed()) {
    notes += (notes.empty() ? "" : "; ") + std::string("trace stopped: ") + trace_->File().Failure();
  }
  return WindowTitle(lineName_, line_.State(), notes);
}

void WindowTitleTimer::Run(pc::HostTime now) {
  next_ = now + kIntervalNs;
  std::string title = Title();
  if (title == shown_) return;
  shown_ = std::move(title);
  sink_(shown_);
}

}  // namespace korvalin::host
