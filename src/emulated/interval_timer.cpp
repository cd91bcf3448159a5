#include "emulated/interval_timer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace korvalin::pc {

namespace {

constexpr uint32_t kBcdFullReload = 10000;

uint16_t ToBcd(uint32_t value) {
  value %= 10000;
  return static_cast<uint16_t>((value / 1000) << 12 | (value / 100 % 10) << 8 | (value / 10 % 10) << 4 |
                               (value % 10));
}

}  // namespace

IntervalTimer::IntervalTimer() {
  // Channel 1 refreshed memory and channel 2 fed the speaker; both are left running as the BIOS
  // left them. Only channel 0 has an effect here.
  channels_[1].mode = 2;
  channels_[1].access = kAccessLow;
  channels_[1].reload = 18;
}

uint64_t IntervalTimer::ClocksSince(const Channel& c, MachineTime now) {
  if (now <= c.load) return 0;
  const uint64_t ns = NsAfter(now, c.load);
  return ns / kNsPerSecond * kInputHz + ns % kNsPerSecond * kInputHz / kNsPerSecond;
}

MachineTime IntervalTimer::TimeOfClock(const Channel& c, uint64_t clocks) {
  // The inverse of ClocksSince, rounded up: ClocksSince(TimeOfClock(k)) >= k.
  const uint64_t seconds = clocks / kInputHz;
  const uint64_t rest = clocks % kInputHz;
  return c.load + seconds * kNsPerSecond + (rest * kNsPerSecond + kInputHz - 1) / kInputHz;
}

uint16_t IntervalTimer::CountAt(const Channel& c, uint64_t clocks) {
  const uint32_t n = c.reload;
  if (!c.counting) return static_cast<uint16_t>(n);
  switch (c.mode) {
    case 0:
    case 4:
      return static_cast<uint16_t>(n - static_cast<uint32_t>(clocks));
    case 2: {
      const uint32_t period = n < 2 ? 2 : n;
      return static_cast<uint16_t>(period - clocks % period);
    }
    case 3: {
      const uint32_t period = n < 2 ? 2 : n;
      const uint64_t phase = clocks % period;
      if (period % 2 == 0) return static_cast<uint16_t>(period - 2 * (phase % (period / 2)));
      // Odd reload: the output stays high one clock longer than it stays low.
      const uint32_t high = (period + 1) / 2;
      if (phase < high) return static_cast<uint16_t>(period + 1 - 2 * phase);
      return static_cast<uint16_t>(period - 1 - 2 * (phase - high));
    }
    default:
      return static_cast<uint16_t>(n);  // modes 1 and 5 wait for a gate trigger that never comes
  }
}

bool IntervalTimer::LevelAt(const Channel& c, uint64_t clocks) {
  if (!c.counting) return c.mode != 0;
  const uint32_t n = c.reload < 2 ? 2 : c.reload;
  switch (c.mode) {
    case 0: return clocks >= c.reload;
    case 4: return clocks != c.reload;
    case 2: return clocks % n != n - 1;
    case 3: return clocks % n < (n + 1) / 2;
    default: return true;
  }
}

uint64_t IntervalTimer::RisingEdgesUpTo(const Channel& c, uint64_t clocks) {
  if (!c.counting) return 0;
  const uint32_t n = c.reload < 2 ? 2 : c.reload;
  switch (c.mode) {
    case 0: return clocks >= c.reload ? 1 : 0;
    case 4: return clocks >= uint64_t{c.reload} + 1 ? 1 : 0;
    case 2:
    case 3: return clocks / n;
    default: return 0;
  }
}

MachineTime IntervalTimer::NextOutputChange(MachineTime now) const {
  constexpr uint64_t kNone = UINT64_MAX;
  const Channel& c = channels_[0];
  if (!c.counting) return kMachineNever;
  const uint64_t clocks = ClocksSince(c, now);
  const uint32_t n = c.reload < 2 ? 2 : c.reload;
  uint64_t next = kNone;  // the clock count at which the level changes next
  switch (c.mode) {
    case 0:
      if (clocks < c.reload) next = c.reload;
      break;
    case 4:
      if (clocks <= c.reload) next = clocks < c.reload ? c.reload : uint64_t{c.reload} + 1;
      break;
    case 2: {
      const uint64_t phase = clocks % n;
      next = clocks + (phase < n - 1 ? n - 1 - phase : 1);
      break;
    }
    case 3: {
      const uint64_t phase = clocks % n;
      const uint64_t high = (n + 1) / 2;
      next = clocks + (phase < high ? high - phase : n - phase);
      break;
    }
    default:
      break;
  }
  if (next == kNone) return kMachineNever;
  return std::max(TimeOfClock(c, next), now + 1);
}

uint16_t IntervalTimer::Count(int channel, MachineTime now) const {
  const Channel& c = channels_[channel];
  return CountAt(c, ClocksSince(c, now));
}

bool IntervalTimer::OutputLevel(int channel, MachineTime now) const {
  const Channel& c = channels_[channel];
  return LevelAt(c, ClocksSince(c, now));
}

void IntervalTimer::Emit(bool level) {
  outputLevel_ = level;
  if (output_) output_(level);
}

void IntervalTimer::AdvanceTo(MachineTime now) {
  if (now <= advanced_) return;
  const Channel& c = channels_[0];
  const uint64_t before = ClocksSince(c, advanced_);
  const uint64_t after = ClocksSince(c, now);
  advanced_ = now;
  const bool level = LevelAt(c, after);
  if (RisingEdgesUpTo(c, after) > RisingEdgesUpTo(c, before)) {
    if (outputLevel_) Emit(false);
    Emit(true);
    if (!level) Emit(false);
  } else if (level != outputLevel_) {
    Emit(level);
  }
}

uint8_t IntervalTimer::Read(uint16_t port, MachineTime now) {
  AdvanceTo(now);
  if (port == kControlPort) return 0xFF;  // the control register cannot be read
  return ReadCounter(port - kChannel0Port, now);
}

void IntervalTimer::Write(uint16_t port, uint8_t value, MachineTime now) {
  AdvanceTo(now);
  if (port == kControlPort) {
    ControlWord(value, now);
  } else {
    WriteCounter(port - kChannel0Port, value, now);
  }
}

void IntervalTimer::ControlWord(uint8_t value, MachineTime now) {
  if ((value & kChannelMask) == kReadBack) {
    // Read-back: bit 5 clear latches the count of every channel selected by bits 3..1.
    if (!(value & 0x20)) {
      for (int ch = 0; ch < 3; ++ch) {
        if (value & (0x02 << ch)) LatchCount(ch, now);
      }
    }
    return;
  }
  const int ch = value >> 6;
  if ((value & kAccessMask) == kAccessLatch) {
    LatchCount(ch, now);
    return;
  }
  Channel& c = channels_[ch];
  c.access = value & kAccessMask;
  uint8_t mode = static_cast<uint8_t>((value & kModeMask) >> 1);
  if (mode > 5) mode = static_cast<uint8_t>(mode - 4);  // 6 and 7 are 2 and 3
  c.mode = mode;
  c.bcd = (value & kBcd) != 0;
  c.counting = false;  // waits for its count
  c.writeHighNext = false;
  c.readHighNext = false;
  c.latched = false;
  if (ch == 0 && LevelAt(c, 0) != outputLevel_) Emit(LevelAt(c, 0));
}

void IntervalTimer::LatchCount(int ch, MachineTime now) {
  Channel& c = channels_[ch];
  if (c.latched) return;  // the first snapshot holds until it has been read
  const uint16_t count = Count(ch, now);
  c.latch = c.bcd ? ToBcd(count) : count;
  c.latched = true;
}

uint8_t IntervalTimer::ReadCounter(int ch, MachineTime now) {
  Channel& c = channels_[ch];
  uint16_t value;
  if (c.latched) {
    value = c.latch;
  } else {
    const uint16_t count = Count(ch, now);
    value = c.bcd ? ToBcd(count) : count;
  }
  const uint8_t low = static_cast<uint8_t>(value & 0xFF);
  const uint8_t high = static_cast<uint8_t>(value >> 8);
  switch (c.access) {
    case kAccessLow:
      c.latched = false;
      return low;
    case kAccessHigh:
      c.latched = false;
      return high;
    default:
      if (!c.readHighNext) {
        c.readHighNext = true;
        return low;
      }
      c.readHighNext = false;
      c.latched = false;
      return high;
  }
}

void IntervalTimer::WriteCounter(int ch, uint8_t value, MachineTime now) {
  Channel& c = channels_[ch];
  uint32_t reload;
  switch (c.access) {
    case kAccessLow:
      reload = value;
      break;
    case kAccessHigh:
      reload = uint32_t{value} << 8;
      break;
    default:
      if (!c.writeHighNext) {
        c.pendingLow = value;
        c.writeHighNext = true;
        return;
      }
      c.writeHighNext = false;
      reload = c.pendingLow | uint32_t{value} << 8;
      break;
  }
  if (reload == 0) reload = c.bcd ? kBcdFullReload : kFullReload;
  c.reload = reload;
  c.counting = true;
  c.load = now;
  if (ch == 0 && LevelAt(c, 0) != outputLevel_) Emit(LevelAt(c, 0));
}

}  // namespace korvalin::pc
