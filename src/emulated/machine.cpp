#include "emulated/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvalin::pc {

namespace {

constexpr uint16_t kCardPorts = 8;

}  // namespace

PcMachine::PcMachine(const MachineConfig& config, Clock& clock, SerialLine& line, HostLink& host)
    : config_(config),
      time_(clock),
      line_(line),
      host_(host),
      externalCard_(config.externalCard),
      held_(line),
      uart_(held_),
      mouse_(config.rows, config.mouseInstalled),
      speaker_(host) {
  timer_.SetOutput([this](bool level) { pics_.SetIrqLevel(InterruptVectors::kTimerLine, level); });
  const uint8_t cardLine = InterruptVectors::LineOfBusLine(config_.cardIrq);
  auto toLine = [this, cardLine](bool level) { pics_.SetIrqLevel(cardLine, level); };
  if (externalCard_ != nullptr) {
    externalCard_->SetIrqOutput(toLine);
  } else {
    uart_.SetIrqOutput(toLine);
  }
  // The line changes only when the host serves it, when the machine looks at the host, and by
  // itself (a loopback plug, a test) between looks: RunDevices and WaitIdle tell the card.
  uart_.SetLineChangesNotified(true);
  lastService_ = time_.LastHostReading();
  lookAt_ = time_.Now() + kLookEveryNs;
  RunDevices();
}

// ---- time, devices, interrupts ----

void PcMachine::AtPlatformCall() {
  if (time_.Now() >= devicesDue_) RunDevices();
  if (--callsUntilLook_ <= 0 || time_.Now() >= lookAt_) LookAtHost();
  if (externalCard_ != nullptr && (--callsUntilSense_ <= 0 || time_.Now() >= senseAt_)) SenseExternalCard();
  if (cpu_.InterruptFlag() && !cpu_.HandlerRunning() && pics_.InterruptRequested()) DeliverInterrupts();
}

void PcMachine::SpendBusCycle() {
  time_.Spend(kPortCycleNs);
  if (time_.Now() >= devicesDue_) RunDevices();
}

void PcMachine::RunDevices() {
  const MachineTime now = time_.Now();
  // The timer changes nothing anyone sees until its output changes (a read of its counter brings
  // it up to date by itself). The card also answers to its line, which the host may have changed.
  if (now >= timerDue_) {
    timer_.AdvanceTo(now);
    timerDue_ = timer_.NextOutputChange(now);
  }
  held_.HoldArrivals();
  uart_.LineMayHaveChanged();
  uart_.AdvanceTo(now);
  NoteCardDue();
}

void PcMachine::NoteCardAccess() {
  if (!held_.IsOpen() && uart_.SetUpToReceive()) {
    held_.Open();
    uart_.LineMayHaveChanged();
  }
  NoteCardDue();
}

void PcMachine::NoteCardDue() {
  cardDue_ = uart_.NextEvent();
  devicesDue_ = std::min(cardDue_, timerDue_);
}

void PcMachine::LookAtHost() {
  callsUntilLook_ = kLookEveryCalls;
  const HostTime reading = time_.ReadHost();
  if (externalCard_ != nullptr && externalCard_->HoldsHostOff(time_.Now())) {
    // RTS is up for a byte: nothing of the host's comes between the end of the byte and the
    // program's dropping RTS. The host is served once it has.
  } else if (time_.LeadUsedUp()) {
    // A program busy on bus cycles has run its full lead ahead: let the clock come level.
    WaitForClock(time_.HostTimeOf(time_.Now()));
    lastService_ = time_.ReadHost();
  } else if (NsAfter(reading, lastService_) >= kServiceIntervalNs) {
    host_.ServiceHost(reading);
    lastService_ = time_.ReadHost();
  }
  time_.WithholdLagBeyondLimit();
  // The host may have handed the line new bytes or changed its modem inputs, and a line may change
  // by itself (a loopback plug, a test).
  RunDevices();
  lookAt_ = time_.Now() + kLookEveryNs;
}

void PcMachine::WaitForClock(HostTime until) {
  if (externalCard_ == nullptr) {
    host_.WaitForClock(until);
    return;
  }
  // A card outside the machine does not wait a whole lead: the host waits in steps, the card is
  // looked at after each, and an interrupt it asks for ends the wait (the rest of the lead is
  // waited at a later look).
  while (time_.ReadHost() < until) {
    host_.ServiceHost(std::min(until, time_.LastHostReading() + externalCard_->SenseIntervalNs()));
    SenseExternalCard();
    if (cpu_.InterruptFlag() && !cpu_.HandlerRunning() && pics_.InterruptRequested()) return;
  }
}

void PcMachine::SenseExternalCard() {
  callsUntilSense_ = kSenseEveryCalls;
  const HostTime before = time_.ReadHost();
  externalCard_->Sense(time_.Now());
  SpendHostTimeSince(before);
  senseAt_ = time_.Now() + externalCard_->SenseIntervalNs();
}

void PcMachine::SpendHostTimeSince(HostTime before) {
  time_.Spend(NsAfter(time_.ReadHost(), before));
  if (time_.Now() >= devicesDue_) RunDevices();
}

void PcMachine::SpendHostTimeBeyondBusCycle(HostTime before) {
  const uint64_t tookNs = NsAfter(time_.ReadHost(), before);
  if (tookNs <= kPortCycleNs) return;
  time_.Spend(tookNs - kPortCycleNs);
  if (time_.Now() >= devicesDue_) RunDevices();
}

void PcMachine::DeliverInterrupts() {
  while (cpu_.InterruptFlag() && !cpu_.HandlerRunning() && pics_.InterruptRequested()) {
    const Acknowledgement ack = pics_.Acknowledge();
    cpu_.EnterHandler();
    struct Iret {
      Cpu& cpu;
      ~Iret() { cpu.ReturnFromHandler(); }
    } iret{cpu_};
    Dispatch(ack);
  }
}

void PcMachine::Dispatch(const Acknowledgement& ack) {
  if (trace_ != nullptr && ack.line > 0) {
    char text[16];
    std::snprintf(text, sizeof text, "irq %x", static_cast<unsigned>(ack.line));
    trace_->Line(text);
  }
  if (cpu_.Vectors().Interrupt(ack.vector, *this)) ++activity_;
}

bool PcMachine::InService(uint8_t line) {
  const uint8_t isr = line < 8 ? pics_.Master().Isr() : pics_.Slave().Isr();
  return (isr & (1u << (line & 7))) != 0;
}

MachineTime PcMachine::NextDeviceEvent() const { return NextDeviceEvent(line_.NextEvent()); }

MachineTime PcMachine::NextDeviceEvent(MachineTime lineEvent) const {
  // Work the line has due is the host's to do (see WaitIdle); a line event still ahead may change
  // what the card sees (a loopback plug, a test).
  MachineTime next = std::min(uart_.NextEvent(), lineEvent > time_.Now() ? lineEvent : kMachineNever);
  // A card outside the machine cannot say when it changes: it is looked at every sense interval.
  if (externalCard_ != nullptr) next = std::min(next, time_.Now() + externalCard_->SenseIntervalNs());
  // The BIOS's own tick handler changes nothing the program sees, so an idle program skips over
  // ticks; one that hooked the timer's vector gets each at its time.
  if (cpu_.Vectors().Hooked(InterruptVectors::VectorOfLine(InterruptVectors::kTimerLine))) {
    next = std::min(next, timer_.NextOutputChange(time_.Now()));
  }
  return next;
}

uint64_t PcMachine::ActivityStamp() const {
  const uint64_t card = externalCard_ != nullptr ? externalCard_->Generation() : uart_.Generation();
  return activity_ + card + keyboard_.Generation() + mouse_.Generation();
}

void PcMachine::WaitIdle(uint64_t limitNs) {
  uart_.LineMayHaveChanged();  // a line may change by itself (a loopback plug, a test)
  const MachineTime now = time_.Now();
  const MachineTime lineEvent = line_.NextEvent();
  const MachineTime target = std::max(std::min(NextDeviceEvent(lineEvent), now + limitNs), now + 1);
  // A target within the lead of the last reading of the host clock is within the lead of any
  // later one: the clock is read only when that is not enough.
  if (!time_.WithinLead(target)) time_.ReadHost();
  HostTime reading = time_.LastHostReading();
  // Work the line has due by the host clock (a retry, queued bytes to write) is the host's to do:
  // the host is called for it at once, without waiting.
  if (lineEvent <= time_.LevelAt(reading)) {
    host_.ServiceHost(reading);
    reading = time_.ReadHost();
    lastService_ = reading;
  }
  if (time_.WithinLead(target)) {
    time_.SkipTo(target);
  } else {
    // The host waits until input comes or its clock brings target within the lead. Should the
    // wake come late, the machine still resumes at target: the rest is withheld.
    const HostTime deadline = time_.HostTimeOf(target - MachineClock::kLeadLimitNs);
    host_.ServiceHost(deadline);
    const HostTime after = time_.ReadHost();
    if (after >= deadline) {
      // Nothing came before the deadline: time skips to target. A wake that came late does not
      // make the program late: the machine resumes at target and makes the overshoot up in later
      // idle time, and of a host stopped for long only kLagLimitNs is left to make up.
      time_.SkipTo(target);
      time_.WithholdLagBeyondLimit();
    } else {
      // Input came first: the machine is level with the clock (or stays ahead, where it was).
      time_.SkipTo(time_.LevelAt(after));
    }
    lastService_ = after;
  }
  lookAt_ = time_.Now() + kLookEveryNs;
  RunDevices();
  if (externalCard_ != nullptr) SenseExternalCard();
  DeliverInterrupts();
}

// ---- ports ----

bool PcMachine::OnCard(uint16_t port) const {
  return port >= config_.cardBase && uint32_t{port} < uint32_t{config_.cardBase} + kCardPorts;
}

uint8_t PcMachine::ReadPort(uint16_t port) {
  if (InterruptControllers::Decodes(port)) return pics_.Read(port);
  const MachineTime now = time_.Now();
  if (IntervalTimer::Decodes(port)) return timer_.Read(port, now);
  if (OnCard(port)) {
    if (externalCard_ != nullptr) return ReadExternalCard(port);
    const uint8_t value = uart_.Read(static_cast<uint8_t>(port - config_.cardBase), now);
    NoteCardAccess();
    return value;
  }
  return 0xFF;
}

void PcMachine::WritePort(uint16_t port, uint8_t value) {
  if (InterruptControllers::Decodes(port)) {
    pics_.Write(port, value);
  } else if (IntervalTimer::Decodes(port)) {
    timer_.Write(port, value, time_.Now());
    timerDue_ = timer_.NextOutputChange(time_.Now());
    devicesDue_ = std::min(cardDue_, timerDue_);
  } else if (OnCard(port)) {
    if (externalCard_ != nullptr) return WriteExternalCard(port, value);
    uart_.Write(static_cast<uint8_t>(port - config_.cardBase), value, time_.Now());
    NoteCardAccess();
  }
}

uint8_t PcMachine::ReadExternalCard(uint16_t port) {
  const HostTime before = time_.ReadHost();
  const uint8_t value = externalCard_->Read(static_cast<uint8_t>(port - config_.cardBase), time_.Now());
  SpendHostTimeBeyondBusCycle(before);
  return value;
}

void PcMachine::WriteExternalCard(uint16_t port, uint8_t value) {
  const HostTime before = time_.ReadHost();
  externalCard_->Write(static_cast<uint8_t>(port - config_.cardBase), value, time_.Now());
  SpendHostTimeBeyondBusCycle(before);
}

void PcMachine::TracePort(const char* kind, uint16_t port, unsigned value, int digits) {
  if (trace_ == nullptr || IntervalTimer::Decodes(port)) return;
  char text[32];
  std::snprintf(text, sizeof text, "%s %04x %0*x", kind, static_cast<unsigned>(port), digits, value);
  trace_->Line(text);
}

uint8_t PcMachine::PortIn(uint16_t port) {
  AtPlatformCall();
  SpendBusCycle();
  const uint8_t value = ReadPort(port);
  if (trace_ != nullptr) TracePort("in", port, value, 2);
  return value;
}

uint16_t PcMachine::PortInWord(uint16_t port) {
  AtPlatformCall();
  // An 8-bit bus splits the word into two byte cycles.
  SpendBusCycle();
  const uint8_t low = ReadPort(port);
  SpendBusCycle();
  const uint8_t high = ReadPort(static_cast<uint16_t>(port + 1));
  const auto value = static_cast<uint16_t>(high << 8 | low);
  if (trace_ != nullptr) TracePort("inw", port, value, 4);
  return value;
}

void PcMachine::PortOut(uint16_t port, uint8_t value) {
  AtPlatformCall();
  SpendBusCycle();
  WritePort(port, value);
  if (trace_ != nullptr) TracePort("out", port, value, 2);
}

// ---- processor ----

void PcMachine::DisableInterrupts() {
  AtPlatformCall();
  cpu_.ClearInterruptFlag();
}

void PcMachine::EnableInterrupts() {
  AtPlatformCall();
  cpu_.SetInterruptFlag();
  DeliverInterrupts();
}

void PcMachine::SaveInterruptState() {
  AtPlatformCall();
  cpu_.PushFlags();
}

void PcMachine::RestoreInterruptState() {
  AtPlatformCall();
  cpu_.PopFlags();
  DeliverInterrupts();
}

HandlerAddress PcMachine::GetVector(uint8_t vector) {
  AtPlatformCall();
  return cpu_.Vector(vector);
}

void PcMachine::SetVector(uint8_t vector, HandlerAddress handler) {
  AtPlatformCall();
  cpu_.SetVector(vector, handler);
  if (trace_ != nullptr) {
    char text[16];
    std::snprintf(text, sizeof text, "vec %02x", static_cast<unsigned>(vector));
    trace_->Line(text);
  }
}

// ---- mouse, video, process ----

MouseRegisters PcMachine::MouseCall(MouseRegisters in) {
  AtPlatformCall();
  if (in.ax == MouseDriver::kGetState && mouse_.Installed()) {
    // A program polling a held button does nothing until the user lets go: let the host wait a
    // little for the pointer instead of spinning. Not on the first few polls, though: a program
    // reads the buttons and then the position within one pass, microseconds apart on a PC, and a
    // wait between them would let a later move slip in.
    const bool unchanged = mouse_.ReportedButtons() != 0 && mouse_.Settled() &&
                           mouse_.Generation() == mouseGenerationAtPoll_;
    unchangedPolls_ = unchanged ? unchangedPolls_ + 1 : 0;
    if (unchangedPolls_ > kHeldPollsBeforeWaiting) WaitIdle(kButtonWaitLimitNs);
    const MouseRegisters out = mouse_.Call(in);
    mouseGenerationAtPoll_ = mouse_.Generation();
    return out;
  }
  return mouse_.Call(in);
}

uint8_t PcMachine::VideoPeek(uint16_t offset) {
  AtPlatformCall();
  return video_.Peek(offset);
}

void PcMachine::VideoPoke(uint16_t offset, uint8_t value) {
  AtPlatformCall();
  if (screenWatch_ != nullptr) screenWatch_->BeforePoke(offset, value);
  video_.Poke(offset, value);
}

void PcMachine::VideoMove(uint16_t to, uint16_t from, uint16_t count) {
  AtPlatformCall();
  if (screenWatch_ != nullptr) screenWatch_->BeforeMove(to, from, count);
  video_.Move(to, from, count);
}

void PcMachine::Terminate(int exitCode) {
  if (externalCard_ != nullptr) externalCard_->ProgramEnded();
  if (trace_ != nullptr) trace_->Flush();
  host_.Terminate(exitCode);
  std::abort();  // a host that does not end the process leaves nothing to return to
}

int PcMachine::ArgCount() {
  AtPlatformCall();
  return static_cast<int>(config_.args.size());
}

std::string PcMachine::ArgText(int index) {
  AtPlatformCall();
  if (index < 1 || index > static_cast<int>(config_.args.size())) return {};
  return config_.args[static_cast<std::size_t>(index - 1)];
}

// ---- BIOS ----

bool PcMachine::BiosKeyAvailable() {
  AtPlatformCall();
  if (keyboard_.Available()) return true;
  // The program's main loop asks once per pass. When nothing at all happened since it last asked,
  // let the host sleep until input or the next device event instead of spinning. A sounding tone
  // is counted down in passes, so passes go on at full speed until it stops.
  const uint64_t stamp = ActivityStamp();
  const bool idle = stamp == stampAtKeyCheck_ && !speaker_.On();
  stampAtKeyCheck_ = stamp;
  if (!idle) return false;
  WaitIdle(kIdleWaitLimitNs);
  return keyboard_.Available();
}

uint16_t PcMachine::BiosReadKey() {
  for (;;) {
    AtPlatformCall();
    if (keyboard_.Available()) return keyboard_.Take();
    WaitIdle(kIdleWaitLimitNs);
  }
}

uint8_t PcMachine::BiosScreenRows() {
  AtPlatformCall();
  return config_.rows;
}

void PcMachine::BiosSetCursor(uint8_t column, uint8_t row) {
  AtPlatformCall();
  if (column != cursor_.column || row != cursor_.row) ++cursorMoves_;
  cursor_ = CursorState{column, row};
}

void PcMachine::SpeakerOn(uint16_t hz) {
  AtPlatformCall();
  speaker_.ToneOn(hz);
}

void PcMachine::SpeakerOff() {
  AtPlatformCall();
  speaker_.ToneOff();
}

void PcMachine::ConsoleBeep() {
  AtPlatformCall();
  speaker_.Beep();
}

}  // namespace korvalin::pc
