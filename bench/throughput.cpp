// Korvalin's receive path measured end to end on the emulated PC, on the real clock, with the
// screen drawn into a pseudo-terminal that a reader thread drains as a fast terminal would.
//
//   korvalin_bench loopback interrupt|polling [KiB]   typed text round the loopback plug at 115200
//   korvalin_bench stream   interrupt|polling [KiB]   a peer sending continuously at 115200
//   korvalin_bench device   interrupt|polling [KiB]   the same peer writing into a pseudo-terminal
//                                                     that the host opens as a serial device
//   korvalin_bench idle [seconds]                     CPU of an idle Korvalin, and one key's latency
//   korvalin_bench calls                              CPU of one platform call of each kind
//
// Reports bytes lost (sent on the line but never shown in yellow), CPU seconds of the program's
// thread per MiB received, and the time from a byte's arrival at the card to the first terminal
// output after it was written into video memory, and the bytes written to the terminal for each
// byte shown.
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "program/core/startup.h"
#include "linux/lines/device_line.h"
#include "linux/terminal.h"
#include "linux/terminal_host.h"
#include "linux/monotonic_clock.h"
#include "time/clock.h"
#include "lines/loopback_line.h"
#include "emulated/machine.h"
#include "platform/machine_access.h"
#include "platform/text_console.h"
#include "platform/video_console.h"

namespace korvalin::bench {
namespace {

constexpr uint64_t kCharNs115200 = 86'806;  // ten bits at 115200 bit/s
constexpr uint16_t kKeyF2 = 0x3C00;
constexpr uint16_t kKeyAltX = 0x2D00;

struct Ended {
  int code;
};

uint64_t ThreadCpuNs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto ns = [](const timeval& t) { return uint64_t(t.tv_sec) * 1'000'000'000ULL + uint64_t(t.tv_usec) * 1000ULL; };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Counts what the program writes in the received colour (yellow), with the time of each write.
class CountingConsole final : public TextConsole {
 public:
  CountingConsole(TextConsole& inner, pc::Clock& clock) : inner_(inner), clock_(clock) {}
  void SetWindow(int x1, int y1, int x2, int y2) override { inner_.SetWindow(x1, y1, x2, y2); }
  void ClearWindow() override { inner_.ClearWindow(); }
  void MoveCursor(int x, int y) override { inner_.MoveCursor(x, y); }
  int CursorColumn() override { return inner_.CursorColumn(); }
  int CursorRow() override { return inner_.CursorRow(); }
  int WindowBottom() override { return inner_.WindowBottom(); }
  void SetForeground(uint8_t colour) override {
    foreground_ = colour;
    inner_.SetForeground(colour);
  }
  void SetBackground(uint8_t colour) override { inner_.SetBackground(colour); }
  void PutText(std::string_view text) override {
    inner_.PutText(text);
    if (foreground_ == 14 && text.size() == 1) shownAt.push_back(clock_.Now().ns);
  }
  void PutNumber(long value, int width) override { inner_.PutNumber(value, width); }
  void PutLine(std::string_view text) override { inner_.PutLine(text); }
  bool KeyWaiting() override { return inner_.KeyWaiting(); }
  uint8_t ReadKeyCode() override { return inner_.ReadKeyCode(); }
  void ToneOn(uint16_t hz) override { inner_.ToneOn(hz); }
  void ToneOff() override { inner_.ToneOff(); }
  void SetDirectVideo(bool direct) override { inner_.SetDirectVideo(direct); }

  std::vector<uint64_t> shownAt;

 private:
  TextConsole& inner_;
  pc::Clock& clock_;
  uint8_t foreground_ = 7;
};

// A peer that sends continuously at 115200 bit/s once the card is set to divisor 1 and has
// settled: the program spends 100 ms in delays after setting the rate and flushes the receiver
// twice, so bytes sent in that time are lost on any PC.
constexpr uint64_t kPeerStartNs = 300'000'000;
class StreamLine final : public pc::SerialLine {
 public:
  StreamLine(pc::Clock& clock, size_t total) : clock_(clock), total_(total) {}
  void Transmit(uint8_t, pc::MachineTime, pc::MachineTime) override {}
  bool NextReceived(pc::MachineTime& since) const override {
    if (!active_ || next_ >= total_) return false;
    since = pc::MachineTime{ArrivalNs(next_)};
    return true;
  }
  void Deliver(pc::LineReceiver& receiver) override {
    while (active_ && next_ < total_ && receiver.CanReceive(pc::MachineTime{ArrivalNs(next_)})) {
      const size_t index = next_++;
      receiver.Receive(static_cast<uint8_t>('A' + index % 26), pc::MachineTime{ArrivalNs(index)}, {});
    }
  }
  void SetFormat(const pc::LineFormat& format, pc::MachineTime) override {
    if (format.rate == 115200 && !active_) {
      active_ = true;
      startNs_ = clock_.Now().ns + kPeerStartNs;
    }
  }
  void SetModemOutputs(const pc::ModemOutputs&, pc::MachineTime) override {}
  pc::ModemInputs Inputs() override { return {.cts = true, .dsr = true, .dcd = true}; }

  uint64_t ArrivalNs(size_t index) const { return startNs_ + index * kCharNs115200; }
  size_t Delivered() const { return next_; }
  bool Done() const { return active_ && next_ >= total_; }

 private:
  pc::Clock& clock_;
  size_t total_;
  size_t next_ = 0;
  bool active_ = false;
  uint64_t startNs_ = 0;
};

// A peer on the far side of a pseudo-terminal, writing at 115200 bit/s from startNs on: the host's
// device line reads what it wrote, as it would from a serial adapter. Notes when each byte went.
class PtyPeer {
 public:
  PtyPeer(int master, pc::Clock& clock, size_t total) : master_(master), clock_(clock), total_(total) {
    wroteAt_.resize(total);
  }
  ~PtyPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Start(uint64_t startNs) {
    startNs_ = startNs;
    thread_ = std::thread([this] { Run(); });
  }
  bool Done() const { return done_; }
  uint64_t WroteAt(size_t index) const { return wroteAt_[index]; }

 private:
  void Run() {
    size_t next = 0;
    while (!stop_ && next < total_) {
      const uint64_t now = clock_.Now().ns;
      const size_t due = now < startNs_ ? 0 : std::min(total_, size_t((now - startNs_) / kCharNs115200) + 1);
      char chunk[256];
      size_t n = 0;
      while (next + n < due && n < sizeof chunk) {
        chunk[n] = static_cast<char>('A' + (next + n) % 26);
        ++n;
      }
      if (n > 0) {
        const ssize_t w = write(master_, chunk, n);
        const uint64_t at = clock_.Now().ns;
        for (ssize_t k = 0; k < w; ++k) wroteAt_[next + size_t(k)] = at;
        if (w > 0) next += size_t(w);
      }
      usleep(100);
    }
    done_ = true;
  }
  int master_;
  pc::Clock& clock_;
  size_t total_;
  uint64_t startNs_ = 0;
  std::vector<uint64_t> wroteAt_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The loopback plug, counting what goes round and when it comes back.
class CountingLoopback final : public pc::SerialLine {
 public:
  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override {
    arrivals.push_back(end.ns);
    inner_.Transmit(byte, start, end);
  }
  bool NextReceived(pc::MachineTime& since) const override { return inner_.NextReceived(since); }
  void Deliver(pc::LineReceiver& receiver) override { inner_.Deliver(receiver); }
  void SetFormat(const pc::LineFormat& format, pc::MachineTime now) override { inner_.SetFormat(format, now); }
  void SetModemOutputs(const pc::ModemOutputs& outputs, pc::MachineTime now) override {
    inner_.SetModemOutputs(outputs, now);
  }
  pc::ModemInputs Inputs() override { return inner_.Inputs(); }
  std::vector<uint64_t> arrivals;

 private:
  pc::LoopbackLine inner_;
};

// Drains the terminal side of the pty and notes when output came out.
class TerminalReader {
 public:
  TerminalReader(int fd, pc::Clock& clock) : fd_(fd), clock_(clock), thread_([this] { Run(); }) {}
  ~TerminalReader() {
    stop_ = true;
    thread_.join();
  }
  std::vector<uint64_t> Times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  size_t Bytes() const { return bytes_; }
  // Blocks until output appears after `since`, or the timeout passes; returns the time or 0.
  uint64_t WaitOutputAfter(uint64_t since, uint64_t timeoutNs) {
    const uint64_t end = clock_.Now().ns + timeoutNs;
    while (clock_.Now().ns < end) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::lower_bound(times_.begin(), times_.end(), since);
        if (it != times_.end()) return *it;
      }
      usleep(100);
    }
    return 0;
  }

 private:
  void Run() {
    char buf[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      const uint64_t now = clock_.Now().ns;
      bytes_ += static_cast<size_t>(n);
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(now);
    }
  }
  int fd_;
  pc::Clock& clock_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> bytes_{0};
  std::mutex mutex_;
  std::vector<uint64_t> times_;
  std::thread thread_;
};

// Forwards to the terminal host, but ends a run by unwinding back to the benchmark.
class BenchHost final : public pc::HostLink {
 public:
  explicit BenchHost(host::TerminalHost& inner) : inner_(inner) {}
  void Attach(const pc::PcMachine& machine) { machine_ = &machine; }
  void ServiceHost(pc::HostTime until) override {
    if (onPump && machine_ != nullptr) onPump(machine_->Now().ns);
    inner_.ServiceHost(until);
  }
  [[noreturn]] void Terminate(int exitCode) override {
    inner_.DrawNow();
    throw Ended{exitCode};
  }
  void Bell() override { inner_.Bell(); }
  std::function<void(uint64_t)> onPump;

 private:
  host::TerminalHost& inner_;
  const pc::PcMachine* machine_ = nullptr;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * double(values.size() - 1) + 0.5));
  return values[index];
}

struct Rig {
  pc::MonotonicClock clock;
  int master = -1;
  int slave = -1;
  std::unique_ptr<host::UserTerminal> terminal;
  std::unique_ptr<TerminalReader> reader;

  Rig() {
    winsize size{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      std::perror("openpty");
      std::exit(1);
    }
    terminal = std::make_unique<host::UserTerminal>();
    std::string error;
    if (!terminal->Open(slave, slave, true, error)) {
      std::fprintf(stderr, "terminal: %s\n", error.c_str());
      std::exit(1);
    }
    reader = std::make_unique<TerminalReader>(master, clock);
  }
};

enum class Source { Loopback, Stream, Device };

int RunThroughput(Source source, bool polling, size_t kib) {
  const bool loopback = source == Source::Loopback;
  Rig rig;
  const size_t total = kib * 1024;
  CountingLoopback plug;
  StreamLine stream(rig.clock, total);
  // The device: the slave side of a second pseudo-terminal, opened as the host opens a serial
  // adapter; the peer writes into the master side.
  int peerMaster = -1, peerSlave = -1;
  std::unique_ptr<host::DeviceLine> device;
  std::unique_ptr<PtyPeer> peer;
  if (source == Source::Device) {
    if (openpty(&peerMaster, &peerSlave, nullptr, nullptr, nullptr) != 0) {
      std::perror("openpty");
      return 1;
    }
    std::string error;
    device = host::DeviceLine::Open(ptsname(peerMaster), nullptr, error);
    if (!device) {
      std::fprintf(stderr, "device line: %s\n", error.c_str());
      return 1;
    }
    peer = std::make_unique<PtyPeer>(peerMaster, rig.clock, total);
  }
  pc::SerialLine& line = loopback ? static_cast<pc::SerialLine&>(plug)
                         : device ? static_cast<pc::SerialLine&>(*device)
                                  : static_cast<pc::SerialLine&>(stream);

  host::TerminalHost terminalHost(*rig.terminal, rig.clock, line, true);
  BenchHost benchHost(terminalHost);
  pc::MachineConfig config;
  config.args = {polling ? "-i0" : "-i5", "-a300", "-p8N1"};
  pc::PcMachine machine(config, rig.clock, line, benchHost);
  terminalHost.Attach(machine);
  benchHost.Attach(machine);
  VideoConsole video(machine);
  CountingConsole console(video, rig.clock);
  SetMachine(&machine);
  SetConsole(&console);
  // Room for every record up front: growing a vector mid-run would stall the program's thread.
  console.shownAt.reserve(total + 64);
  plug.arrivals.reserve(total + 64);

  machine.Keyboard().Enqueue(kKeyF2);
  if (loopback) {
    for (size_t i = 0; i < total; ++i) machine.Keyboard().Enqueue(static_cast<uint16_t>('a' + i % 26));
    machine.Keyboard().Enqueue(kKeyAltX);
  } else {
    // Alt+X once the peer has finished and the screen has caught up. The pty peer starts once the
    // card runs at divisor 1 and the rate has settled.
    bool sent = false;
    bool peerStarted = false;
    uint64_t doneAt = 0;
    benchHost.onPump = [&](uint64_t now) {
      if (peer && !peerStarted && machine.Card().Divisor() == 1 && !(machine.Card().Lcr() & 0x80)) {
        peerStarted = true;
        peer->Start(rig.clock.Now().ns + kPeerStartNs);
      }
      if (sent || !(peer ? peer->Done() : stream.Done())) return;
      if (doneAt == 0) doneAt = now;
      if (now - doneAt > 200'000'000) {
        machine.Keyboard().Enqueue(kKeyAltX);
        sent = true;
      }
    };
  }

  const uint64_t cpuStart = ThreadCpuNs();
  const uint64_t wallStart = rig.clock.Now().ns;
  try {
    ProgramMain();
  } catch (const Ended&) {
  }
  const uint64_t cpu = ThreadCpuNs() - cpuStart;
  const uint64_t wall = rig.clock.Now().ns - wallStart;
  usleep(50'000);

  const size_t sent = loopback ? plug.arrivals.size() : peer ? total : stream.Delivered();
  const size_t shown = console.shownAt.size();
  const std::vector<uint64_t> outputs = rig.reader->Times();
  std::vector<double> latencyMs;
  for (size_t i = 0; i < shown && i < sent; ++i) {
    const uint64_t arrival = loopback ? plug.arrivals[i] : peer ? peer->WroteAt(i) : stream.ArrivalNs(i);
    auto it = std::lower_bound(outputs.begin(), outputs.end(), console.shownAt[i]);
    if (it == outputs.end()) continue;
    latencyMs.push_back(double(*it - std::min(arrival, *it)) / 1e6);
  }
  const double mib = double(shown) / (1024.0 * 1024.0);
  std::printf("%-8s %-9s sent %7zu  shown %7zu  lost %5zu  cpu %6.2f s/MiB  wall %6.2f s  "
              "latency ms p50 %5.1f p99 %5.1f max %5.1f  terminal %zu KiB (%.2f bytes a byte shown)\n",
              loopback ? "loopback" : peer ? "device" : "stream", polling ? "polling" : "interrupt", sent, shown,
              sent > shown ? sent - shown : 0, mib > 0 ? double(cpu) / 1e9 / mib : 0.0, double(wall) / 1e9,
              Percentile(latencyMs, 0.5), Percentile(latencyMs, 0.99), Percentile(latencyMs, 1.0),
              rig.reader->Bytes() / 1024, shown > 0 ? double(rig.reader->Bytes()) / double(shown) : 0.0);
  SetMachine(nullptr);
  SetConsole(nullptr);
  peer.reset();
  device.reset();
  if (peerMaster >= 0) close(peerMaster);
  if (peerSlave >= 0) close(peerSlave);
  return sent == shown ? 0 : 1;
}

int RunIdle(int seconds) {
  Rig rig;
  pc::LoopbackLine line;
  host::TerminalHost terminalHost(*rig.terminal, rig.clock, line, true);
  BenchHost benchHost(terminalHost);
  pc::MachineConfig config;
  config.args = {"-i5", "-a300"};
  pc::PcMachine machine(config, rig.clock, line, benchHost);
  terminalHost.Attach(machine);
  benchHost.Attach(machine);
  VideoConsole console(machine);
  SetMachine(&machine);
  SetConsole(&console);

  uint64_t cpuStart = 0, idleStart = 0, cpuIdle = 0, idleNs = 0, typedAt = 0;
  int phase = 0;
  benchHost.onPump = [&](uint64_t) {
    const uint64_t now = rig.clock.Now().ns;
    if (phase == 0 && now > 500'000'000) {  // settled: measure from here
      phase = 1;
      cpuStart = ThreadCpuNs();
      idleStart = now;
    } else if (phase == 1 && now - idleStart > uint64_t(seconds) * 1'000'000'000ULL) {
      cpuIdle = ThreadCpuNs() - cpuStart;
      idleNs = now - idleStart;
      phase = 2;
      typedAt = rig.clock.Now().ns;
      const char key = 'k';
      if (write(rig.master, &key, 1) != 1) std::perror("write");
    } else if (phase == 2 && now - typedAt > 300'000'000) {
      phase = 3;
      machine.Keyboard().Enqueue(kKeyAltX);
    }
  };
  try {
    ProgramMain();
  } catch (const Ended&) {
  }
  const uint64_t shownAt = rig.reader->WaitOutputAfter(typedAt, 1'000'000'000);
  std::printf("idle     %d s  cpu %.3f%% of one core  typed key on the terminal after %.1f ms\n", seconds,
              100.0 * double(cpuIdle) / double(idleNs ? idleNs : 1),
              shownAt ? double(shownAt - typedAt) / 1e6 : -1.0);
  SetMachine(nullptr);
  SetConsole(nullptr);
  return 0;
}

// The cost of a platform call on the real clock, the cost that every glyph drawn is made of.
int RunCalls() {
  struct QuietHost final : pc::HostLink {
    pc::Clock& clock;
    explicit QuietHost(pc::Clock& c) : clock(c) {}
    void ServiceHost(pc::HostTime until) override {
      const uint64_t now = clock.Now().ns;
      if (now < until.ns) usleep(static_cast<useconds_t>((until.ns - now) / 1000));
    }
    [[noreturn]] void Terminate(int exitCode) override { throw Ended{exitCode}; }
    void Bell() override {}
  };
  pc::MonotonicClock clock;
  pc::LoopbackLine line;
  QuietHost host(clock);
  pc::PcMachine machine(pc::MachineConfig{}, clock, line, host);
  auto measure = [&](const char* what, int count, auto&& call) {
    const uint64_t cpu = ThreadCpuNs();
    for (int i = 0; i < count; ++i) call(i);
    std::printf("calls    %-22s %6.1f ns of CPU each\n", what, double(ThreadCpuNs() - cpu) / count);
  };
  measure("VideoPeek", 4'000'000, [&](int i) { (void)machine.VideoPeek(static_cast<uint16_t>(i & 0xFFF)); });
  measure("VideoPoke", 4'000'000, [&](int i) { machine.VideoPoke(static_cast<uint16_t>(i & 0xFFF), 'x'); });
  measure("PortIn (card LSR)", 1'000'000, [&](int) { (void)machine.PortIn(0x305); });
  measure("BiosKeyAvailable busy", 1'000'000, [&](int) {
    machine.SpeakerOn(500);  // a sounding tone keeps the key check from idling
    (void)machine.BiosKeyAvailable();
  });
  return 0;
}

}  // namespace
}  // namespace korvalin::bench

int main(int argc, char** argv) {
  using namespace korvalin::bench;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "idle") return RunIdle(argc > 2 ? std::atoi(argv[2]) : 5);
  if (what == "calls") return RunCalls();
  if ((what == "loopback" || what == "stream" || what == "device") && argc > 2) {
    const std::string mode = argv[2];
    const size_t kib = argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 100;
    const Source source = what == "loopback" ? Source::Loopback : what == "stream" ? Source::Stream : Source::Device;
    return RunThroughput(source, mode == "polling", kib);
  }
  std::fprintf(stderr,
               "usage: korvalin_bench loopback|stream|device interrupt|polling [KiB] | idle [seconds] | calls\n");
  return 2;
}
