// A host serial device behind the card's connector: /dev/ttyUSB0, /dev/ttyS0, a pty's slave side,
// any terminal device.
//
// - Opened non-blocking and for exclusive use, or refused with a one-line reason: missing, not a
//   terminal, the terminal Korvalin runs in (/dev/tty, its own terminal), in use by another program.
//   Exclusive use is both an flock and a UUCP lock file (host/uucp_lock.h), which other serial
//   terminals look for; where no lock file can be made, the flock alone, said once on stderr.
// - Its settings are saved at open and put back when the line is destroyed. For the ways out that
//   skip destructors see host/line_exit.h: a fatal-signal handler must call RestoreLinesForExit().
// - Raw from the start; the UART's rate, frame and break are applied by SetFormat (the break held
//   for as long as the UART holds it), DTR and RTS follow SetModemOutputs at once, CTS/DSR/RI/DCD
//   come back from Inputs, sampled every kModemPollNs.
// - DTR and RTS are low from the open until the program first sets them, and a device reopened
//   gets them as the program last set them. Linux raises both as it opens a device whose rate is
//   not 0, and as it leaves rate 0: the line puts them back at once after either, which leaves a
//   short pulse that nothing in user space can avoid.
// - Received breaks, parity and framing errors are marked by the kernel (see MarkedInputDecoder)
//   and reach the UART with their bytes; the driver's counts tell which error it was, where it
//   keeps them (see ClassifyMark).
// - Carriage tells what the device holds of the rate and frame as it reads them back (a pty's
//   slave holds 8 data bits without parity, a driver without CMSPAR no mark or space parity),
//   whether it has modem lines, and whether it takes a break: a pty's slave takes one and does
//   nothing, a driver that refuses one says so. A driver that takes a setting and quietly does
//   something else cannot be told.
// - The transmitter counts as busy while the device really still sends: the chip's own
//   transmitter-empty flag where the driver reports it, otherwise the kernel's output queue plus a
//   short allowance for the chip's buffer. It waits for that at most until kDrainLimitCharacters
//   characters (kept between kDrainLimitFloorNs and kDrainLimitCeilingNs) and the USB allowance
//   after the last byte's stop bit, which a working device never reaches. A device that has not
//   drained by then (flow control held by the far side, a pty whose master never reads) is
//   stalled: the transmitter empties at the card's own rate, as on a wire nobody listens to, and
//   what the device cannot take is queued and then dropped (see StreamLine), until the device
//   has taken all of it again.
// - A device that disappears (adapter unplugged, the other end of a pty closed) makes the line
//   quiet; the same path is opened again every 500 ms until it is back, with the rate, frame and
//   modem lines applied again (but never while it is some session's controlling terminal: what
//   reappears at a pty's path is usually a different pty).
// - With a trace, each time the rate and frame are applied a "line RATE FRAME" event records what
//   the device really took, e.g. "line 9600 7e1".
#pragma once

#include <memory>
#include <string>

#include "linux/lines/line_exit.h"
#include "linux/lines/stream_line.h"
#include "linux/lines/tty_settings.h"
#include "linux/lines/uucp_lock.h"
#include "linux/trace.h"

namespace korvalin::host {

class DeviceLine final : public StreamLine {
 public:
  static constexpr uint64_t kRetryNs = 500'000'000;
  static constexpr uint64_t kModemPollNs = 10'000'000;
  static constexpr uint64_t kUsbLatencyNs = 1'000'000;  // a USB adapter's frame, and a margin
  static constexpr uint64_t kDrainLimitCharacters = 32;
  static constexpr uint64_t kDrainLimitFloorNs = 10'000'000;
  static constexpr uint64_t kDrainLimitCeilingNs = 20'000'000;

  // Null with a one-line reason in error when the device cannot be used.
  static std::unique_ptr<DeviceLine> Open(const std::string& path, pc::TraceLog* trace,
                                          std::string& error,
                                          const std::string& lockFolder = kLockFolder);
  ~DeviceLine() override;

  // Also samples the modem status inputs every kModemPollNs: the UART looks at them on every
  // register access, and on a USB adapter each look is a round trip to the device.
  bool Service(pc::MachineTime now) override;
  void SetFormat(const pc::LineFormat& format, pc::MachineTime now) override;
  void SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) override;
  pc::ModemInputs Inputs() override;
  bool TransmitBusy(pc::MachineTime now) override;
  pc::LineState State() const override {
    return Connected() ? pc::LineState::Connected : pc::LineState::WaitingForDevice;
  }
  // The rate and frame the device took as it reads them back, its modem lines and its break.
  pc::LineCarriage Carriage(const pc::LineFormat& asked) const override;

  const std::string& Path() const { return path_; }
  // Whether the device has modem lines (a pty has none) and reports its transmitter-empty flag.
  bool HasModemLines() const { return modemLines_; }
  bool ReportsTransmitterEmpty() const { return lsrSupported_; }

 private:
  DeviceLine(std::string path, pc::TraceLog* trace, std::string lockFolder);

  // Opens path for exclusive use, saves and registers its settings, makes it raw. Reopening, a
  // terminal that is some session's controlling terminal is refused.
  bool OpenDevice(std::string& error, bool reopening);
  void CloseDevice();
  void ApplyFormat();
  void ApplyModemLines(bool all);
  void SampleModemInputs();

  void GoQuiet(pc::MachineTime now) override;
  bool TryTakeUp(pc::MachineTime now) override;
  void Written(pc::MachineTime end) override;
  // Whether the device still sends what it was handed, as far as it tells.
  bool Draining(pc::MachineTime now);
  pc::LineConditions MarkConditions(uint8_t byte) override;

  std::string path_;
  pc::TraceLog* trace_;
  std::string lockFolder_;
  UucpLock uucpLock_;
  TtySettings saved_{};
  int restoreSlot_ = -1;

  bool haveFormat_ = false;
  pc::LineFormat format_;
  bool breakOn_ = false;
  pc::ModemOutputs outputs_;  // as the UART last set them
  pc::ModemOutputs applied_;  // DTR and RTS as the device has them

  bool modemLines_ = true;
  pc::ModemInputs inputs_;  // as last sampled
  pc::MachineTime nextModemPoll_;
  bool lsrSupported_ = false;
  bool mayBeBusy_ = false;     // something was written since the device was last seen idle
  bool queueSeenBusy_ = false;  // the kernel's output queue held bytes at the last look
  pc::MachineTime drainUntil_;  // the chip may still be sending until then
  bool stalled_ = false;  // the device did not drain within the limit and has not taken all since

  bool heldKnown_ = false;
  pc::LineFormat held_;        // the rate and frame the device holds, as read back
  bool ptySlave_ = false;
  bool breakRefused_ = false;  // the driver refused a break
  bool countsKept_ = false;    // the driver keeps receive error counts
  ReceiveErrorCounts seenCounts_;  // as last read
  ReceiveErrorCounts unmatched_;   // counted, but not matched to a marked character yet
};

}  // namespace korvalin::host
