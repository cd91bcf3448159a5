// A host terminal device's settings in the kernel's extended form, which carries any bit rate
// (14400 and 28800 included) and not only the classic rate codes. The kernel structure stays
// inside tty_settings.cpp: its header cannot live beside <termios.h>.
#pragma once

#include <cstdint>
#include <string>

#include "lines/line_format.h"

namespace korvalin::host {

struct TtySettings {
  alignas(8) unsigned char raw[64];
};

// Rate and frame as a device really holds them.
struct TtyFrame {
  uint32_t rate = 0;      // bit/s
  uint8_t dataBits = 8;   // 5..8
  char parity = 'n';      // n, e, o, m (mark), s (space)
  uint8_t stopBits = 1;   // 1 or 2
};

// Read and write the whole settings; false with errno set when the device refuses.
// Both are a single ioctl and safe to call from a signal handler.
bool ReadTtySettings(int fd, TtySettings& out);
bool WriteTtySettings(int fd, const TtySettings& settings);

// No input or output processing, no echo, receiver on, modem status lines ignored, no hardware
// flow control (RTS belongs to the UART), reads return at once. Rate and frame stay as found.
void MakeRaw(TtySettings& settings);

// Has the kernel mark what the receiver saw besides the bytes: a break, a parity or a framing
// error (INPCK and PARMRK, with IGNPAR, IGNBRK, BRKINT and ISTRIP off; see MarkedInputDecoder).
void MarkReceiveErrors(TtySettings& settings);

// Rate (a classic rate code where one exists, otherwise the exact rate) and frame of a line
// format: data bits, parity (mark and space where the kernel has them), and two stop bits for
// anything but one. The break is no part of the settings.
void SetRateAndFrame(TtySettings& settings, const pc::LineFormat& format);

// Only the rate; the frame and every other flag stay.
void SetRate(TtySettings& settings, uint32_t rate);

TtyFrame FrameOf(const TtySettings& settings);

// "9600 7e1"
std::string FrameText(const TtyFrame& frame);

// The rate and frame as a line format (two stop bits with five data bits are the chip's 1.5).
pc::LineFormat FormatOf(const TtyFrame& frame);

// Local flags of interest to tests and to the pty line.
bool EchoOn(const TtySettings& settings);

// The input and control flags as they are, for tests (the values of <termios.h>).
uint32_t InputFlags(const TtySettings& settings);
uint32_t ControlFlags(const TtySettings& settings);

}  // namespace korvalin::host
