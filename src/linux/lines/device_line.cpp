#include "linux/lines/device_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvalin::host {

namespace {

std::string OpenFailure(const std::string& path, int err) {
  std::string text = "cannot open " + path + ": " + std::strerror(err);
  struct stat st;
  if (err == EACCES && stat(path.c_str(), &st) == 0) {
    if (const group* g = getgrgid(st.st_gid)) {
      text += " (the device belongs to group ";
      text += g->gr_name;
      text += ")";
    }
  }
  return text;
}

// Whether some process has the terminal open as its controlling terminal (a shell's terminal, for
// instance). The kernel answers that question only to the session itself, so ask /proc.
bool SomeSessionsTerminal(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    const int statFd = open(path, O_RDONLY | O_CLOEXEC);
    if (statFd < 0) continue;
    char text[512];
    const ssize_t n = read(statFd, text, sizeof text - 1);
    close(statFd);
    if (n <= 0) continue;
    text[n] = '\0';
    // After the command name in parentheses: state, ppid, pgrp, session, tty_nr.
    const char* afterName = std::strrchr(text, ')');
    char state = 0;
    long ppid = 0, group = 0, session = 0;
    unsigned long tty = 0;
    if (afterName == nullptr || std::sscanf(afterName + 1, " %c %ld %ld %ld %lu", &state, &ppid,
                                            &group, &session, &tty) != 5) {
      continue;
    }
    const unsigned long ttyMajor = (tty >> 8) & 0xFFF;
    const unsigned long ttyMinor = (tty & 0xFF) | ((tty >> 12) & 0xFFF00);
    found = tty != 0 && ttyMajor == major(st.st_rdev) && ttyMinor == minor(st.st_rdev);
  }
  closedir(proc);
  return found;
}

// Whether fd is the terminal Korvalin itself runs in: /dev/tty, the controlling terminal, or the
// device behind standard input, output or error. Taking it as the line would read every key twice.
bool UsersOwnTerminal(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (st.st_rdev == makedev(5, 0)) return true;  // /dev/tty
  const pid_t session = getsid(0);
  if (session > 0 && tcgetsid(fd) == session) return true;
  for (int standard = 0; standard <= 2; ++standard) {
    struct stat other;
    if (isatty(standard) && fstat(standard, &other) == 0 && S_ISCHR(other.st_mode) &&
        other.st_rdev == st.st_rdev) {
      return true;
    }
  }
  return false;
}

bool gLockFolderNoteGiven = false;

// A pseudo-terminal's slave side (Unix 98 or BSD): no modem lines, and a break it takes does
// nothing.
bool IsPtySlave(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned kind = major(st.st_rdev);
  return (kind >= 136 && kind <= 143) || kind == 3;
}

// The receiver's counts, where the driver keeps them (they wrap as the kernel's ints do).
bool ReadCounts(int fd, ReceiveErrorCounts& counts) {
  serial_icounter_struct kernel{};
  if (ioctl(fd, TIOCGICOUNT, &kernel) != 0) return false;
  counts.breaks = static_cast<uint32_t>(kernel.brk);
  counts.framing = static_cast<uint32_t>(kernel.frame);
  counts.parity = static_cast<uint32_t>(kernel.parity);
  return true;
}

uint64_t CountedSince(uint64_t now, uint64_t before) { return static_cast<uint32_t>(now - before); }

}  // namespace

DeviceLine::DeviceLine(std::string path, pc::TraceLog* trace, std::string lockFolder)
    : StreamLine(kRetryNs), path_(std::move(path)), trace_(trace), lockFolder_(std::move(lockFolder)) {
  DecodeReads();
}

std::unique_ptr<DeviceLine> DeviceLine::Open(const std::string& path, pc::TraceLog* trace,
                                             std::string& error, const std::string& lockFolder) {
  std::unique_ptr<DeviceLine> line(new DeviceLine(path, trace, lockFolder));
  if (!line->OpenDevice(error, false)) return nullptr;
  line->MarkUp();
  return line;
}

DeviceLine::~DeviceLine() { CloseDevice(); }

bool DeviceLine::OpenDevice(std::string& error, bool reopening) {
  const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = OpenFailure(path_, errno);
    return false;
  }
  TtySettings found;
  if (!isatty(fd) || !ReadTtySettings(fd, found)) {
    close(fd);
    error = path_ + " is not a terminal device";
    return false;
  }
  // What turns up again at a pty's path is usually another pty altogether, often some shell's
  // terminal: never take up a terminal that belongs to a session.
  if (reopening && SomeSessionsTerminal(fd)) {
    close(fd);
    error = path_ + " is now another session's terminal";
    return false;
  }
  if (!reopening && UsersOwnTerminal(fd)) {
    close(fd);
    error = path_ + " is the terminal Korvalin runs in; give the serial device's path";
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    error = path_ + " is in use by another program";
    return false;
  }
  std::string lockMessage;
  switch (uucpLock_.Take(path_, lockFolder_, lockMessage)) {
    case UucpLock::Outcome::Taken:
      break;
    case UucpLock::Outcome::Held:
      close(fd);
      error = lockMessage;
      return false;
    case UucpLock::Outcome::Unavailable:
      // Said once, before the screen starts; the flock alone keeps other programs out meanwhile.
      if (!reopening && !gLockFolderNoteGiven) {
        gLockFolderNoteGiven = true;
        std::fprintf(stderr, "korvalin: %s; carrying on with flock alone\n", lockMessage.c_str());
      }
      break;
  }
  fd_ = fd;
  saved_ = found;
  restoreSlot_ = RegisterDeviceRestore(fd_, saved_);

  TtySettings raw = found;
  MakeRaw(raw);
  MarkReceiveErrors(raw);
  WriteTtySettings(fd_, raw);
  ResetMarks();
  countsKept_ = ReadCounts(fd_, seenCounts_);
  unmatched_ = {};
  ptySlave_ = IsPtySlave(fd_);
  heldKnown_ = false;

  unsigned int lsr = 0;
  lsrSupported_ = ioctl(fd_, TIOCSERGETLSR, &lsr) == 0;
  int status = 0;
  modemLines_ = ioctl(fd_, TIOCMGET, &status) == 0;
  mayBeBusy_ = false;
  queueSeenBusy_ = false;
  drainUntil_ = {};
  stalled_ = false;
  breakOn_ = false;

  if (haveFormat_) ApplyFormat();
  ApplyModemLines(true);
  SampleModemInputs();
  nextModemPoll_ = {};
  return true;
}

void DeviceLine::CloseDevice() {
  if (fd_ < 0) return;
  if (breakOn_) ioctl(fd_, TIOCCBRK);
  WriteTtySettings(fd_, saved_);
  UnregisterDeviceRestore(restoreSlot_);
  restoreSlot_ = -1;
  close(fd_);
  fd_ = -1;
  uucpLock_.Release();
}

void DeviceLine::GoQuiet(pc::MachineTime now) {
  CloseDevice();
  StreamLine::GoQuiet(now);
}

bool DeviceLine::TryTakeUp(pc::MachineTime now) {
  (void)now;
  std::string error;
  return OpenDevice(error, true);
}

void DeviceLine::SetFormat(const pc::LineFormat& format, pc::MachineTime now) {
  (void)now;
  NoteFormat(format);
  haveFormat_ = true;
  format_ = format;
  if (Connected()) ApplyFormat();
}

void DeviceLine::ApplyFormat() {
  TtySettings settings;
  if (!ReadTtySettings(fd_, settings)) return;
  const TtySettings before = settings;
  SetRateAndFrame(settings, format_);
  // A driver that cannot take the rate or frame keeps what it can; the read-back below says what.
  // A break alone changes no setting.
  if (std::memcmp(before.raw, settings.raw, sizeof settings.raw) != 0) {
    WriteTtySettings(fd_, settings);
    // Leaving rate 0 (hung up), the kernel raises DTR and RTS: they go back to the UART's.
    if (FrameOf(before).rate == 0) ApplyModemLines(true);
  }

  if (format_.breakOn != breakOn_) {
    if (ioctl(fd_, format_.breakOn ? TIOCSBRK : TIOCCBRK) != 0 && format_.breakOn) breakRefused_ = true;
    breakOn_ = format_.breakOn;
  }

  TtySettings inForce;
  heldKnown_ = ReadTtySettings(fd_, inForce);
  if (!heldKnown_) return;
  held_ = FormatOf(FrameOf(inForce));
  if (trace_ != nullptr && trace_->Enabled()) trace_->Line("line " + FrameText(FrameOf(inForce)));
}

pc::LineCarriage DeviceLine::Carriage(const pc::LineFormat& asked) const {
  if (!Connected()) return {.told = false, .held = asked};
  return {.breaks = !ptySlave_ && !breakRefused_, .modemLines = modemLines_, .held = heldKnown_ ? held_ : asked};
}

pc::LineConditions DeviceLine::MarkConditions(uint8_t byte) {
  ReceiveErrorCounts counts;
  if (!countsKept_ || !ReadCounts(fd_, counts)) {
    countsKept_ = false;
    return ClassifyMark(byte, format_.parity, nullptr);
  }
  unmatched_.breaks += CountedSince(counts.breaks, seenCounts_.breaks);
  unmatched_.framing += CountedSince(counts.framing, seenCounts_.framing);
  unmatched_.parity += CountedSince(counts.parity, seenCounts_.parity);
  seenCounts_ = counts;
  return ClassifyMark(byte, format_.parity, &unmatched_);
}

void DeviceLine::SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) {
  (void)now;
  outputs_ = outputs;
  if (Connected()) ApplyModemLines(false);
}

void DeviceLine::ApplyModemLines(bool all) {
  if (!modemLines_) return;
  const bool dtrChanged = all || outputs_.dtr != applied_.dtr;
  const bool rtsChanged = all || outputs_.rts != applied_.rts;
  if (!dtrChanged && !rtsChanged) return;
  int raise = 0;
  int lower = 0;
  if (dtrChanged) (outputs_.dtr ? raise : lower) |= TIOCM_DTR;
  if (rtsChanged) (outputs_.rts ? raise : lower) |= TIOCM_RTS;
  bool ok = true;
  if (raise != 0) ok = ioctl(fd_, TIOCMBIS, &raise) == 0 && ok;
  if (lower != 0) ok = ioctl(fd_, TIOCMBIC, &lower) == 0 && ok;
  if (!ok && (errno == ENOTTY || errno == EINVAL)) {
    modemLines_ = false;  // a pty, or a driver without modem lines
    return;
  }
  applied_ = outputs_;
}

pc::ModemInputs DeviceLine::Inputs() { return Connected() ? inputs_ : pc::ModemInputs{}; }

void DeviceLine::SampleModemInputs() {
  int status = 0;
  if (!modemLines_ || ioctl(fd_, TIOCMGET, &status) != 0) {
    inputs_ = {};
    return;
  }
  inputs_.cts = (status & TIOCM_CTS) != 0;
  inputs_.dsr = (status & TIOCM_DSR) != 0;
  inputs_.ri = (status & TIOCM_RNG) != 0;
  inputs_.dcd = (status & TIOCM_CAR) != 0;
}

bool DeviceLine::Service(pc::MachineTime now) {
  const bool received = StreamLine::Service(now);
  if (Connected() && now >= nextModemPoll_) {
    SampleModemInputs();
    nextModemPoll_ = now + kModemPollNs;
  }
  return received;
}

void DeviceLine::Written(pc::MachineTime end) {
  mayBeBusy_ = true;
  drainUntil_ = std::max(drainUntil_, end + kUsbLatencyNs);
}

bool DeviceLine::TransmitBusy(pc::MachineTime now) {
  if (!Connected()) return false;
  const bool draining = Draining(now);
  if (stalled_) {
    // Stalled until the device holds nothing more than what its chip is sending: from then on its
    // drain is followed again.
    if (QueuedForTransmit() > 0 || queueSeenBusy_ || (lsrSupported_ && mayBeBusy_)) return false;
    stalled_ = false;
  }
  if (!draining) return false;
  const uint64_t allowance =
      std::clamp(kDrainLimitCharacters * format_.characterNs, kDrainLimitFloorNs, kDrainLimitCeilingNs);
  if (now < LastTransmitEnd() + allowance + kUsbLatencyNs) return true;
  stalled_ = true;
  return false;
}

bool DeviceLine::Draining(pc::MachineTime now) {
  if (QueuedForTransmit() > 0) return true;
  if (!mayBeBusy_) return false;
  if (lsrSupported_) {
    unsigned int lsr = 0;
    if (ioctl(fd_, TIOCSERGETLSR, &lsr) == 0) {
      mayBeBusy_ = (lsr & TIOCSER_TEMT) == 0;
      return mayBeBusy_;
    }
    lsrSupported_ = false;
  }
  int queued = 0;
  if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
    queueSeenBusy_ = true;
    return true;
  }
  if (queueSeenBusy_) {
    // The kernel has handed the last byte to the chip, which may hold it for one more character.
    queueSeenBusy_ = false;
    drainUntil_ = std::max(drainUntil_, now + format_.characterNs + kUsbLatencyNs);
  }
  if (now < drainUntil_) return true;
  mayBeBusy_ = false;
  return false;
}

}  // namespace korvalin::host
