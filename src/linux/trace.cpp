#include "linux/trace.h"

#include "linux/monotonic_clock.h"

namespace korvalin::pc {

void TraceLog::Line(std::string_view text) {
  if (!file_.IsOpen()) return;
  file_.Append(text, "\n");
  // A busy program may go long without giving the host a turn: look at the clock now and then.
  if (++sinceClockLook_ >= kLinesPerClockLook) {
    sinceClockLook_ = 0;
    file_.FlushIfDue(MonotonicNow());
  }
}

}  // namespace korvalin::pc
