// The 8254 interval timer. Counts follow machine time at 1,193,182 Hz; channel 0 is left by the
// BIOS in mode 3 (square wave) with a reload of 65536 and drives IRQ0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "time/machine_time.h"

namespace korvalin::pc {

class IntervalTimer {
 public:
  static constexpr uint16_t kChannel0Port = 0x40;
  static constexpr uint16_t kChannel2Port = 0x42;
  static constexpr uint16_t kControlPort = 0x43;
  static constexpr uint64_t kInputHz = 1'193'182;
  static constexpr uint32_t kFullReload = 65536;  // a reload of 0

  // Control word fields.
  static constexpr uint8_t kChannelMask = 0xC0;
  static constexpr uint8_t kReadBack = 0xC0;
  static constexpr uint8_t kAccessMask = 0x30;
  static constexpr uint8_t kAccessLatch = 0x00;
  static constexpr uint8_t kAccessLow = 0x10;
  static constexpr uint8_t kAccessHigh = 0x20;
  static constexpr uint8_t kAccessLowHigh = 0x30;
  static constexpr uint8_t kModeMask = 0x0E;
  static constexpr uint8_t kBcd = 0x01;
  static constexpr uint8_t kBiosControlWord = 0x36;  // channel 0, low/high, mode 3, binary

  // The level of channel 0's output, called whenever it changes.
  using Output = std::function<void(bool level)>;

  IntervalTimer();

  static bool Decodes(uint16_t port) { return port >= kChannel0Port && port <= kControlPort; }
  uint8_t Read(uint16_t port, MachineTime now);
  void Write(uint16_t port, uint8_t value, MachineTime now);

  // Brings channel 0's output up to now: every period that ended since the last call is one
  // rising edge, however many periods it was.
  void AdvanceTo(MachineTime now);
  void SetOutput(Output output) { output_ = std::move(output); }
  // The first time after now at which channel 0's output changes level by itself (kMachineNever:
  // never), so that a machine need only bring the timer up to date when that time comes.
  MachineTime NextOutputChange(MachineTime now) const;

  // Inspection, no side effects.
  uint16_t Count(int channel, MachineTime now) const;
  bool OutputLevel(int channel, MachineTime now) const;
  uint8_t Mode(int channel) const { return channels_[channel].mode; }
  uint32_t Reload(int channel) const { return channels_[channel].reload; }

 private:
  struct Channel {
    uint8_t mode = 3;
    uint8_t access = kAccessLowHigh;
    bool bcd = false;
    bool counting = true;      // a reload is in place and counting
    uint32_t reload = kFullReload;
    MachineTime load;          // when counting started
    bool writeHighNext = false;
    uint8_t pendingLow = 0;
    bool readHighNext = false;
    bool latched = false;
    uint16_t latch = 0;
    bool latchHighNext = false;
  };

  static uint64_t ClocksSince(const Channel& c, MachineTime now);
  // The earliest time at which at least `clocks` input clocks have passed since the load.
  static MachineTime TimeOfClock(const Channel& c, uint64_t clocks);
  static uint16_t CountAt(const Channel& c, uint64_t clocks);
  static bool LevelAt(const Channel& c, uint64_t clocks);
  static uint64_t RisingEdgesUpTo(const Channel& c, uint64_t clocks);

  void ControlWord(uint8_t value, MachineTime now);
  void LatchCount(int channel, MachineTime now);
  uint8_t ReadCounter(int channel, MachineTime now);
  void WriteCounter(int channel, uint8_t value, MachineTime now);
  void Emit(bool level);

  std::array<Channel, 3> channels_;
  MachineTime advanced_;
  bool outputLevel_ = true;
  Output output_;
};

}  // namespace korvalin::pc
