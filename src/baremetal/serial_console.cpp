#include "baremetal/serial_console.h"

#include <algorithm>
#include <string_view>

#include "terminal/terminal_sequences.h"

namespace korvalin::baremetal {

bool Uart16550ConsolePort::Init() {
  Out(kInterruptEnable, 0);
  Out(kLineControl, kDivisorLatchOpen);
  Out(kDivisorLow, static_cast<uint8_t>(kDivisor & 0xFF));
  Out(kDivisorHigh, static_cast<uint8_t>(kDivisor >> 8));
  Out(kLineControl, kEightDataBits);
  Out(kFifoControl, kFifoEnable | kClearReceiveFifo | kClearTransmitFifo | kTriggerAt14);

  // The probe goes round inside the UART and never reaches the wire.
  Out(kModemControl, kDataTerminalReady | kRequestToSend | kLoopback);
  DrainReceiver();
  Out(kData, kProbeByte);
  bool answered = false;
  for (int i = 0; i < kProbeReads && !answered; ++i) answered = (In(kLineStatus) & kDataReady) != 0;
  answered = answered && In(kData) == kProbeByte;
  Out(kModemControl, kDataTerminalReady | kRequestToSend);
  DrainReceiver();

  depth_ = (In(kInterruptId) & kFifosOn) == kFifosOn ? kFifoDepth : 1;
  writeRoom_ = 0;
  return answered;
}

void Uart16550ConsolePort::DrainReceiver() {
  // Bounded: where no UART answers, every port reads 0xFF, "data ready" included.
  for (int i = 0; i < kFifoDepth && (In(kLineStatus) & kDataReady) != 0; ++i) In(kData);
}

bool Uart16550ConsolePort::CanWrite() {
  // The holding-empty bit says the whole FIFO is empty: that many bytes go in before it is
  // worth looking again.
  if (writeRoom_ == 0 && (In(kLineStatus) & kTransmitHoldingEmpty) != 0) writeRoom_ = depth_;
  return writeRoom_ > 0;
}

void Uart16550ConsolePort::Write(uint8_t byte) {
  Out(kData, byte);
  if (writeRoom_ > 0) --writeRoom_;
}

bool Uart16550ConsolePort::CanRead() { return (In(kLineStatus) & kDataReady) != 0; }

uint8_t Uart16550ConsolePort::Read() { return In(kData); }

bool SerialConsole::SizeReportReader::Take(uint8_t byte) {
  if (byte == 0x1B) {
    step_ = Step::Escape;
    return false;
  }
  const bool digit = byte >= '0' && byte <= '9';
  switch (step_) {
    case Step::Idle:
      return false;
    case Step::Escape:
      step_ = byte == '[' ? Step::Bracket : Step::Idle;
      rows_ = 0;
      return false;
    case Step::Bracket:
    case Step::Rows:
      if (digit) {
        rows_ = std::min(rows_ * 10 + (byte - '0'), kMaxSize + 1);
        step_ = Step::Rows;
      } else if (byte == ';' && step_ == Step::Rows) {
        step_ = Step::Columns;
        columns_ = 0;
        columnDigits_ = false;
      } else {
        step_ = Step::Idle;
      }
      return false;
    case Step::Columns:
      if (digit) {
        columns_ = std::min(columns_ * 10 + (byte - '0'), kMaxSize + 1);
        columnDigits_ = true;
        return false;
      }
      step_ = Step::Idle;
      return byte == 'R' && columnDigits_ && rows_ >= 2 && rows_ <= kMaxSize && columns_ >= 1 &&
             columns_ <= kMaxSize;
  }
  return false;
}

SerialConsole::SerialConsole(ConsolePort& port, ConsoleSink& sink, bool mouse)
    : port_(port), sink_(sink), mouse_(mouse) {
  ResetRenderer();
}

void SerialConsole::ResetRenderer() {
  const std::string note = renderer_.Note();
  renderer_ = host::ScreenRenderer();
  renderer_.SetTerminalSize(terminalRows_, terminalColumns_);
  renderer_.SetNote(note);
}

void SerialConsole::Start(uint64_t nowNs) {
  started_ = true;
  stopped_ = false;
  startNs_ = nowNs;
  pending_.clear();
  sent_ = 0;
  stalled_ = false;
  // CAN first: the machine may have been reset in the middle of a sequence it was sending.
  pending_ += '\x18';
  pending_ += host::kTerminalSetUp;
  if (mouse_) pending_ += host::kMouseReportingOn;
  QuerySize(nowNs);
  ResetRenderer();
  redrawAll_ = true;
  everDrawn_ = false;
  fitUnchecked_ = true;
  Flush(nowNs);
}

void SerialConsole::QuerySize(uint64_t nowNs) {
  pending_ += kSizeQuery;
  nextSizeQueryNs_ = nowNs + kSizeQueryIntervalNs;
}

void SerialConsole::SetTerminalSize(int rows, int columns) {
  sizeKnown_ = true;
  if (rows == terminalRows_ && columns == terminalColumns_) return;
  terminalRows_ = rows;
  terminalColumns_ = columns;
  renderer_.SetTerminalSize(rows, columns);
  redrawAll_ = true;
  fitUnchecked_ = true;
}

void SerialConsole::CheckFit(uint64_t nowNs) {
  fitUnchecked_ = false;
  const std::string hidden = renderer_.HiddenText(screenRows_);
  if (hidden.empty()) {
    if (!renderer_.Note().empty()) noteChanged_ = true;
    renderer_.SetNote("");
    noteUntilNs_ = 0;
    notedHidden_.clear();
    return;
  }
  if (!sizeAsked_) {
    // xterm's window operation "resize to rows and columns"; terminals that do not allow it
    // ignore it, and the next size query finds what the terminal did.
    sizeAsked_ = true;
    pending_ += "\x1b[8;" + std::to_string(std::max(screenRows_, terminalRows_)) + ";" +
                std::to_string(std::max(host::kScreenColumns, terminalColumns_)) + "t";
  }
  if (hidden == notedHidden_) return;
  notedHidden_ = hidden;
  renderer_.SetNote(hidden);
  noteUntilNs_ = std::max<uint64_t>(nowNs + kNoteNs, 1);
  noteChanged_ = true;
}

bool SerialConsole::ScreenChanged(std::span<const uint8_t> cells, host::CursorView cursor) const {
  return redrawAll_ || !everDrawn_ || noteChanged_ || cursor.column != drawnCursor_.column ||
         cursor.row != drawnCursor_.row || cursor.visible != drawnCursor_.visible ||
         !std::equal(cells.begin(), cells.end(), drawnCells_.begin(), drawnCells_.end());
}

uint64_t SerialConsole::NextFrameNs() const {
  // At most two frames in any two frame intervals, as the Linux host draws: a stream gets one
  // frame an interval, while a lone change after a quiet moment (the echo of a typed key) is
  // drawn at once even just after a frame.
  return std::min(lastFrameNs_ + kFrameIntervalNs, frameBeforeNs_ + 2 * kFrameIntervalNs);
}

bool SerialConsole::Frame(std::span<const uint8_t> cells, host::CursorView cursor, uint64_t nowNs) {
  if (!Running()) return false;
  Flush(nowNs);
  const int rows = static_cast<int>(cells.size() / kBytesPerRow);
  cells = cells.first(static_cast<size_t>(rows) * kBytesPerRow);
  if (rows != screenRows_) {
    screenRows_ = rows;
    fitUnchecked_ = true;
  }
  // The first frame waits a moment for the terminal's size, so as not to be drawn twice.
  const bool sizeSettled = sizeKnown_ || nowNs >= startNs_ + kSizeAnswerNs;
  if (!sizeSettled) return false;
  if (fitUnchecked_) CheckFit(nowNs);
  if (noteUntilNs_ != 0 && nowNs >= noteUntilNs_) {  // the note's time is up
    renderer_.SetNote("");
    noteUntilNs_ = 0;
    noteChanged_ = true;
  }
  if (OutputPending()) return false;  // one frame at a time: the change waits for the next
  if (nowNs >= nextSizeQueryNs_) QuerySize(nowNs);

  const bool due = redrawAll_ || !everDrawn_ || nowNs >= NextFrameNs();
  if (due && ScreenChanged(cells, cursor)) {
    // The queue holds nothing of an earlier frame here, so it never holds more than one.
    if (cancelFirst_) pending_ += '\x18';
    cancelFirst_ = false;
    renderer_.Frame(cells, rows, cursor, pending_);
    drawnCells_.assign(cells.begin(), cells.end());
    drawnCursor_ = cursor;
    frameBeforeNs_ = lastFrameNs_;
    lastFrameNs_ = nowNs;
    redrawAll_ = false;
    noteChanged_ = false;
    everDrawn_ = true;
    Flush(nowNs);
    return true;
  }
  Flush(nowNs);
  return false;
}

bool SerialConsole::Poll(uint64_t nowNs) {
  Flush(nowNs);
  if (!Running()) return false;
  for (size_t count = 0; count < kMostBytesReadPerPoll && port_.CanRead(); ++count) Take(port_.Read(), nowNs);
  decoder_.Tick(nowNs, events_);
  const bool delivered = !events_.empty();
  Deliver();
  return delivered;
}

void SerialConsole::Take(uint8_t byte, uint64_t nowNs) {
  const size_t before = events_.size();
  decoder_.Feed(std::span<const uint8_t>(&byte, 1), nowNs, events_);
  if (sizeReader_.Take(byte)) {
    // What the decoder made of the answer's last byte (a modified F3) is no key.
    events_.resize(before);
    SetTerminalSize(sizeReader_.Rows(), sizeReader_.Columns());
  }
}

void SerialConsole::Deliver() {
  for (const host::InputEvent& event : events_) {
    if (event.kind == host::InputEvent::Key) {
      sink_.EnqueueKey(event.key);
    } else if (mouse_) {
      // In a terminal smaller than the screen its rows show other screen rows.
      sink_.HostPointer(event.pointer.column, renderer_.ScreenRowAt(event.pointer.row), event.pointer.buttons);
    }
  }
  events_.clear();
}

void SerialConsole::Bell() {
  if (Running() && QueuedBytes() < kOutputLimit) pending_ += '\a';
}

void SerialConsole::Stop(std::span<const uint8_t> cells) {
  if (!Running()) return;
  stopped_ = true;
  // The rest of a frame is cut off; the restore's first byte (CAN) ends a sequence it left open.
  CutQueue();
  pending_ += host::kTerminalRestore;
  const int rows = static_cast<int>(cells.size() / kBytesPerRow);
  // The terminal is still raw on its far side: the text starts at the left edge (whatever was
  // written before the screen was taken over may have left the cursor anywhere on its line), and
  // each line ends with a carriage return too.
  pending_ += '\r';
  for (char c : host::ScreenText(cells, rows)) {
    if (c == '\n') pending_ += '\r';
    pending_ += c;
  }
  Send();
}

size_t SerialConsole::Send() {
  size_t count = 0;
  while (sent_ < pending_.size() && count < kMostBytesWrittenPerFlush && port_.CanWrite()) {
    port_.Write(static_cast<uint8_t>(pending_[sent_++]));
    ++count;
  }
  if (sent_ == pending_.size()) {
    pending_.clear();
    sent_ = 0;
  }
  return count;
}

void SerialConsole::Flush(uint64_t nowNs) {
  const size_t count = Send();
  if (!OutputPending() || count > 0) {
    stalled_ = false;
  } else if (!stalled_) {
    stalled_ = true;
    stalledSinceNs_ = nowNs;
  } else if (Running() && nowNs - stalledSinceNs_ >= kStallNs) {
    DropOutput();
  }
}

void SerialConsole::CutQueue() {
  // A character cut in two would spoil the next one a terminal decodes, whatever comes between
  // (CAN and escape sequences do not end it): the rest of it stays. Only glyphs have bytes above
  // 0x7F, and those after the first are 0x80..0xBF, so the next byte to go tells: a frame never
  // begins with one, and the rest kept from an earlier cut is still recognised as such.
  size_t end = sent_;
  while (end < pending_.size() && (static_cast<uint8_t>(pending_[end]) & 0xC0) == 0x80) ++end;
  pending_.erase(end);
  pending_.erase(0, sent_);
  sent_ = 0;
}

void SerialConsole::DropOutput() {
  // What the terminal has not read by now is stale; the renderer counted it as shown, so it
  // starts again from nothing and the next frame draws every cell.
  CutQueue();
  stalled_ = false;
  ++drops_;
  cancelFirst_ = true;
  redrawAll_ = true;
  ResetRenderer();
}

}  // namespace korvalin::baremetal
