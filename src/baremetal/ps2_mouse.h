// The PS/2 mouse on the 8042's auxiliary port: a decoder that turns its 3-byte packets into a
// pointer on the 80-column text screen, in cells, and the routine that finds and sets the mouse
// up through the controller's ports.
//
// Freestanding: no allocation, no exceptions. The decoder does no port I/O: the IRQ 12 handler
// reads port 0x60 and calls Byte; the main side takes the changes with NextChange, with interrupts
// off around the call (IRQ 12 may be adding to the same queue entry). Before answering a mouse
// call the platform hands every waiting change to the INT 33h model (its HostPointer), and when
// the program sets the pointer (function 4) it calls MoveTo, so that motion continues from where
// the program put the pointer it never shows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin::baremetal {

// The pointer in cells, 0-based, and the buttons: bit 0 left, bit 1 right, bit 2 middle (as the
// INT 33h driver reports them).
struct PointerCell {
  int column = 0;
  int row = 0;
  uint8_t buttons = 0;
  bool operator==(const PointerCell&) const = default;
};

class Ps2MouseDecoder {
 public:
  static constexpr int kColumns = 80;
  // Motion counts per cell: the INT 33h driver's default of 8 mickeys per 8 pixels across and
  // 16 per 8 pixels down, with a text cell 8 x 8 of its virtual pixels.
  static constexpr int kCountsPerColumn = 8;
  static constexpr int kCountsPerRow = 16;

  // The first byte of a packet.
  static constexpr uint8_t kLeftButton = 0x01;
  static constexpr uint8_t kRightButton = 0x02;
  static constexpr uint8_t kMiddleButton = 0x04;
  static constexpr uint8_t kButtonMask = 0x07;
  static constexpr uint8_t kAlwaysOne = 0x08;  // a byte without it cannot start a packet
  static constexpr uint8_t kXNegative = 0x10;  // 9th bit of the X motion
  static constexpr uint8_t kYNegative = 0x20;  // 9th bit of the Y motion (up is positive)
  static constexpr uint8_t kXOverflow = 0x40;
  static constexpr uint8_t kYOverflow = 0x80;
  static constexpr std::size_t kPacketBytes = 3;
  // What a mouse sends after power-on or a reset: self-test passed, then its identity.
  static constexpr uint8_t kSelfTestPassed = 0xAA;
  static constexpr uint8_t kStandardMouseId = 0x00;

  // Pointer changes not yet taken; beyond that the newest overwrites the last one waiting.
  static constexpr std::size_t kQueueSlots = 16;

  // rows: of the text screen (25, 43 or 50). The pointer starts at its centre, as the INT 33h
  // driver's reset puts it.
  explicit Ps2MouseDecoder(uint8_t rows);

  // One byte from port 0x60, as IRQ 12 brings it. True when it completed a packet that moved the
  // pointer to another cell or changed the buttons; the change then waits for NextChange.
  bool Byte(uint8_t value);
  // No byte has come for longer than a packet takes (a few milliseconds): a half packet is
  // dropped, so that the next byte starts a new one.
  void PacketTimeout();

  // The oldest pointer change not yet taken. Button changes are kept one by one, so a quick click
  // is never lost between two polls; motion with the same buttons collapses into one change.
  bool NextChange(PointerCell& change);
  // The pointer as the last packet left it.
  PointerCell Pointer() const { return pointer_; }
  // Puts the pointer at a cell (clamped to the screen), for instance where the program put the
  // driver's pointer, without reporting a change.
  void MoveTo(int column, int row);

  // Bytes dropped while finding the start of a packet.
  uint32_t DroppedBytes() const { return dropped_; }
  // True once after the mouse announced a reset (AA 00, a mouse plugged in again): it then
  // reports nothing until it is set up again.
  bool TakeReconnect();

 private:
  void Packet();
  void Queue(const PointerCell& cell);

  int rows_;
  int x_;  // in counts, 0 .. kColumns * kCountsPerColumn - 1
  int y_;  // in counts, 0 .. rows * kCountsPerRow - 1, down the screen
  PointerCell pointer_;
  uint8_t packet_[kPacketBytes] = {};
  std::size_t received_ = 0;
  uint32_t dropped_ = 0;
  volatile bool reconnect_ = false;

  // Changes, written by IRQ 12 at the tail and taken by the main side at the head.
  PointerCell queue_[kQueueSlots];
  volatile std::size_t head_ = 0;
  volatile std::size_t tail_ = 0;
  PointerCell taken_;  // the last change taken, or the start position
};

// The 8042 as the set-up routine reaches it. The platform gives it real port I/O and a calibrated
// delay; tests give it a model of a controller.
class Ps2Ports {
 public:
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  // Waits about one millisecond. Every wait for the controller or the mouse is a bounded number
  // of these.
  virtual void WaitMillisecond() = 0;
  // A keystroke that arrived while the routine was polling the controller.
  virtual void KeyboardByte(uint8_t /*code*/) {}

 protected:
  ~Ps2Ports() = default;
};

enum class Ps2MouseResult : uint8_t {
  kFound,
  kNoController,    // the controller never took a command (nothing at port 0x64)
  kNoAnswer,        // nothing answered on the auxiliary port
  kRefused,         // the mouse kept asking for a resend, or reported an error
  kSelfTestFailed,  // the mouse answered the reset but not with a passed self-test
};

// Finds and sets up the mouse: enables the auxiliary port (0xA8), resets the mouse (0xFF, answered
// FA AA 00), sets its defaults (0xF6: 100 reports/s, 4 counts/mm, stream mode) and enables its
// reports (0xF4); only then turns on IRQ 12 in the controller's command byte. When nothing or
// something wrong answers, the auxiliary port is disabled again (0xA7) and IRQ 12 stays off.
// Run it with interrupts off (or before IRQ 1 and IRQ 12 are unmasked): it reads the controller's
// answers by polling. Takes at most about two seconds on a machine without a mouse, and far less
// where the controller reports the missing device at once.
class Ps2MouseSetup {
 public:
  // Ports and bits of the 8042.
  static constexpr uint16_t kDataPort = 0x60;
  static constexpr uint16_t kStatusPort = 0x64;   // read
  static constexpr uint16_t kCommandPort = 0x64;  // write
  static constexpr uint8_t kOutputFull = 0x01;    // a byte waits at the data port
  static constexpr uint8_t kInputFull = 0x02;     // the controller has not taken the last write
  static constexpr uint8_t kAuxData = 0x20;       // the waiting byte comes from the mouse
  static constexpr uint8_t kReadCommandByte = 0x20;
  static constexpr uint8_t kWriteCommandByte = 0x60;
  static constexpr uint8_t kDisableAux = 0xA7;
  static constexpr uint8_t kEnableAux = 0xA8;
  static constexpr uint8_t kWriteToAux = 0xD4;  // the next data byte goes to the mouse
  // The command byte.
  static constexpr uint8_t kKeyboardIrq = 0x01;
  static constexpr uint8_t kAuxIrq = 0x02;
  static constexpr uint8_t kAuxClockOff = 0x20;
  // The mouse's commands and answers.
  static constexpr uint8_t kReset = 0xFF;
  static constexpr uint8_t kSetDefaults = 0xF6;
  static constexpr uint8_t kEnableReporting = 0xF4;
  static constexpr uint8_t kAcknowledge = 0xFA;
  static constexpr uint8_t kResend = 0xFE;
  static constexpr uint8_t kError = 0xFC;

  // Bounds, in WaitMillisecond calls.
  static constexpr int kControllerWaitMs = 20;  // for the controller to take or give a byte
  static constexpr int kAnswerWaitMs = 100;     // for the mouse to acknowledge a command
  static constexpr int kSelfTestWaitMs = 1000;  // for its self-test after a reset
  static constexpr int kResends = 3;            // a command is sent again at most this often
  static constexpr int kFlushLimit = 32;        // bytes read away before starting

  explicit Ps2MouseSetup(Ps2Ports& ports) : ports_(ports) {}

  Ps2MouseResult Run();

 private:
  enum class Got : uint8_t { kByte, kNothing };

  bool WaitInputEmpty();
  bool WriteCommand(uint8_t command);
  bool WriteData(uint8_t value);
  // The next byte from the controller (aux selects the mouse's bytes; keystrokes met on the way
  // go to Ps2Ports::KeyboardByte), waiting at most limitMs.
  Got Read(bool aux, int limitMs, uint8_t& value);
  // Sends a command to the mouse until it is acknowledged, resending on 0xFE.
  Ps2MouseResult MouseCommand(uint8_t command);
  Ps2MouseResult Fail(Ps2MouseResult result);

  Ps2Ports& ports_;
};

}  // namespace korvalin::baremetal
