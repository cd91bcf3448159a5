// What every line on a host descriptor shares: received bytes held on the line side, stamped with
// when they were on the wire (see StampReceived) and, on a descriptor whose bytes are decoded
// (kernel marks, a protocol), with the conditions they came with, until the UART takes them (at most kReceiveCapacity:
// while that is full the descriptor is neither read nor waited on, so the kernel's own flow
// control - a pty's buffer, TCP's window - holds the peer); transmitted bytes written
// at once, or queued when the descriptor is full (never blocking); and the quiet state of a line
// whose far side has gone, taken up again at intervals.
//
// The card's transmitter never waits for the descriptor: as on a wire without flow control, the
// UART sends at its own rate whether the far side reads or not. What the descriptor cannot take
// waits in a bounded queue (kTransmitCapacity); a byte sent while the queue is full is dropped and
// counted, so a peer that holds its end open and never reads costs neither memory nor the card's
// pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <sys/types.h>
#include <vector>

#include "linux/lines/marked_input.h"
#include "lines/serial_line.h"

namespace korvalin::host {

class StreamLine : public pc::SerialLine {
 public:
  ~StreamLine() override = default;
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;

  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override;
  bool NextReceived(pc::MachineTime& since) const override;
  void Deliver(pc::LineReceiver& receiver) override;
  // By default a descriptor carries bytes alone: the format only paces what is read, the modem
  // outputs go nowhere and no modem inputs come back.
  void SetFormat(const pc::LineFormat& format, pc::MachineTime now) override {
    (void)now;
    NoteFormat(format);
  }
  void SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) override {
    (void)outputs;
    (void)now;
  }
  pc::ModemInputs Inputs() override { return {}; }

  // The descriptor to wait on for input; -1 while the line is quiet (a far side that has gone can
  // report itself ready for ever) and while the received bytes fill what the line holds (the peer
  // waits in the kernel until the UART has taken some). It changes when the line is taken up
  // again and as the UART takes bytes: ask before each wait.
  int WaitDescriptor() const override;
  int DataDescriptor() const override { return quiet_ ? -1 : fd_; }
  // Reads whatever has arrived, writes what is queued, notices a far side that has gone and, once
  // NextEvent has come, tries to take the line up again.
  bool Service(pc::MachineTime now) override;
  // The next retry while quiet, a prompt return while bytes wait to be written, else pc::kMachineNever.
  pc::MachineTime NextEvent() const override;

  // False while the far side is gone and the line is quiet.
  bool Connected() const { return !quiet_; }
  // Bytes handed to Transmit that the descriptor has not taken yet.
  size_t QueuedForTransmit() const override { return tx_.size() - txHead_; }
  // Bytes handed to Transmit while the queue was full, since the line was opened.
  uint64_t DroppedForTransmit() const override { return txDropped_; }
  size_t ReceivedWaiting() const { return rxCount_; }

  // The most received bytes held for the UART; the rest stays in the kernel.
  static constexpr size_t kReceiveCapacity = 4096;
  // The most bytes waiting for the descriptor to take them (under six seconds at 115200 bit/s, on
  // top of the kernel's own buffer); more are dropped, as on a wire that nobody reads.
  static constexpr size_t kTransmitCapacity = 64 * 1024;

 protected:
  explicit StreamLine(uint64_t retryIntervalNs) : retryIntervalNs_(retryIntervalNs) {}

  // The far side has gone: the line goes quiet until TryTakeUp succeeds. Subclasses release what
  // they must and call this.
  virtual void GoQuiet(pc::MachineTime now);
  // Called while quiet once the retry time has come. Returns true when the line is up again with
  // fd_ set; otherwise may set retryAt_ (else the next try is one retry interval later).
  virtual bool TryTakeUp(pc::MachineTime now) = 0;
  // A read of 0 bytes ends the stream (sockets) or only means "nothing now" (terminals).
  virtual bool ZeroReadEnds() const { return false; }
  virtual ssize_t WriteSome(const uint8_t* data, size_t size);
  // A byte has been written to the descriptor, out on the wire by end at the earliest.
  virtual void Written(pc::MachineTime end) { (void)end; }
  // Puts a byte handed to Transmit on its way (there is room for it): by default as it is.
  virtual void QueueTransmitted(uint8_t byte) { Queue(&byte, 1); }
  // Puts bytes behind those waiting for the descriptor; the next Flush writes them.
  void Queue(const uint8_t* data, size_t size) { tx_.insert(tx_.end(), data, data + size); }
  // Counts a byte handed to Transmit that found no room.
  void CountDropped() { ++txDropped_; }

  // The card's line format, as SetFormat hands it on: bytes read together were on the wire one
  // character apart.
  void NoteFormat(const pc::LineFormat& format) { characterNs_ = format.characterNs; }

  // What is read is decoded (by Decode) before it reaches the UART, instead of taken as it is.
  void DecodeReads() { decoded_ = true; }
  // Decodes the size bytes of one read, handing each character to Put: at most one more than
  // size (a decoder may hold a byte back from one read for the next). By default the descriptor
  // marks what its receiver saw besides the bytes (see MarkedInputDecoder): each marked character
  // gets its conditions from MarkConditions.
  virtual void Decode(const uint8_t* raw, size_t size);
  // A received character, with what came with it, behind those the line holds.
  void Put(uint8_t byte, pc::LineConditions conditions);
  // Forgets a mark begun on a descriptor that has gone.
  void ResetMarks() { marks_.Reset(); }
  // What a marked character stands for (called as it is read).
  virtual pc::LineConditions MarkConditions(uint8_t byte) { return ClassifyMark(byte, pc::Parity::None, nullptr); }

  // Sets the line up (fd_ valid) or quiet at start.
  void MarkUp() { quiet_ = false; }
  void MarkQuiet(pc::MachineTime retryAt) {
    quiet_ = true;
    retryAt_ = retryAt;
  }
  void DropQueuedTransmit() {
    tx_.clear();
    txHead_ = 0;
  }
  // Writes what is queued; false when the far side has gone.
  bool Flush();
  // Whether Service has run yet, and whether the far side was there after any run.
  bool Serviced() const { return serviced_; }
  bool EverConnected() const { return everConnected_; }
  // The end of the stop bit of the latest byte handed to Transmit.
  pc::MachineTime LastTransmitEnd() const { return lastTxEnd_; }

  int fd_ = -1;
  pc::MachineTime now_;  // the latest machine time seen by Service
  pc::MachineTime retryAt_ = pc::kMachineNever;
  uint64_t retryIntervalNs_;

 private:
  // Reads everything available, counting it in received; false when the far side has gone.
  bool ReadAvailable(size_t& received);
  // The most bytes one read may take: what is left of kReceiveCapacity.
  size_t ReadRoom() const { return rxCount_ < kReceiveCapacity ? kReceiveCapacity - rxCount_ : 0; }
  size_t Tail() const { return (rxHead_ + rxCount_) % kRingSlots; }
  // One read into the ring as it is, at most up to its end: the bytes read, -1 with errno as
  // read() left it.
  ssize_t ReadPlain(size_t room);
  // One read, decoded into the ring: the bytes read, -1 as above; the characters decoded are
  // added to decoded.
  ssize_t ReadDecoded(size_t room, size_t& decoded);
  // The count bytes just read were on the wire one after the other, the last of them by now: they
  // share one stamp, the time the first of them was complete. The card then takes them on the
  // line's own schedule, catching up where it was behind, instead of starting the whole group late
  // (at a line rate equal to the peer's, that delay would never be made up).
  void StampReceived(size_t count, pc::MachineTime now);

  bool quiet_ = false;
  bool serviced_ = false;
  bool everConnected_ = false;
  // A ring of received bytes and their stamps.
  // One slot more than kReceiveCapacity: a read may decode to one character more than it read
  // (see MarkedInputDecoder::Decode).
  static constexpr size_t kRingSlots = kReceiveCapacity + 1;
  std::array<uint8_t, kRingSlots> rxBytes_{};
  std::array<pc::MachineTime, kRingSlots> rxSince_{};
  std::array<pc::LineConditions, kRingSlots> rxConditions_{};  // written where reads are decoded only
  bool decoded_ = false;
  MarkedInputDecoder marks_;
  uint64_t characterNs_ = 0;  // one character at the card's rate and frame (0: not known yet)
  size_t rxHead_ = 0;
  size_t rxCount_ = 0;
  std::vector<uint8_t> tx_;
  size_t txHead_ = 0;
  uint64_t txDropped_ = 0;
  pc::MachineTime lastTxEnd_;
};

}  // namespace korvalin::host
