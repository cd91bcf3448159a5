#include "pc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvalin::pc {

namespace {

constexpr uint8_t kUartDlab = 0x80;
constexpr uint8_t kUartDataOffset = 0;
constexpr uint16_t kCardPorts = 8;

}  // namespace

PcMachine::PcMachine(const MachineConfig& config, Clock& clock, SerialLine& line, HostLink& host)
    : config_(config),
      clock_(clock),
      line_(line),
      host_(host),
      uart_(line),
      mouse_(config.rows, config.mouseInstalled),
      speaker_(host) {
  timer_.SetOutput([this](bool level) { pics_.SetIrqLevel(0, level); });
  const uint8_t cardLine = config_.cardIrq == kBusLine2 ? kRedirectedLine : config_.cardIrq;
  uart_.SetIrqOutput([this, cardLine](bool level) { pics_.SetIrqLevel(cardLine, level); });
  nowNs_ = clock_.NowNs();
  hostNs_ = nowNs_;
  lastPumpNs_ = nowNs_;
}

// ---- time, devices, interrupts ----

void PcMachine::SyncClock() {
  hostNs_ = clock_.NowNs();
  if (lagNs_ > kLagLimitNs) lagNs_ = kLagLimitNs;
  const uint64_t followed = hostNs_ > lagNs_ ? hostNs_ - lagNs_ : 0;
  if (followed >= nowNs_) {
    nowNs_ = followed;  // the usual case: time follows the clock, the lag stays as it is
  } else {
    lagNs_ = hostNs_ > nowNs_ ? hostNs_ - nowNs_ : 0;  // ahead of where the lag puts it
  }
}

void PcMachine::Withhold(uint64_t hostFromNs) {
  const uint64_t host = clock_.NowNs();
  if (host > hostFromNs) lagNs_ += host - hostFromNs;
}

void PcMachine::Spend(uint64_t ns) {
  // The clock was read at the boundary just before; a bus cycle is far shorter than that matters.
  nowNs_ += ns;
  lagNs_ = hostNs_ - std::min(hostNs_, nowNs_);
  if (nowNs_ > hostNs_ + kLeadLimitNs) {
    SyncClock();
    if (nowNs_ > hostNs_ + kLeadLimitNs) {
      // Let the clock come level. The machine stays where it is: what the wait overshot is
      // withheld like any late wake.
      host_.WaitForClock(nowNs_);
      hostNs_ = clock_.NowNs();
      lagNs_ = hostNs_ - std::min(hostNs_, nowNs_);
    }
  }
  AdvanceDevices();
}

void PcMachine::AdvanceDevices() {
  timer_.AdvanceTo(nowNs_);
  uart_.AdvanceTo(nowNs_);
  const bool ready = uart_.DataReady();
  if (ready && !cardDataReady_) ++activity_;
  cardDataReady_ = ready;
}

void PcMachine::Boundary() {
  SyncClock();
  if (nowNs_ - lastPumpNs_ >= kPumpIntervalNs) {
    lastPumpNs_ = nowNs_;
    const uint64_t hostBefore = clock_.NowNs();
    host_.Pump(nowNs_, nowNs_);
    Withhold(hostBefore);
    SyncClock();
  }
  AdvanceDevices();
  DeliverInterrupts();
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
  const HandlerAddress handler = cpu_.Vector(ack.vector);
  if (handler.routine != nullptr) {
    ++activity_;
    handler.routine();
    return;
  }
  BiosInterruptHandler(ack.line);
}

void PcMachine::BiosInterruptHandler(int line) {
  if (line < 0) return;  // spurious: nothing in service, nothing to acknowledge
  if (line == kRedirectedLine) {
    // The BIOS acknowledges the slave and hands the interrupt to the line-2 vector.
    pics_.EndOfInterruptSlave();
    const HandlerAddress redirect = cpu_.Vector(kRedirectVector);
    if (redirect.routine != nullptr) {
      ++activity_;
      redirect.routine();
    } else {
      pics_.EndOfInterruptMaster();
    }
    return;
  }
  if (line >= 8) pics_.EndOfInterruptSlave();
  pics_.EndOfInterruptMaster();
}

uint64_t PcMachine::NextDeviceEventNs() const { return std::min(uart_.NextEventNs(), line_.NextEventNs()); }

uint64_t PcMachine::ActivityStamp() const { return activity_ + keyboard_.Generation() + mouse_.Generation(); }

void PcMachine::WaitForHost(uint64_t limitNs) {
  // A device event already due was handled when the devices caught up; should one still read as
  // due, time moves on by one nanosecond.
  const uint64_t wake = std::max(std::min(NextDeviceEventNs(), nowNs_ + limitNs), nowNs_ + 1);
  hostNs_ = clock_.NowNs();
  if (wake <= hostNs_) {
    // Behind the clock, and nothing happens before wake: skip the idle time at once. Input keeps
    // coming through the pumps at platform-call boundaries.
    nowNs_ = wake;
  } else {
    // Nothing happens before wake, so the machine is level with the clock; the host waits until
    // its clock reaches wake, or less if input comes. A wake that comes late does not make the
    // program late: the machine resumes at wake and the rest is withheld.
    nowNs_ = std::max(nowNs_, hostNs_);
    host_.Pump(hostNs_, wake);
    hostNs_ = clock_.NowNs();
    nowNs_ = std::max(nowNs_, std::min(hostNs_, wake));
    lastPumpNs_ = nowNs_;
  }
  lagNs_ = hostNs_ - std::min(hostNs_, nowNs_);
  AdvanceDevices();
  DeliverInterrupts();
}

// ---- ports ----

bool PcMachine::OnCard(uint16_t port) const {
  return port >= config_.cardBase && uint32_t{port} < uint32_t{config_.cardBase} + kCardPorts;
}

uint8_t PcMachine::ReadPort(uint16_t port) {
  if (InterruptControllers::Decodes(port)) return pics_.Read(port);
  if (IntervalTimer::Decodes(port)) return timer_.Read(port, nowNs_);
  if (OnCard(port)) {
    const auto offset = static_cast<uint8_t>(port - config_.cardBase);
    if (offset == kUartDataOffset && !(uart_.Lcr() & kUartDlab) && uart_.DataReady()) ++activity_;
    const uint8_t value = uart_.Read(offset, nowNs_);
    cardDataReady_ = uart_.DataReady();
    return value;
  }
  return 0xFF;
}

void PcMachine::WritePort(uint16_t port, uint8_t value) {
  if (InterruptControllers::Decodes(port)) {
    pics_.Write(port, value);
  } else if (IntervalTimer::Decodes(port)) {
    timer_.Write(port, value, nowNs_);
  } else if (OnCard(port)) {
    const auto offset = static_cast<uint8_t>(port - config_.cardBase);
    // A program handing the card a byte to send is busy, not idle, whatever else it checks.
    if (offset == kUartDataOffset && !(uart_.Lcr() & kUartDlab)) ++activity_;
    uart_.Write(offset, value, nowNs_);
    cardDataReady_ = uart_.DataReady();
  }
}

void PcMachine::TracePort(const char* kind, uint16_t port, unsigned value, int digits) {
  if (trace_ == nullptr || IntervalTimer::Decodes(port)) return;
  char text[32];
  std::snprintf(text, sizeof text, "%s %04x %0*x", kind, static_cast<unsigned>(port), digits, value);
  trace_->Line(text);
}

uint8_t PcMachine::PortIn(uint16_t port) {
  Boundary();
  Spend(kPortCycleNs);
  const uint8_t value = ReadPort(port);
  TracePort("in", port, value, 2);
  return value;
}

uint16_t PcMachine::PortInWord(uint16_t port) {
  Boundary();
  // An 8-bit bus splits the word into two byte cycles.
  Spend(kPortCycleNs);
  const uint8_t low = ReadPort(port);
  Spend(kPortCycleNs);
  const uint8_t high = ReadPort(static_cast<uint16_t>(port + 1));
  const auto value = static_cast<uint16_t>(high << 8 | low);
  TracePort("inw", port, value, 4);
  return value;
}

void PcMachine::PortOut(uint16_t port, uint8_t value) {
  Boundary();
  Spend(kPortCycleNs);
  WritePort(port, value);
  TracePort("out", port, value, 2);
}

// ---- processor ----

void PcMachine::DisableInterrupts() {
  Boundary();
  cpu_.ClearInterruptFlag();
}

void PcMachine::EnableInterrupts() {
  Boundary();
  cpu_.SetInterruptFlag();
  DeliverInterrupts();
}

void PcMachine::SaveInterruptState() {
  Boundary();
  cpu_.PushFlags();
}

void PcMachine::RestoreInterruptState() {
  Boundary();
  cpu_.PopFlags();
  DeliverInterrupts();
}

HandlerAddress PcMachine::GetVector(uint8_t vector) {
  Boundary();
  return cpu_.Vector(vector);
}

void PcMachine::SetVector(uint8_t vector, HandlerAddress handler) {
  Boundary();
  cpu_.SetVector(vector, handler);
  if (trace_ != nullptr) {
    char text[16];
    std::snprintf(text, sizeof text, "vec %02x", static_cast<unsigned>(vector));
    trace_->Line(text);
  }
}

// ---- mouse, video, process ----

MouseRegisters PcMachine::MouseCall(MouseRegisters in) {
  Boundary();
  if (in.ax == MouseDriver::kGetState && mouse_.Installed()) {
    // A program polling a held button does nothing until the user lets go: let the host wait a
    // little for the pointer instead of spinning. Not on the first few polls, though: a program
    // reads the buttons and then the position within one pass, microseconds apart on a PC, and a
    // wait between them would let a later move slip in.
    const bool unchanged = mouse_.ReportedButtons() != 0 && mouse_.Settled() &&
                           mouse_.Generation() == mouseGenerationAtPoll_;
    unchangedPolls_ = unchanged ? unchangedPolls_ + 1 : 0;
    if (unchangedPolls_ > kHeldPollsBeforeWaiting) WaitForHost(kButtonWaitLimitNs);
    const MouseRegisters out = mouse_.Call(in);
    mouseGenerationAtPoll_ = mouse_.Generation();
    return out;
  }
  return mouse_.Call(in);
}

uint8_t PcMachine::VideoPeek(uint16_t offset) {
  Boundary();
  return video_.Peek(offset);
}

void PcMachine::VideoPoke(uint16_t offset, uint8_t value) {
  Boundary();
  video_.Poke(offset, value);
}

void PcMachine::Terminate(int exitCode) {
  if (trace_ != nullptr) trace_->Flush();
  host_.Terminate(exitCode);
  std::abort();  // a host that does not end the process leaves nothing to return to
}

int PcMachine::ArgCount() {
  Boundary();
  return static_cast<int>(config_.args.size());
}

std::string PcMachine::ArgText(int index) {
  Boundary();
  if (index < 1 || index > static_cast<int>(config_.args.size())) return {};
  return config_.args[static_cast<std::size_t>(index - 1)];
}

// ---- BIOS ----

bool PcMachine::BiosKeyAvailable() {
  Boundary();
  if (keyboard_.Available()) return true;
  // The program's main loop asks once per pass. When nothing at all happened since it last asked,
  // let the host sleep until input or the next device event instead of spinning. A sounding tone
  // is counted down in passes, so passes go on at full speed until it stops.
  const uint64_t stamp = ActivityStamp();
  const bool idle = stamp == stampAtKeyCheck_ && !speaker_.On();
  stampAtKeyCheck_ = stamp;
  if (!idle) return false;
  WaitForHost(kIdleWaitLimitNs);
  return keyboard_.Available();
}

uint16_t PcMachine::BiosReadKey() {
  for (;;) {
    Boundary();
    if (keyboard_.Available()) return keyboard_.Take();
    WaitForHost(kIdleWaitLimitNs);
  }
}

uint8_t PcMachine::BiosScreenRows() {
  Boundary();
  return config_.rows;
}

void PcMachine::BiosSetCursor(uint8_t column, uint8_t row) {
  Boundary();
  cursor_ = CursorState{column, row};
}

void PcMachine::SpeakerOn(uint16_t hz) {
  Boundary();
  speaker_.ToneOn(hz);
}

void PcMachine::SpeakerOff() {
  Boundary();
  speaker_.ToneOff();
}

void PcMachine::ConsoleBeep() {
  Boundary();
  speaker_.Beep();
}

}  // namespace korvalin::pc
