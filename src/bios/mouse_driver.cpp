#include "bios/mouse_driver.h"

#include <algorithm>
#include <utility>

namespace korvalin::pc {

namespace {

int Signed(uint16_t value) { return static_cast<int16_t>(value); }
uint16_t Unsigned(int value) { return static_cast<uint16_t>(value); }

}  // namespace

MouseDriver::MouseDriver(uint8_t rows, bool installed) : rows_(rows), installed_(installed) { Reset(); }

void MouseDriver::Reset() {
  hideCounter_ = 1;
  xMin_ = 0;
  xMax_ = kScreenWidth - 1;
  yMin_ = 0;
  yMax_ = kUnitsPerCell * rows_ - 1;
  x_ = kScreenWidth / 2;
  y_ = kUnitsPerCell * rows_ / 2;
  // The pointer is where the driver put it until the user moves it.
  hostKnown_ = false;
}

bool MouseDriver::OnConfinedRows(int row) const {
  const int y = row * kUnitsPerCell;
  return y >= yMin_ && y <= yMax_;
}

int MouseDriver::ClampX(int x) const { return std::clamp(x, xMin_, xMax_); }
int MouseDriver::ClampY(int y) const { return std::clamp(y, yMin_, yMax_); }

MouseRegisters MouseDriver::Call(MouseRegisters in) {
  if (!installed_) {
    if (in.ax == kReset) in.ax = 0;
    return in;
  }
  MouseRegisters out = in;
  switch (in.ax) {
    case kReset:
      Reset();
      out.ax = kInstalledAnswer;
      out.bx = kTwoButtons;
      break;
    case kShowPointer:
      if (hideCounter_ > 0) --hideCounter_;
      break;
    case kHidePointer:
      ++hideCounter_;
      break;
    case kGetState:
      out = State();
      break;
    case kSetPosition:
      x_ = ClampX(Signed(in.cx));
      y_ = ClampY(Signed(in.dx));
      hostKnown_ = false;
      break;
    case kHorizontalRange:
      xMin_ = std::min(Signed(in.cx), Signed(in.dx));
      xMax_ = std::max(Signed(in.cx), Signed(in.dx));
      x_ = ClampX(x_);
      break;
    case kVerticalRange:
      yMin_ = std::min(Signed(in.cx), Signed(in.dx));
      yMax_ = std::max(Signed(in.cx), Signed(in.dx));
      y_ = ClampY(y_);
      break;
    default:
      break;
  }
  return out;
}

MouseRegisters MouseDriver::State() {
  if (!queue_.empty() && (holdCalls_ == 0 || !hostKnown_)) {
    Apply(queue_.front());
    queue_.pop_front();
    holdCalls_ = kCallsPerQueuedState;
  }
  if (holdCalls_ > 0) --holdCalls_;

  MouseRegisters out;
  out.ax = kGetState;
  if (!hostKnown_) {
    out.bx = 0;
    out.cx = Unsigned(x_);
    out.dx = Unsigned(y_);
  } else {
    // The user's pointer counts only on the rows the driver's pointer is confined to. Elsewhere
    // it reads as the left end of the range with no button, except that a press that began on
    // those rows is held, at the last column it had there, until it is released.
    const bool on = OnConfinedRows(shown_.row);
    int x;
    if (on) {
      x = ClampX(shown_.column * kUnitsPerCell);
    } else if (pressInside_) {
      x = lastInsideX_;
    } else {
      x = ClampX(0);
    }
    out.bx = pressInside_ ? shown_.buttons : 0;
    out.cx = Unsigned(x);
    out.dx = Unsigned(ClampY(shown_.row * kUnitsPerCell));
    x_ = x;
    y_ = Signed(out.dx);
  }
  reportedButtons_ = out.bx;
  return out;
}

void MouseDriver::Apply(const HostState& state) {
  const bool on = OnConfinedRows(state.row);
  if (state.buttons == 0) {
    pressInside_ = false;
    pressOutside_ = false;
  } else if (!pressInside_ && !pressOutside_) {
    (on ? pressInside_ : pressOutside_) = true;
  }
  if (on) lastInsideX_ = ClampX(state.column * kUnitsPerCell);
  shown_ = state;
  hostKnown_ = true;
}

void MouseDriver::HostPointer(int column, int row, uint8_t buttons) {
  const HostState state{column, row, static_cast<uint8_t>(buttons & kButtonMask)};
  const HostState& latest = queue_.empty() ? shown_ : queue_.back();
  if (hostKnown_ || !queue_.empty()) {
    if (state == latest) return;
  }
  ++generation_;
  if (queue_.empty()) {
    if (state.buttons == shown_.buttons && (hostKnown_ || state.buttons == 0)) {
      Apply(state);  // motion alone is seen at once
    } else {
      queue_.push_back(state);
    }
    return;
  }
  // Motion collapses into the latest queued position, but never into a queued button change:
  // a press keeps the place where it happened.
  const HostState& before = queue_.size() >= 2 ? queue_[queue_.size() - 2] : shown_;
  const bool latestIsMotion = queue_.back().buttons == before.buttons;
  if ((latestIsMotion && queue_.back().buttons == state.buttons) || queue_.size() >= kQueueLimit) {
    queue_.back() = state;
  } else {
    queue_.push_back(state);
  }
}

}  // namespace korvalin::pc
