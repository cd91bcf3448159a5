#include "linux/terminal_host.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

#include "linux/run_command.h"
#include "linux/shown_text.h"

namespace korvalin::host {

TerminalHost::TerminalHost(UserTerminal& terminal, pc::Clock& clock, pc::SerialLine& line, bool mouse)
    : terminal_(terminal), clock_(clock), line_(line), mouse_(mouse) {}

void TerminalHost::Attach(pc::PcMachine& machine, const HostSetup& setup) {
  machine_ = &machine;
  setup_ = setup;
  session_.emplace(machine, *this, terminal_.Output(), mouse_);
  session_->SetCommandKey(setup.commandKey);
  session_->SetHostCommands(this);
  session_->SetHistory(setup.history);
  int rows = 25;
  int columns = kScreenColumns;
  terminal_.Size(rows, columns);
  session_->SetTerminalSize(rows, columns);
}

void TerminalHost::EnqueueKey(uint16_t key) { machine_->Keyboard().Enqueue(key); }

void TerminalHost::HostPointer(int column, int row, uint8_t buttons) {
  machine_->Mouse().HostPointer(column, row, buttons);
}

void TerminalHost::MaybeDraw(pc::HostTime now) {
  terminal_.Flush();
  if (session_->Frame(now)) Drawn();
}

void TerminalHost::DrawNow() {
  if (session_ && session_->FrameNow(clock_.Now())) Drawn();
}

void TerminalHost::Drawn() {
  terminal_.Flush();
  // A stream held off since its last batch is read again right before the frame after this one.
  if (lineBatchUntil_ != pc::kHostNever) lineBatchUntil_ = std::max(lineBatchUntil_, session_->NextStreamFrame());
}

void TerminalHost::Resized() {
  terminal_.DrainResize();
  int rows = 0;
  int columns = 0;
  if (terminal_.Size(rows, columns)) session_->SetTerminalSize(rows, columns);
  session_->RedrawAll();
}

bool TerminalHost::ReadTerminal(pc::HostTime now) {
  uint8_t buffer[4096];
  const ssize_t n = read(terminal_.InputDescriptor(), buffer, sizeof buffer);
  if (n > 0) return session_->Input(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), now);
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) EndAsHangup();  // the terminal went away
  return false;
}

void TerminalHost::ServiceHost(pc::HostTime until) {
  if (!session_) return;
  const pc::HostTime start = clock_.Now();
  const pc::HostTime deadline = WaitDeadline(start, until);
  pc::HostTime now = start;
  bool lineQuiet = false;  // the line's descriptor woke us with nothing new: left out for this call
  bool lineNews = false;

  for (;;) {
    timers_.RunDue(now);
    if (TypeFromFile(now)) break;
    // A line held off since its last batch is read as its time comes, before the frame is drawn.
    if (now >= lineBatchUntil_) {
      lineBatchUntil_ = pc::kHostNever;
      if (line_.WaitDescriptor() >= 0 && (lineNews = ServeLine(now))) break;
    }
    MaybeDraw(now);

    // The one wait: until the deadline, the session's next work (a frame, the end of a pending
    // ESC or of a note), the line's own next event or the end of its hold-off, or a host timer;
    // or until the terminal sends something, is resized or takes more output, or the line's
    // descriptor is ready. While a stream comes in, the line is read once a frame: its descriptor
    // is left out of the wait after each batch (see ServeLine), so the host wakes once a frame,
    // not once for every few bytes the far side writes.
    pc::HostTime wake = std::min({deadline, session_->NextRun(), lineBatchUntil_, timers_.Next()});
    const pc::MachineTime lineEvent = line_.NextEvent();
    if (lineEvent != pc::kMachineNever) wake = std::min(wake, machine_->Time().HostTimeOf(lineEvent));
    const bool lineHeldOff = lineBatchUntil_ != pc::kHostNever;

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
      timeout.tv_sec = static_cast<time_t>(ns / pc::kNsPerSecond);
      timeout.tv_nsec = static_cast<long>(ns % pc::kNsPerSecond);
      timeoutPtr = &timeout;
    }
    if (ppoll(fds, static_cast<nfds_t>(count), timeoutPtr, nullptr) < 0) {
      for (auto& fd : fds) fd.revents = 0;  // a signal came: look again
    }
    now = clock_.Now();

    bool arrived = false;
    if (fds[inputSlot].revents != 0) {
      if (!(fds[inputSlot].revents & POLLIN)) EndAsHangup();
      arrived = ReadTerminal(now);
    }
    arrived = session_->InputTimeouts(now) || arrived;
    if (given_) CarryOut(now);

    if (resizeSlot >= 0 && fds[resizeSlot].revents != 0) Resized();

    // The line is served when its descriptor is ready, when it has work of its own due (a retry,
    // queued bytes to write) and now and then besides (a device's modem inputs).
    const bool lineReady = lineSlot >= 0 && fds[lineSlot].revents != 0;
    if (lineReady || line_.WaitDescriptor() < 0 || lineEvent <= machine_->Time().ArrivalAt(now) ||
        now >= lastLineService_ + kLineHousekeepingNs) {
      lineNews = ServeLine(now);
      if (lineReady && !lineNews) lineQuiet = true;
    }

    if (arrived || lineNews || now >= deadline) break;
  }
  timers_.RunDue(now);
  // New bytes from the line go to the machine first; the frame that shows them follows.
  if (!lineNews) MaybeDraw(now);
}

pc::HostTime TerminalHost::WaitDeadline(pc::HostTime start, pc::HostTime until) const {
  // A sleep cannot end on time to the microsecond, and the machine does not count a wake that
  // comes late: it resumes at the time it asked for. So short waits are stretched, and a stream
  // of events a character apart costs at most one wake-up per millisecond. Input still ends the
  // wait as soon as it comes.
  //
  // Bytes the line already holds (a peer that writes faster than the line's rate, held by the
  // kernel behind them) land one character apart, each a short wait of the machine's; it needs
  // nothing from the host to take them, so the wait runs on for half the machine's lead. A peer
  // that outruns the line then costs a wake-up per half lead, not one per millisecond, and the
  // machine never falls behind the clock for it.
  // A real card is looked at while the machine waits, so its waits end when asked.
  if (until <= start || setup_.shortWaits) return until;
  pc::MachineTime since;
  const uint64_t shortest = line_.NextReceived(since) ? kHeldBytesWaitNs : kShortestWaitNs;
  return NsAfter(until, start) < shortest ? start + shortest : until;
}

void TerminalHost::WaitForClock(pc::HostTime until) {
  if (session_ && !terminal_.OutputPending()) {
    const pc::HostTime next = session_->NextRun();
    if (next > until && next <= until + pc::MachineClock::kLeadLimitNs) until = next;
  }
  ServiceHost(until);
}

bool TerminalHost::ServeLine(pc::HostTime now) {
  // Bytes read now were on the wire by the machine time this reading stands for (the machine may
  // be ahead of it, and takes them at once then).
  lastLineService_ = now;
  const bool news = line_.Service(machine_->Time().LevelAt(now));
  // A stream is read once a frame, just before the frame that shows it: the descriptor is left
  // out of the wait until the next frame is due (a frame moves that on as it is drawn), and for
  // at least the moment the machine takes to go through the batch.
  if (news) lineBatchUntil_ = std::max(session_->NextStreamFrame(), now + kLineBatchNs);
  return news;
}

void TerminalHost::Bell() {
  terminal_.Write("\a");
  terminal_.Flush();
}

void TerminalHost::Terminate(int exitCode) { End(exitCode, true); }

void TerminalHost::End(int exitCode, bool programEnded) {
  std::string text;
  if (machine_ != nullptr) {
    const std::span<const uint8_t> cells = machine_->ScreenCells();
    const int rows = machine_->ScreenRows();
    if (setup_.history != nullptr && setup_.historyOnExit) {
      text = HistoryText(*setup_.history, cells, rows, programEnded, "\n");
    } else if (programEnded) {
      text = ScreenText(cells, rows);  // the program's last words
    }
  }
  terminal_.Restore();
  terminal_.WriteToShell(text);
  std::exit(exitCode);
}

std::string TerminalHost::Unavailable(HostCommand command) const {
  if (command != HostCommand::RunCommand || line_.DataDescriptor() >= 0) return "";
  switch (line_.State()) {
    case pc::LineState::Loopback:
      return "not on the loopback plug";
    case pc::LineState::Nothing:
      return "nothing is wired to the card";
    case pc::LineState::Connected:
      return "not on a Telnet line";  // its socket carries Telnet, not the card's bytes
    default:
      return "the line is not there now";
  }
}

void TerminalHost::Give(HostCommand command, const std::string& argument) { given_ = Given{command, argument}; }

void TerminalHost::CarryOut(pc::HostTime now) {
  const Given given = *given_;
  given_.reset();
  switch (given.command) {
    case HostCommand::Quit:
      End(kQuitExitCode, false);
    case HostCommand::SendFile: {
      std::string error;
      if (!sender_.Start(given.argument, error)) session_->ShowMessage(error, now);
      break;
    }
    case HostCommand::RunCommand:
      RunOnLine(given.argument);
      break;
  }
}

void TerminalHost::StopWork() {
  sender_.Stop();
  session_->SetProgress("");
  session_->ShowMessage(sender_.Summary(), clock_.Now());
}

bool TerminalHost::TypeFromFile(pc::HostTime now) {
  if (!sender_.Active()) return false;
  pc::KeyboardBuffer& keys = machine_->Keyboard();
  if (keys.BiosCount() != 0 || keys.HostCount() != 0) return false;
  uint16_t key = 0;
  if (!sender_.Next(key)) {
    session_->SetProgress("");
    session_->ShowMessage(sender_.Summary(), now);
    return false;
  }
  keys.Enqueue(key);
  session_->SetProgress(sender_.Progress() + "; " + CommandKeyName(setup_.commandKey) + " stops");
  return true;
}

void TerminalHost::RunOnLine(const std::string& command) {
  const int descriptor = line_.DataDescriptor();
  if (descriptor < 0) {
    session_->ShowMessage("The line is not there now", clock_.Now());
    return;
  }
  // The command has the terminal as the shell had it, and Korvalin's screen comes back after.
  terminal_.Suspend();
  terminal_.WriteToShell("korvalin: running " + ShownText(command) + " with the line as its input and output\n");
  std::string error;
  const std::string ending = RunWithLine(command, descriptor, error);
  const std::string said = ending.empty() ? error : "the command ended: " + ending;
  terminal_.WriteToShell("korvalin: " + said + "\n");
  terminal_.Resume();
  session_->Restart();
  session_->ShowMessage("Korvalin: " + said, clock_.Now());
}

}  // namespace korvalin::host
