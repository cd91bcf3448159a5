// What the window title tells of the card's modem lines and of what the line does not carry. It
// stands in front of the line as opened, passes everything on, and watches what the UART asks.
//
// The modem lines, as Signals:
// - DTR while it is off (it is on by default);
// - RTS while it differs from sending per byte, where it is on only while a byte is on its way:
//   on with nothing being sent, or off while the latest byte went out;
// - the modem inputs that are on, where the line has modem lines (a device that has them, the
//   loopback plug).
// Each change is shown once it has held for kSettleNs of machine time, so that RTS rising and
// falling around each byte sent (and a plug's CTS with it) never makes the title flicker.
//
// What the line does not carry (its LineCarriage against what the UART asks), as Refusals:
// - the rate and frame, while the far side holds another ("line holds 8N1, not 7E1"; a rate more
//   than kRateTolerancePercent off). A pty or TCP, which have no wire, say nothing of the frame
//   the program starts with, only of a frame it asks for later;
// - a break, once the program first sends one ("no break");
// - DTR and RTS, once the program first drops DTR or holds RTS on ("no modem lines");
// - a serial server that keeps its port's settings to itself ("settings do not reach the port").
// Each is said once and stays said (the frame and the port's settings only while so); nothing is
// said where nothing is attached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linux/lines/forwarding_line.h"

namespace korvalin::host {

class LineWatch final : public ForwardingLine {
 public:
  static constexpr uint64_t kSettleNs = 500'000'000;
  static constexpr uint32_t kRateTolerancePercent = 2;

  struct Signals {
    bool dtrOff = false;
    bool rtsOn = false;
    bool rtsOff = false;
    pc::ModemInputs inputs{};  // those on, where the line has modem lines
    bool operator==(const Signals&) const = default;
  };

  explicit LineWatch(std::unique_ptr<pc::SerialLine> inner) : ForwardingLine(std::move(inner)) {}

  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override;
  void SetFormat(const pc::LineFormat& format, pc::MachineTime now) override;
  void SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) override;
  bool Service(pc::MachineTime now) override;
  pc::MachineTime NextEvent() const override;

  // As the title shows them: settled.
  const Signals& ShownSignals() const { return shown_; }
  // "; "-separated, empty when the line carries all that is asked.
  const std::string& Refusals() const { return refusals_; }

 private:
  // Asks the line what it carries and looks at everything again, at machine time now.
  void Look(pc::MachineTime now);
  // The signals as they are at machine time now, settled into those shown.
  void Settle(pc::MachineTime now);
  void ComposeRefusals();

  pc::MachineTime now_;
  bool formatSet_ = false;
  pc::LineFormat asked_;
  pc::LineFormat startFormat_;  // the first the UART asked for
  bool outputsSet_ = false;
  pc::ModemOutputs outputs_;
  pc::MachineTime lastSentEnd_;   // the end of the latest byte's stop bit
  bool lastSentRtsOff_ = false;   // the latest byte went out with RTS off

  Signals pending_;  // as they are, since pendingSince_
  pc::MachineTime pendingSince_;
  Signals shown_;

  // What the line carried, and of what, at the last look: the notes change only with these.
  bool lookedAt_ = false;
  pc::LineCarriage carriage_;
  pc::LineFormat lookedAsked_;
  bool inputsShown_ = false;       // the line is told of and has modem lines
  bool lacksModemLines_ = false;   // the line is told of and has none
  std::string frameNote_;
  bool breakSent_ = false;   // the program has sent a break
  bool dtrDropped_ = false;  // the program has dropped DTR
  bool breakRefused_ = false;
  bool modemLinesRefused_ = false;
  bool portSettingsRefused_ = false;  // while the line says so
  std::string refusals_;
};

// "8N1", "7E1", "5N1.5", "8M2".
std::string FrameName(const pc::LineFormat& format);

}  // namespace korvalin::host
