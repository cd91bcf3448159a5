// The kernel's termios2 interface. <asm/termbits.h> defines its own struct termios, so this file
// must not see <termios.h>.
#include "linux/lines/tty_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>
#include <iterator>

namespace korvalin::host {

namespace {

// Load and Store copy exactly sizeof(termios2) bytes, so raw must hold a whole termios2; any bytes
// of raw beyond it are never read here.
static_assert(sizeof(struct termios2) <= sizeof(TtySettings::raw));

// The settings are copied into a termios2 that callers edit and then hand back to Store; nothing
// changes in the settings until Store runs.
struct termios2 Load(const TtySettings& s) {
  struct termios2 t;
  std::memcpy(&t, s.raw, sizeof t);
  return t;
}
void Store(TtySettings& s, const struct termios2& t) { std::memcpy(s.raw, &t, sizeof t); }

struct RateCode {
  uint32_t rate;
  tcflag_t code;
};

// Only rates with a classic code are listed. A rate missing here, such as 14400, is sent as BOTHER
// with the exact number in the speed fields.
constexpr RateCode kRateCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The whole table is scanned for the rate. For example, 9600 finds B9600, so c_cflag carries B9600
// and both speed fields hold 9600. A rate of 14400 finds nothing and keeps BOTHER.
void PutRate(struct termios2& t, uint32_t rate) {
  tcflag_t code = BOTHER;
  for (const RateCode& rc : kRateCodes) {
    if (rc.rate == rate) code = rc.code;
  }
  // Input follows output: a zero input rate field means "same as output".
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
  t.c_cflag |= code;
  t.c_ospeed = rate;
  t.c_ispeed = rate;
}

}  // namespace

// t is zeroed first, so a failed ioctl still stores a defined image. out is overwritten in every
// case, its spare bytes zeroed, and the result says whether the image came from the device.
bool ReadTtySettings(int fd, TtySettings& out) {
  struct termios2 t;
  std::memset(&t, 0, sizeof t);
  const bool ok = ioctl(fd, TCGETS2, &t) == 0;
  std::memset(out.raw, 0, sizeof out.raw);
  Store(out, t);
  return ok;
}

// The stored image is applied at once with TCSETS2, not after pending output drains.
bool WriteTtySettings(int fd, const TtySettings& settings) {
  struct termios2 t = Load(settings);
  return ioctl(fd, TCSETS2, &t) == 0;
}

// All input, output and local flags are cleared. Of the control flags, only the rate codes and the
// frame bits survive, so every other control flag, CRTSCTS and HUPCL included, goes. VMIN and
// VTIME at 0 make a read return at once, with 0 when nothing is waiting.
void MakeRaw(TtySettings& settings) {
  struct termios2 t = Load(settings);
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag &= static_cast<tcflag_t>(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  Store(settings, t);
}

// ISTRIP is off so that 8-bit bytes pass unchanged. With PARMRK on and ISTRIP off, the kernel also
// doubles a received 0xFF, so the reader can tell data from marks.
void MarkReceiveErrors(TtySettings& settings) {
  struct termios2 t = Load(settings);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | ISTRIP);
  t.c_iflag |= INPCK | PARMRK;
  Store(settings, t);
}

// The frame bits are cleared before the new ones are set, so an earlier parity or size never
// lingers. Any data-bit count other than 5, 6 or 7 gives CS8.
void SetRateAndFrame(TtySettings& settings, const pc::LineFormat& format) {
  struct termios2 t = Load(settings);
  PutRate(t, format.rate);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  switch (format.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  // With 5 data bits the kernel's two stop bits are the chip's 1.5.
  if (format.stopBits != pc::StopBits::One) t.c_cflag |= CSTOPB;
  switch (format.parity) {
    case pc::Parity::None: break;
    case pc::Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case pc::Parity::Even: t.c_cflag |= PARENB; break;
    // A fixed parity bit: with CMSPAR, PARODD makes it 1 (mark), its absence 0 (space).
    case pc::Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case pc::Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  Store(settings, t);
}

void SetRate(TtySettings& settings, uint32_t rate) {
  struct termios2 t = Load(settings);
  PutRate(t, rate);
  Store(settings, t);
}

// Only the output rate is read back. With BOTHER the exact c_ospeed is used; otherwise the code is
// looked up in the table. For example, B19200 gives 19200, and a code not in the table gives 0.
TtyFrame FrameOf(const TtySettings& settings) {
  const struct termios2 t = Load(settings);
  TtyFrame f;
  const tcflag_t code = t.c_cflag & CBAUD;
  f.rate = t.c_ospeed;
  if (code != BOTHER) {
    f.rate = 0;  // B0: hung up
    for (const RateCode& rc : kRateCodes) {
      if (rc.code == code) f.rate = rc.rate;
    }
  }
  switch (t.c_cflag & CSIZE) {
    case CS5: f.dataBits = 5; break;
    case CS6: f.dataBits = 6; break;
    case CS7: f.dataBits = 7; break;
    default: f.dataBits = 8; break;
  }
  f.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  // The letters mirror SetRateAndFrame. With CMSPAR set, PARODD means mark.
  if (!(t.c_cflag & PARENB)) {
    f.parity = 'n';
  } else if (t.c_cflag & CMSPAR) {
    f.parity = (t.c_cflag & PARODD) ? 'm' : 's';
  } else {
    f.parity = (t.c_cflag & PARODD) ? 'o' : 'e';
  }
  return f;
}

// For example, rate 9600, 7 data bits, parity 'e' and 1 stop bit give "9600 7e1". Each count is
// written as a single digit.
std::string FrameText(const TtyFrame& frame) {
  std::string text = std::to_string(frame.rate);
  text += ' ';
  text += static_cast<char>('0' + frame.dataBits);
  text += frame.parity;
  text += static_cast<char>('0' + frame.stopBits);
  return text;
}

// An unknown parity letter becomes None. With one stop bit, stopBits keeps LineFormat's default
// value.
pc::LineFormat FormatOf(const TtyFrame& frame) {
  pc::LineFormat format;
  format.rate = frame.rate;
  format.dataBits = frame.dataBits;
  switch (frame.parity) {
    case 'o': format.parity = pc::Parity::Odd; break;
    case 'e': format.parity = pc::Parity::Even; break;
    case 'm': format.parity = pc::Parity::Mark; break;
    case 's': format.parity = pc::Parity::Space; break;
    default: format.parity = pc::Parity::None; break;
  }
  if (frame.stopBits == 2) format.stopBits = frame.dataBits == 5 ? pc::StopBits::OneAndHalf : pc::StopBits::Two;
  return format;
}

// Only the ECHO bit of the local flags is tested.
bool EchoOn(const TtySettings& settings) { return (Load(settings).c_lflag & ECHO) != 0; }

// The raw values are returned as the kernel holds them.
uint32_t InputFlags(const TtySettings& settings) { return Load(settings).c_iflag; }
uint32_t ControlFlags(const TtySettings& settings) { return Load(settings).c_cflag; }

}  // namespace korvalin::host
