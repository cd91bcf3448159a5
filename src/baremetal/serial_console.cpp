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

SerialConsole::SerialConsole(ConsolePort& port, const host::ScreenView& screen, host::ConsoleSink& sink, bool mouse)
    : port_(port), mouse_(mouse), session_(screen, sink, queue_, mouse) {
  session_.SetTerminalSize(kAssumedRows, kAssumedColumns);
}

void SerialConsole::Start(pc::HostTime now) {
  started_ = true;
  stopped_ = false;
  start_ = now;
  queue_.Clear();
  stalledSince_ = pc::kHostNever;
  // CAN first: the machine may have been reset in the middle of a sequence it was sending.
  queue_.Append('\x18');
  queue_.Append(host::kTerminalSetUp);
  if (mouse_) queue_.Append(host::kMouseReportingOn);
  QuerySize(now);
  session_.Restart();
  Flush(now);
}

void SerialConsole::QuerySize(pc::HostTime now) {
  queue_.Append(kSizeQuery);
  nextSizeQuery_ = now + kSizeQueryIntervalNs;
}

bool SerialConsole::Frame(pc::HostTime now) {
  if (!Running()) return false;
  Flush(now);
  // The first frame waits a moment for the terminal's size, so as not to be drawn twice.
  if (!sizeKnown_ && now < start_ + kSizeAnswerNs) return false;
  const bool idle = queue_.Empty();
  const bool drawn = session_.Frame(now);
  // Asked between frames, so that the answer finds the terminal's own size, not one mid-frame.
  if (idle && now >= nextSizeQuery_) QuerySize(now);
  Flush(now);
  return drawn;
}

bool SerialConsole::Poll(pc::HostTime now) {
  Flush(now);
  if (!Running()) return false;
  bool delivered = false;
  for (size_t count = 0; count < kMostBytesReadPerPoll && port_.CanRead(); ++count) {
    const uint8_t byte = port_.Read();
    if (sizeReader_.Take(byte)) {
      session_.AnswerEnd(byte, now);
      sizeKnown_ = true;
      session_.SetTerminalSize(sizeReader_.Rows(), sizeReader_.Columns());
    } else {
      delivered = session_.Input(std::span<const uint8_t>(&byte, 1), now) || delivered;
    }
  }
  return session_.InputTimeouts(now) || delivered;
}

void SerialConsole::Bell() {
  if (Running() && QueuedBytes() < kOutputLimit) queue_.Append('\a');
}

void SerialConsole::Stop(std::span<const uint8_t> cells) {
  if (!Running()) return;
  stopped_ = true;
  // The rest of a frame is cut off; the restore's first byte (CAN) ends a sequence it left open.
  queue_.DropUnsent();
  queue_.Append(host::kTerminalRestore);
  const int rows = static_cast<int>(cells.size() / (host::kScreenColumns * 2));
  // The terminal is still raw on its far side: the text starts at the left edge (whatever was
  // written before the screen was taken over may have left the cursor anywhere on its line), and
  // each line ends with a carriage return too.
  queue_.Append('\r');
  if (history_ != nullptr) {
    queue_.Append(host::HistoryText(*history_, cells, rows, true, "\r\n"));
  } else {
    for (char c : host::ScreenText(cells, rows)) {
      if (c == '\n') queue_.Append('\r');
      queue_.Append(c);
    }
  }
  Send();
}

size_t SerialConsole::Send() {
  const std::string_view bytes = queue_.Front();
  size_t count = 0;
  while (count < bytes.size() && count < kMostBytesWrittenPerFlush && port_.CanWrite()) {
    port_.Write(static_cast<uint8_t>(bytes[count]));
    ++count;
  }
  queue_.Consume(count);
  return count;
}

void SerialConsole::Flush(pc::HostTime now) {
  const size_t count = Send();
  if (queue_.Empty() || count > 0) {
    stalledSince_ = pc::kHostNever;
  } else if (stalledSince_ == pc::kHostNever) {
    stalledSince_ = now;
  } else if (Running() && NsAfter(now, stalledSince_) >= kStallNs) {
    DropOutput();
  }
}

void SerialConsole::DropOutput() {
  // What the terminal has not read by now is stale; the session counted it as shown, so it starts
  // again from nothing and the next frame draws every cell. That frame begins with CAN: the cut
  // may have left a sequence open.
  queue_.DropUnsent();
  queue_.Append('\x18');
  stalledSince_ = pc::kHostNever;
  ++drops_;
  session_.Restart();
}

}  // namespace korvalin::baremetal
