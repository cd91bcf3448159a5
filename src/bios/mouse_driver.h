// The INT 33h mouse driver in an 80-column text mode: 8 units per cell, a virtual screen 640 wide
// and 8 x rows high. The host reports the user's pointer in cells; the driver's own pointer is
// confined to the ranges the program set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/machine_access.h"

namespace korvalin::pc {

class MouseDriver {
 public:
  // Functions (AX on entry).
  static constexpr uint16_t kReset = 0x0000;
  static constexpr uint16_t kShowPointer = 0x0001;
  static constexpr uint16_t kHidePointer = 0x0002;
  static constexpr uint16_t kGetState = 0x0003;
  static constexpr uint16_t kSetPosition = 0x0004;
  static constexpr uint16_t kHorizontalRange = 0x0007;
  static constexpr uint16_t kVerticalRange = 0x0008;
  // Reset's answers.
  static constexpr uint16_t kInstalledAnswer = 0xFFFF;
  static constexpr uint16_t kTwoButtons = 0xFFFF;
  // Buttons, in BX of function 3 and in the host's reports.
  static constexpr uint8_t kLeftButton = 0x01;
  static constexpr uint8_t kRightButton = 0x02;
  static constexpr uint8_t kMiddleButton = 0x04;
  static constexpr uint8_t kButtonMask = 0x07;
  static constexpr int kUnitsPerCell = 8;
  static constexpr int kScreenWidth = 640;
  // A button change that reaches the driver together with others is shown to this many
  // function-3 calls before the next one: a whole poll of the buttons sees each state.
  static constexpr int kCallsPerQueuedState = 8;
  static constexpr std::size_t kQueueLimit = 64;

  MouseDriver(uint8_t rows, bool installed);

  void SetInstalled(bool installed) { installed_ = installed; }
  bool Installed() const { return installed_; }

  // INT 33h.
  MouseRegisters Call(MouseRegisters in);

  // The user's pointer from the host: 0-based cell, buttons bit 0 left, 1 right, 2 middle.
  void HostPointer(int column, int row, uint8_t buttons);

  // Inspection.
  int HideCounter() const { return hideCounter_; }
  bool Visible() const { return hideCounter_ == 0; }
  int XMin() const { return xMin_; }
  int XMax() const { return xMax_; }
  int YMin() const { return yMin_; }
  int YMax() const { return yMax_; }
  // Buttons in the latest function-3 answer.
  uint16_t ReportedButtons() const { return reportedButtons_; }
  // No button change is waiting to be shown.
  bool Settled() const { return queue_.empty(); }
  // Rises with every change the host reports.
  uint64_t Generation() const { return generation_; }

 private:
  struct HostState {
    int column = 0;
    int row = 0;
    uint8_t buttons = 0;
    bool operator==(const HostState&) const = default;
  };

  void Reset();
  MouseRegisters State();
  void Apply(const HostState& state);
  bool OnConfinedRows(int row) const;
  int ClampX(int x) const;
  int ClampY(int y) const;

  uint8_t rows_;
  bool installed_;
  int hideCounter_ = 1;
  int x_ = 0;
  int y_ = 0;
  int xMin_ = 0;
  int xMax_ = kScreenWidth - 1;
  int yMin_ = 0;
  int yMax_ = 0;
  // The user's pointer: the state shown now and the button changes still to be shown.
  bool hostKnown_ = false;
  HostState shown_;
  std::deque<HostState> queue_;
  int holdCalls_ = 0;  // function-3 calls the state taken from the queue is still shown to
  bool pressInside_ = false;   // the buttons went down on the confined rows
  bool pressOutside_ = false;  // ... or elsewhere
  int lastInsideX_ = 0;
  uint16_t reportedButtons_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace korvalin::pc
