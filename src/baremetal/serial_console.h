// The bare-metal build's screen and keyboard on a serial port wired to the user's terminal: the
// same TerminalSession as the Linux host's draws the screen there and reads keys and pointer
// reports, so the user's terminal looks and feels the same on both machines. What is COM1's own
// is here: the port's queue, the rule for a terminal that stops reading, and the size query.
//
// Nothing here waits for the terminal. Output goes out as fast as the port takes it; the rest
// waits in a queue that holds one frame at most, and the next frame is drawn only once that one
// has gone. A terminal that takes nothing for kStallNs loses what waits for it and later gets
// the whole screen again. Time is the caller's: host time on the machine's own clock.
//
// The terminal's size comes from the terminal itself: the cursor is sent to the far corner and
// its position asked for (ESC [ 6 n, which every VT100-like terminal answers with
// ESC [ rows ; columns R), at start and every kSizeQueryIntervalNs after, since a serial line
// carries no word of a resize. Until an answer comes the terminal counts as 80x25. (xterm's
// "report the text area size", ESC [ 18 t, is not used: tmux 3.3 answers it with width and height
// swapped.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "terminal/console_sink.h"
#include "terminal/output_queue.h"
#include "terminal/screen_history.h"
#include "terminal/screen_renderer.h"
#include "terminal/screen_view.h"
#include "terminal/terminal_session.h"
#include "time/machine_time.h"

namespace korvalin::baremetal {

// A byte pipe to the user's terminal.
class ConsolePort {
 public:
  virtual bool CanWrite() = 0;  // Write would go out now, without waiting
  virtual void Write(uint8_t byte) = 0;
  virtual bool CanRead() = 0;   // a byte has come
  virtual uint8_t Read() = 0;

 protected:
  ~ConsolePort() = default;
};

// I/O ports as the processor reaches them with IN and OUT (or a test's model of them).
class PortIo {
 public:
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;

 protected:
  ~PortIo() = default;
};

// A 16550 UART as the console's port: 115200 bits/s, 8 data bits, no parity, one stop bit,
// FIFOs on, polled (its interrupts stay off, and OUT2 low).
class Uart16550ConsolePort final : public ConsolePort {
 public:
  static constexpr uint16_t kCom1Base = 0x3F8;

  // Registers, as offsets from the base.
  static constexpr uint16_t kData = 0;             // receive buffer in, transmit holding out
  static constexpr uint16_t kInterruptEnable = 1;
  static constexpr uint16_t kDivisorLow = 0;       // while the divisor latch is open
  static constexpr uint16_t kDivisorHigh = 1;
  static constexpr uint16_t kFifoControl = 2;      // out; interrupt identification in
  static constexpr uint16_t kInterruptId = 2;
  static constexpr uint16_t kLineControl = 3;
  static constexpr uint16_t kModemControl = 4;
  static constexpr uint16_t kLineStatus = 5;

  // Line control.
  static constexpr uint8_t kEightDataBits = 0x03;  // with no parity and one stop bit
  static constexpr uint8_t kDivisorLatchOpen = 0x80;
  // FIFO control.
  static constexpr uint8_t kFifoEnable = 0x01;
  static constexpr uint8_t kClearReceiveFifo = 0x02;
  static constexpr uint8_t kClearTransmitFifo = 0x04;
  static constexpr uint8_t kTriggerAt14 = 0xC0;
  // Interrupt identification: both bits set while the FIFOs are on.
  static constexpr uint8_t kFifosOn = 0xC0;
  // Modem control.
  static constexpr uint8_t kDataTerminalReady = 0x01;
  static constexpr uint8_t kRequestToSend = 0x02;
  static constexpr uint8_t kLoopback = 0x10;
  // Line status.
  static constexpr uint8_t kDataReady = 0x01;
  static constexpr uint8_t kTransmitHoldingEmpty = 0x20;  // with the FIFOs on: the FIFO is empty

  static constexpr uint32_t kInputClockHz = 1'843'200;
  static constexpr uint32_t kBitsPerSecond = 115'200;
  static constexpr uint16_t kDivisor = kInputClockHz / 16 / kBitsPerSecond;
  static constexpr int kFifoDepth = 16;
  // The byte sent to itself in loopback to see that a UART is there.
  static constexpr uint8_t kProbeByte = 0xAE;
  // Line status reads spent waiting for the probe byte (one bit time is under 9 us).
  static constexpr int kProbeReads = 10'000;

  explicit Uart16550ConsolePort(PortIo& io, uint16_t base = kCom1Base) : io_(io), base_(base) {}

  // Programs the UART and checks, by a byte sent to itself in loopback, that one answers at the
  // base. False when none does: the port is not to be used then.
  bool Init();

  bool CanWrite() override;
  void Write(uint8_t byte) override;
  bool CanRead() override;
  uint8_t Read() override;

 private:
  uint8_t In(uint16_t offset) { return io_.In(static_cast<uint16_t>(base_ + offset)); }
  void Out(uint16_t offset, uint8_t value) { io_.Out(static_cast<uint16_t>(base_ + offset), value); }
  void DrainReceiver();

  PortIo& io_;
  uint16_t base_;
  int depth_ = 1;       // bytes the transmitter takes at once when empty
  int writeRoom_ = 0;   // bytes it still takes since it was last seen empty
};

class SerialConsole {
 public:
  static constexpr uint64_t kFrameIntervalNs = host::TerminalSession::kFrameIntervalNs;
  static constexpr uint64_t kNoteNs = host::TerminalSession::kNoteNs;
  static constexpr uint64_t kStallNs = 1'000'000'000;            // port took nothing: output dropped
  static constexpr uint64_t kSizeQueryIntervalNs = 1'000'000'000;
  static constexpr uint64_t kSizeAnswerNs = 100'000'000;  // the first frame waits this long for the size
  static constexpr size_t kMostBytesReadPerPoll = 256;
  static constexpr size_t kMostBytesWrittenPerFlush = 4096;
  // Besides one frame, the queue takes small writes (a bell) only up to this.
  static constexpr size_t kOutputLimit = 64 * 1024;
  static constexpr int kAssumedRows = 25;
  static constexpr int kAssumedColumns = host::kScreenColumns;
  // Asks where the far corner is, without moving the cursor for good.
  static constexpr char kSizeQuery[] = "\x1b" "7\x1b[999;999H\x1b[6n\x1b" "8";

  // The screen shown is screen's; keys and, with mouse, pointer reports go to sink.
  SerialConsole(ConsolePort& port, const host::ScreenView& screen, host::ConsoleSink& sink, bool mouse);

  // The rows kept as they scrolled off: looked back over with Shift+PgUp and the wheel, and left
  // on the terminal's screen by Stop, as the Linux host does (null: none).
  void SetHistory(const host::ScreenHistory* history) {
    history_ = history;
    session_.SetHistory(history);
  }

  // Sets the terminal up as the Linux host does (alternate screen, Alt as an ESC prefix, no line
  // wrap, pointer reporting) and asks its size. The next frame draws every cell.
  void Start(pc::HostTime now);

  // Draws a frame when the screen changed since the last one, the queue is empty and a frame is
  // due, as the Linux host paces them: while changes stream in, one every kFrameIntervalNs; a
  // lone change after a quiet moment at once. Asks the size again when that is due. Sends what
  // the port takes. True when a frame was drawn.
  bool Frame(pc::HostTime now);

  // Reads what has come (at most kMostBytesReadPerPoll bytes), decodes it, resolves a lone ESC
  // whose time is up, and hands keys and pointer reports to the sink. Sends what the port takes.
  // True when something was handed over.
  bool Poll(pc::HostTime now);

  // The terminal's bell (dropped while the queue is beyond kOutputLimit).
  void Bell();

  // Gives the terminal back as the Linux host does on exit: whatever of a frame has not gone is
  // cut off, the terminal is restored, and the text of cells (when given; the program ended) is
  // left on the screen it goes back to, after the rows kept. Sends what the port takes now; call Flush until OutputPending is false (or
  // the caller's patience ends) to send the rest. Afterwards Frame does nothing and Poll only
  // sends what is left.
  void Stop(std::span<const uint8_t> cells = {});

  // Sends what the port takes now (at most kMostBytesWrittenPerFlush bytes). While running, a
  // port that has taken nothing for kStallNs loses the queue: the next frame draws every cell.
  void Flush(pc::HostTime now);

  bool Running() const { return started_ && !stopped_; }
  bool OutputPending() const { return !queue_.Empty(); }
  size_t QueuedBytes() const { return queue_.Size(); }
  int TerminalRows() const { return session_.TerminalRows(); }
  int TerminalColumns() const { return session_.TerminalColumns(); }
  // The renderer as it stands (which screen rows the terminal shows, the note).
  const host::ScreenRenderer& Renderer() const { return session_.Renderer(); }
  // Times the queue was dropped for a terminal that did not read.
  uint64_t Drops() const { return drops_; }

 private:
  // Watches the bytes from the terminal for its answer to the size query. Keys never send
  // ESC [ n ; m R with n above 1 (modified F3 is ESC [ 1 ; m R), so that is taken as the answer.
  class SizeReportReader {
   public:
    // True when byte ends a size report; Rows and Columns give it then.
    bool Take(uint8_t byte);
    int Rows() const { return rows_; }
    int Columns() const { return columns_; }

   private:
    static constexpr int kMaxSize = 9999;
    enum class Step : uint8_t { Idle, Escape, Bracket, Rows, Columns };
    Step step_ = Step::Idle;
    int rows_ = 0;
    int columns_ = 0;
    bool columnDigits_ = false;
  };

  // Writes what the port takes now, up to kMostBytesWrittenPerFlush bytes; returns how many.
  size_t Send();
  void DropOutput();
  void QuerySize(pc::HostTime now);

  ConsolePort& port_;
  bool mouse_;
  host::OutputQueue queue_;  // bytes for the terminal
  host::TerminalSession session_;
  const host::ScreenHistory* history_ = nullptr;
  SizeReportReader sizeReader_;
  bool started_ = false;
  bool stopped_ = false;
  pc::HostTime stalledSince_ = pc::kHostNever;  // the port has taken nothing since (never: it took all)
  uint64_t drops_ = 0;
  pc::HostTime start_;
  bool sizeKnown_ = false;
  pc::HostTime nextSizeQuery_;
};

}  // namespace korvalin::baremetal
