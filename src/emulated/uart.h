// The add-in card's 16550A-family UART: registers, divisor and frame timing, interrupt output.
//
// The model is driven by time: every register access and AdvanceTo first plays the transmitter and
// the receiver forward to the given machine time, in time order, then applies the access. The
// connector side is a SerialLine; the UART calls it only through Transmit, NextReceived, Deliver,
// SetFormat, SetModemOutputs, Inputs and TransmitBusy. What it hands the line is decoded here: no
// register bit goes past this file.
//
// Received bytes come in as a line pushes them (LineReceiver), at the times the UART asks for them:
// when the oldest waiting byte can land (see ReceivePacer), the UART has the line deliver, and the
// gate lets in what can land then.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>

#include "emulated/receive_pacer.h"
#include "lines/line_format.h"
#include "lines/serial_line.h"

namespace korvalin::pc {

class Uart final : public LineReceiver {
 public:
  // Called with the card's interrupt output each time it changes: INTR gated by OUT2.
  using IrqOutput = std::function<void(bool level)>;

  // Register offsets from the base (DLAB selects the divisor latch at 0 and 1).
  static constexpr uint8_t kRbrThr = 0x0;
  static constexpr uint8_t kDll = 0x0;
  static constexpr uint8_t kIer = 0x1;
  static constexpr uint8_t kDlm = 0x1;
  static constexpr uint8_t kIirFcr = 0x2;
  static constexpr uint8_t kLcr = 0x3;
  static constexpr uint8_t kMcr = 0x4;
  static constexpr uint8_t kLsr = 0x5;
  static constexpr uint8_t kMsr = 0x6;
  static constexpr uint8_t kScr = 0x7;

  // IER bits.
  static constexpr uint8_t kIerData = 0x01;
  static constexpr uint8_t kIerThre = 0x02;
  static constexpr uint8_t kIerLineStatus = 0x04;
  static constexpr uint8_t kIerModemStatus = 0x08;

  // IIR values (bits 3..0) and the FIFO-enabled marker (bits 7..6).
  static constexpr uint8_t kIirNone = 0x01;
  static constexpr uint8_t kIirLineStatus = 0x06;
  static constexpr uint8_t kIirData = 0x04;
  static constexpr uint8_t kIirTimeout = 0x0C;
  static constexpr uint8_t kIirThre = 0x02;
  static constexpr uint8_t kIirModemStatus = 0x00;
  static constexpr uint8_t kIirFifoOn = 0xC0;

  // FCR bits.
  static constexpr uint8_t kFcrEnable = 0x01;
  static constexpr uint8_t kFcrResetRx = 0x02;
  static constexpr uint8_t kFcrResetTx = 0x04;
  static constexpr uint8_t kFcrTriggerMask = 0xC0;

  // LCR bits.
  static constexpr uint8_t kLcrWordLengthMask = 0x03;
  static constexpr uint8_t kLcrTwoStop = 0x04;
  static constexpr uint8_t kLcrParity = 0x08;
  static constexpr uint8_t kLcrEvenParity = 0x10;
  static constexpr uint8_t kLcrStickParity = 0x20;
  static constexpr uint8_t kLcrBreak = 0x40;
  static constexpr uint8_t kLcrDlab = 0x80;

  // MCR bits.
  static constexpr uint8_t kMcrDtr = 0x01;
  static constexpr uint8_t kMcrRts = 0x02;
  static constexpr uint8_t kMcrOut1 = 0x04;
  static constexpr uint8_t kMcrOut2 = 0x08;
  static constexpr uint8_t kMcrLoop = 0x10;
  static constexpr uint8_t kMcrMask = 0x1F;

  // LSR bits.
  static constexpr uint8_t kLsrDr = 0x01;
  static constexpr uint8_t kLsrOe = 0x02;
  static constexpr uint8_t kLsrPe = 0x04;
  static constexpr uint8_t kLsrFe = 0x08;
  static constexpr uint8_t kLsrBi = 0x10;
  static constexpr uint8_t kLsrThre = 0x20;
  static constexpr uint8_t kLsrTemt = 0x40;
  static constexpr uint8_t kLsrFifoError = 0x80;
  static constexpr uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;

  // MSR bits.
  static constexpr uint8_t kMsrDeltaCts = 0x01;
  static constexpr uint8_t kMsrDeltaDsr = 0x02;
  static constexpr uint8_t kMsrTrailingRi = 0x04;
  static constexpr uint8_t kMsrDeltaDcd = 0x08;
  static constexpr uint8_t kMsrCts = 0x10;
  static constexpr uint8_t kMsrDsr = 0x20;
  static constexpr uint8_t kMsrRi = 0x40;
  static constexpr uint8_t kMsrDcd = 0x80;
  static constexpr uint8_t kMsrInputs = 0xF0;

  static constexpr uint16_t kResetDivisor = 12;
  static constexpr size_t kFifoSize = 16;

  // Duration of one bit and of one whole character for a divisor (0 counts as 65536) and an LCR.
  // A frame of 1.5 stop bits is counted as one of 2.
  static uint64_t BitNs(uint16_t divisor);
  static unsigned FrameBits(uint8_t lcr);
  static uint64_t CharacterNs(uint16_t divisor, uint8_t lcr);
  // The line format a divisor and an LCR stand for (DLAB plays no part).
  static LineFormat DecodeLineFormat(uint16_t divisor, uint8_t lcr);

  explicit Uart(SerialLine& line);

  // Register access at offset 0..7 from the base; each first brings the UART up to now.
  uint8_t Read(uint8_t offset, MachineTime now);
  void Write(uint8_t offset, uint8_t value, MachineTime now);

  // Let the transmitter and the receiver progress to now. Before its next event, with nothing
  // changed since it was worked out, time alone changes nothing: a program polling LSR costs no
  // more than the read.
  void AdvanceTo(MachineTime now) {
    const MachineTime target = std::max(now, now_);
    if (quietKnown_ && target < quietUntil_) {
      now_ = target;
      return;
    }
    PlayEventsTo(target);
  }
  // When the UART next changes by itself (kMachineNever: nothing pending).
  MachineTime NextEvent() const { return quietKnown_ ? quietUntil_ : ComputeNextEvent(); }
  // An owner that calls LineMayHaveChanged whenever the line may have new bytes or modem inputs
  // (the host served it) spares register accesses a look at the line until then.
  void SetLineChangesNotified(bool notified) { lineChangesNotified_ = notified; }
  void LineMayHaveChanged();

  // The gate: a byte stamped `since` can go in now when the receiver has room, the external line is
  // connected (no loop) and the byte's landing time has come. Receive lands the byte at the UART's
  // time, as the line delivers it while the UART plays its events; the interrupt output follows
  // at the end of that step.
  bool CanReceive(MachineTime since) const override;
  void Receive(uint8_t byte, MachineTime since, LineConditions conditions) override;

  // Whether a program has set the card up to receive, as its register accesses show: the line
  // format written (LCR with DLAB clear), and the data interrupt enabled (before or after that) or
  // the line status read since (polling begun). Reads of the receiver buffer alone (a program
  // emptying it while it sets the card up) do not count. Once set up, always set up.
  bool SetUpToReceive() const { return setUp_; }

  // Counts what a program at the card reacts to or is busy with: a byte landing in an empty
  // receiver, a byte read from the receiver, a byte written to send.
  uint64_t Generation() const { return generation_; }

  bool InterruptOutput() const { return irqLevel_; }
  void SetIrqOutput(IrqOutput output);

  // Inspection, for tests and the trace; no side effects.
  uint8_t Ier() const { return ier_; }
  uint8_t Lcr() const { return lcr_; }
  uint8_t Mcr() const { return mcr_; }
  uint16_t Divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
  bool DataReady() const { return !rx_.empty(); }
  bool FifoEnabled() const { return fifoEnabled_; }
  // IIR as a read would return it now, without clearing anything.
  uint8_t PeekIir() const;
  // Bytes waiting in the receiver (0/1 without FIFO, up to 16 with).
  size_t ReceiverCount() const { return rx_.size(); }

 private:
  // A character in the receiver and the errors that show in LSR once it is at the top (PE/FE/BI).
  struct Received {
    uint8_t byte = 0;
    uint8_t errors = 0;
  };

  // What the shift register is sending.
  struct Shifting {
    uint8_t byte = 0;
    MachineTime end;  // end of the stop bit
    bool looped = false;  // goes to our own receiver, not the connector
  };

  uint64_t CharNs() const { return format_.characterNs; }
  size_t ReceiverCapacity() const { return fifoEnabled_ ? kFifoSize : 1; }
  bool ReceiverHasRoom() const { return rx_.size() < ReceiverCapacity(); }
  bool Thre() const { return holding_.empty() && !moving_; }
  bool Temt() const { return Thre() && !shifterBusy_; }
  bool Loop() const { return (mcr_ & kMcrLoop) != 0; }

  // Plays the events due by target (not before now_) in time order.
  void PlayEventsTo(MachineTime target);
  // Times of the pending events, kMachineNever where none.
  MachineTime ReceptionDue() const;
  // When a byte stamped `since` can land: on the pacer's schedule, and after room appeared.
  MachineTime LandingOf(MachineTime since) const;
  MachineTime TimeoutDue() const;
  MachineTime ComputeNextEvent() const;
  // Works out the next event again after a change.
  void NoteQuietTime();

  // Event handlers, each at time t.
  void StartShifting(uint8_t byte, MachineTime t);
  void ByteMovedToShifter();
  void StopBitEnded(MachineTime t);
  void CharacterReceived(Received character, MachineTime t);
  void ThreBecameSet();

  // Register side.
  void DecodeFormat();  // format_ (and the pacer's character) from the divisor latch and LCR
  uint8_t ReadRbr(MachineTime t);
  void WriteThr(uint8_t value, MachineTime t);
  void WriteIer(uint8_t value);
  void WriteFcr(uint8_t value, MachineTime t);
  void WriteLcr(uint8_t value);
  void WriteMcr(uint8_t value);
  uint8_t ReadLsr(MachineTime t);
  uint8_t ReadMsr();
  void ResetRxFifo(MachineTime t);
  void NoteReceiverRoom(bool wasFull, MachineTime t);

  // Modem inputs in MSR positions (bits 7..4) from the line, or from MCR in loop mode.
  uint8_t ModemInputBits() const;
  void SampleModemInputs();

  void UpdateIrq();
  void NoteSetUp();

  SerialLine& line_;
  IrqOutput irqOutput_;
  uint64_t generation_ = 0;
  bool irqLevel_ = false;
  MachineTime now_;

  // Registers.
  uint8_t dll_ = kResetDivisor & 0xFF;
  uint8_t dlm_ = kResetDivisor >> 8;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scr_ = 0;
  // Decoded from the divisor latch and LCR at each write of either. The UART's own timing follows
  // it at once; the line hears of it only once DLAB is cleared.
  LineFormat format_;
  uint8_t lsrErrors_ = 0;     // OE/PE/FE/BI, kept until LSR is read
  uint8_t msrInputs_ = 0;     // bits 7..4
  uint8_t msrDeltas_ = 0;     // bits 3..0, kept until MSR is read
  bool fifoEnabled_ = false;
  uint8_t rxTrigger_ = 1;

  // Transmitter: THR (or the transmit FIFO) and the shift register.
  std::deque<uint8_t> holding_;
  bool moving_ = false;        // the byte just written is on its way into the idle shift register
  MachineTime movedAt_;       // when it gets there (THRE comes back)
  bool shifterBusy_ = false;
  Shifting shifter_;
  bool threPending_ = false;   // THRE interrupt latch

  // Receiver: RBR (capacity 1) or the receive FIFO.
  std::deque<Received> rx_;
  size_t rxWithErrors_ = 0;    // characters in rx_ that came with errors
  uint8_t rbr_ = 0;            // last byte handed to the processor
  // When bytes from the line land. A receiver that stayed full held the next bytes back on the
  // line; once it has room they land at the catch-up pace until the line's schedule is met again.
  ReceivePacer pacer_;
  MachineTime earliestReceive_;  // a byte held back by a full receiver lands after room appears
  MachineTime timeoutRef_;  // last reception into, or read from, the FIFO
  bool timeoutPending_ = false;

  // No event of the UART's own comes before quietUntil_, as worked out since the last change
  // (quietKnown_); until then time alone changes nothing.
  bool lineChangesNotified_ = false;
  bool quietKnown_ = false;
  MachineTime quietUntil_;

  // The line format last handed to the line (none yet at first).
  bool formatSent_ = false;
  LineFormat sentFormat_;

  // How far a program has set the card up to receive (see SetUpToReceive).
  bool formatWritten_ = false;
  bool statusReadSinceFormat_ = false;
  bool setUp_ = false;
};

}  // namespace korvalin::pc
