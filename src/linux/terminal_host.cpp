#include "linux/terminal_host.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

namespace korvalin::host {

namespace {

bool SameCursor(const pc::CursorState& a, const pc::CursorState& b) {
  return a.column == b.column && a.row == b.row;
}

}  // namespace

TerminalHost::TerminalHost(UserTerminal& terminal, pc::Clock& clock, pc::SerialLine& line, bool mouse)
    : terminal_(terminal), clock_(clock), line_(line), mouse_(mouse) {
  int rows = 25;
  int columns = kScreenColumns;
  terminal_.Size(rows, columns);
  renderer_.SetTerminalSize(rows, columns);
}

void TerminalHost::Attach(pc::PcMachine& machine) {
  machine_ = &machine;
  CheckFit(clock_.Now());
}

void TerminalHost::CheckFit(pc::HostTime now) {
  const int rows = machine_->Config().rows;
  const std::string hidden = renderer_.HiddenText(rows);
  if (hidden.empty()) {
    if (!renderer_.Note().empty()) noteChanged_ = true;
    renderer_.SetNote("");
    noteUntil_ = pc::kHostNever;
    notedHidden_.clear();
    return;
  }
  if (!sizeAsked_) {
    // xterm's window operation "resize to rows and columns"; terminals that do not allow it
    // ignore it, and a terminal that grows reports its new size like any resize.
    sizeAsked_ = true;
    terminal_.Write("\x1b[8;" + std::to_string(std::max(rows, renderer_.TerminalRows())) + ";" +
                    std::to_string(std::max(kScreenColumns, renderer_.TerminalColumns())) + "t");
  }
  if (hidden == notedHidden_) return;
  notedHidden_ = hidden;
  renderer_.SetNote(hidden);
  noteUntil_ = now + kNoteNs;
  noteChanged_ = true;
}

bool TerminalHost::ScreenChanged() const {
  if (machine_ == nullptr) return false;
  return redrawAll_ || !everDrawn_ || noteChanged_ || machine_->Video().Generation() != drawnGeneration_ ||
         !SameCursor(machine_->Cursor(), drawnCursor_);
}

void TerminalHost::Draw(pc::HostTime now) {
  const int rows = machine_->Config().rows;
  const pc::CursorState cursor = machine_->Cursor();
  frame_.clear();
  renderer_.Frame(std::span<const uint8_t>(machine_->Video().Data(),
                                           static_cast<size_t>(rows) * pc::VideoMemory::kBytesPerRow),
                  rows, CursorView{cursor.column, cursor.row, true}, frame_);
  terminal_.Write(frame_);
  terminal_.Flush();
  frameBefore_ = lastFrame_;
  lastFrame_ = now;
  if (lineBatchUntil_ != pc::kHostNever) lineBatchUntil_ = std::max(lineBatchUntil_, lastFrame_ + kFrameIntervalNs);
  drawnGeneration_ = machine_->Video().Generation();
  drawnCursor_ = cursor;
  redrawAll_ = false;
  noteChanged_ = false;
  everDrawn_ = true;
}

pc::HostTime TerminalHost::NextFrame() const {
  // At most two frames in any two frame intervals: a stream gets one frame an interval, while a
  // lone change after a quiet moment (the echo of a typed key) is drawn at once even just after
  // a frame.
  return std::min(lastFrame_ + kFrameIntervalNs, frameBefore_ + 2 * kFrameIntervalNs);
}

void TerminalHost::MaybeDraw(pc::HostTime now) {
  terminal_.Flush();
  const bool due = redrawAll_ || !everDrawn_ || now >= NextFrame();
  if (due && ScreenChanged() && !terminal_.OutputPending()) Draw(now);
}

void TerminalHost::DrawNow() {
  if (ScreenChanged()) Draw(clock_.Now());
}

void TerminalHost::Resized() {
  terminal_.DrainResize();
  int rows = 0;
  int columns = 0;
  if (terminal_.Size(rows, columns)) renderer_.SetTerminalSize(rows, columns);
  renderer_.Invalidate();
  redrawAll_ = true;
  if (machine_ != nullptr) CheckFit(clock_.Now());
}

void TerminalHost::ReadTerminal(pc::HostTime now) {
  uint8_t buffer[4096];
  ssize_t n = read(terminal_.InputDescriptor(), buffer, sizeof buffer);
  if (n > 0) {
    decoder_.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), now.ns, events_);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    EndAsHangup();  // the terminal went away, with or without a hang-up signal
  }
}

void TerminalHost::Deliver() {
  for (const InputEvent& event : events_) {
    if (event.kind == InputEvent::Key) {
      machine_->Keyboard().Enqueue(event.key);
    } else if (mouse_) {
      // In a terminal smaller than the screen its rows show other screen rows.
      machine_->Mouse().HostPointer(event.pointer.column, renderer_.ScreenRowAt(event.pointer.row),
                                    event.pointer.buttons);
    }
  }
  events_.clear();
}

void TerminalHost::ServiceHost(pc::HostTime until) {
  if (machine_ == nullptr) return;
  const pc::HostTime start = clock_.Now();
  // A sleep cannot end on time to the microsecond, and the machine does not count a wake that
  // comes late: it resumes at the time it asked for. So short waits are stretched, and a stream
  // of events a character apart costs at most one wake-up per millisecond. Input still ends the
  // wait as soon as it comes.
  pc::HostTime deadline = until;
  if (deadline > start && NsAfter(deadline, start) < kShortestWaitNs) deadline = start + kShortestWaitNs;
  pc::HostTime now = start;
  bool lineQuiet = false;  // the line's descriptor woke us with nothing new: left out for this call
  bool lineNews = false;

  for (;;) {
    // A line held off since its last batch is read as its time comes, before the frame is drawn.
    if (now >= lineBatchUntil_) {
      lineBatchUntil_ = pc::kHostNever;
      if (line_.WaitDescriptor() >= 0 && (lineNews = ServeLine(now))) break;
    }
    if (now >= noteUntil_) {  // the note's time is up
      renderer_.SetNote("");
      noteUntil_ = pc::kHostNever;
      noteChanged_ = true;
    }
    MaybeDraw(now);

    // Wake for the deadline, the next frame, the end of a pending ESC and of a note, and the line's
    // own work. While a stream comes in, the line is read once a frame: its descriptor is left out
    // of the wait after each batch (see ServeLine), so the host wakes once a frame, not once for
    // every few bytes the far side writes.
    pc::HostTime wake = std::min(deadline, noteUntil_);
    if (ScreenChanged() && !terminal_.OutputPending()) wake = std::min(wake, NextFrame());
    wake = std::min(wake, pc::HostTime{decoder_.DeadlineNs()});  // kNoDeadline is the far future
    const pc::MachineTime lineEvent = line_.NextEvent();
    if (lineEvent != pc::kMachineNever) wake = std::min(wake, machine_->Time().HostTimeOf(lineEvent));
    const bool lineHeldOff = lineBatchUntil_ != pc::kHostNever;
    wake = std::min(wake, lineBatchUntil_);

    struct pollfd fds[4];
    int count = 0;
    const int inputSlot = count;
    fds[count++] = {terminal_.InputDescriptor(), POLLIN, 0};
    int resizeSlot = -1, lineSlot = -1;
    if (terminal_.ResizeDescriptor() >= 0) {
      resizeSlot = count;
      fds[count++] = {terminal_.ResizeDescriptor(), POLLIN, 0};
    }
    if (line_.WaitDescriptor() >= 0 && !lineQuiet && !lineHeldOff) {
      lineSlot = count;
      fds[count++] = {line_.WaitDescriptor(), POLLIN, 0};
    }
    if (terminal_.OutputPending()) fds[count++] = {terminal_.OutputDescriptor(), POLLOUT, 0};

    struct timespec timeout;
    struct timespec* timeoutPtr = nullptr;
    if (wake != pc::kHostNever) {
      const uint64_t ns = NsAfter(wake, now);
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeoutPtr = &timeout;
    }
    int ready = ppoll(fds, static_cast<nfds_t>(count), timeoutPtr, nullptr);
    if (ready < 0) {
      for (auto& fd : fds) fd.revents = 0;  // a signal came: look again
    }
    now = clock_.Now();

    if (fds[inputSlot].revents != 0) {
      if (fds[inputSlot].revents & POLLIN) {
        ReadTerminal(now);
      } else {
        EndAsHangup();
      }
    }
    decoder_.Tick(now.ns, events_);
    bool arrived = !events_.empty();
    Deliver();

    if (resizeSlot >= 0 && fds[resizeSlot].revents != 0) Resized();

    // The line is served when its descriptor is ready, when it has work of its own due (a retry,
    // queued bytes to write) and now and then besides (a device's modem inputs).
    const bool lineReady = lineSlot >= 0 && fds[lineSlot].revents != 0;
    if (lineReady || line_.WaitDescriptor() < 0 || lineEvent <= machine_->Time().ArrivalAt(now) ||
        now >= lastLineService_ + kLineHousekeepingNs) {
      lineNews = ServeLine(now);
      if (lineReady && !lineNews) lineQuiet = true;
    }
    arrived = arrived || lineNews;

    if (arrived || now >= deadline) break;
  }
  // New bytes from the line go to the machine first; the frame that shows them follows.
  if (!lineNews) MaybeDraw(now);
}

void TerminalHost::WaitForClock(pc::HostTime until) {
  if (machine_ != nullptr && ScreenChanged() && !terminal_.OutputPending()) {
    const pc::HostTime frame = NextFrame();
    if (frame > until && frame <= until + pc::MachineClock::kLeadLimitNs) until = frame;
  }
  ServiceHost(until);
}

bool TerminalHost::ServeLine(pc::HostTime now) {
  // Bytes read now were on the wire by the machine time this reading stands for (the machine may
  // be ahead of it, and takes them at once then).
  lastLineService_ = now;
  const bool news = line_.Service(machine_->Time().LevelAt(now));
  // A stream is read once a frame, just before the frame that shows it: the descriptor is left
  // out of the wait until the next frame is due (Draw moves that on as it draws), and for at least
  // the moment the machine takes to go through the batch.
  if (news) lineBatchUntil_ = std::max(lastFrame_ + kFrameIntervalNs, now + kLineBatchNs);
  return news;
}

void TerminalHost::Bell() {
  terminal_.Write("\a");
  terminal_.Flush();
}

void TerminalHost::Terminate(int exitCode) {
  std::string text;
  if (machine_ != nullptr) {
    const int rows = machine_->Config().rows;
    text = ScreenText(std::span<const uint8_t>(machine_->Video().Data(),
                                               static_cast<size_t>(rows) * pc::VideoMemory::kBytesPerRow),
                      rows);
  }
  terminal_.Restore();
  terminal_.WriteToShell(text);
  std::exit(exitCode);
}

}  // namespace korvalin::host
