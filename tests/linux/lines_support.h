// Shared pieces of the line tests: a pseudo-terminal pair made by the test (its slave stands in for
// a serial device, its master for whatever is wired to it), a TCP listener standing in for a server,
// a scratch directory, and the host's service of a line with a machine time the test controls.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulated/uart.h"
#include "linux/lines/stream_line.h"
#include "lines/serial_line.h"
#include "support/machine_times.h"
#include "support/test_line.h"

namespace korvalin::test {

// Both ends of a fresh pseudo-terminal; the master is non-blocking.
class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    char name[256];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name)) {
      CloseMaster();
      return;
    }
    slavePath_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0; }
  int Master() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

// A TCP listener on the loopback interface, standing in for a server; the connection a line makes
// to it is taken without blocking.
class Listener {
 public:
  explicit Listener(int family = AF_INET, int port = 0) : family_(family) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(static_cast<uint16_t>(port));
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      length = sizeof *a;
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Close();
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~Listener() {
    Close();
    DropPeer();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Port() const { return port_; }
  // --line=KIND:HOST:PORT for this listener (KIND: tcp, telnet, rfc2217).
  std::string Spec(const std::string& kind = "tcp") const {
    return kind + ":" + (family_ == AF_INET ? "127.0.0.1" : "[::1]") + ":" + std::to_string(port_);
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // The connection the line made, taken when it is there (non-blocking).
  bool TryAccept() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    peer_ = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  int Peer() const { return peer_; }
  void DropPeer() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }

 private:
  int family_;
  int fd_ = -1;
  int port_ = 0;
  int peer_ = -1;
};

// A directory of its own under the system's temporary directory, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvalin-lines-XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Real time only ends a wait that has stopped moving, never one that is slow: a wait on bulk work
// fails once its count of work done (bytes moved) has stood still for kHangLimit, however long the
// whole takes on a busy machine.
class StallWatch {
 public:
  static constexpr std::chrono::seconds kHangLimit{30};

  // False once count has not changed for kHangLimit.
  bool Moving(uint64_t count) {
    const auto now = std::chrono::steady_clock::now();
    if (count != count_) {
      count_ = count;
      since_ = now;
    }
    return now - since_ < kHangLimit;
  }

 private:
  uint64_t count_ = 0;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

// Writes all of data to a non-blocking descriptor, waiting for room as needed.
inline bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  StallWatch watch;
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (!watch.Moving(size)) return false;
    pollfd w{fd, POLLOUT, 0};
    poll(&w, 1, 10);
  }
  return true;
}
inline bool WriteAll(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

// Whatever a non-blocking descriptor holds right now, appended to out.
inline void ReadAvailable(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// Services a line the way the host loop does: wait on its descriptor (briefly), advance the
// machine time, Service. Machine time moves by stepNs each time, so retries that are due after
// some hundreds of milliseconds come in a few rounds.
class LineService {
 public:
  explicit LineService(pc::SerialLine& line, uint64_t stepNs = 1'000'000) : line_(line), step_(stepNs) {}

  pc::MachineTime Now() const { return now_; }
  void SetStep(uint64_t stepNs) { step_ = stepNs; }

  void Once(int waitMs = 5) {
    const int fd = line_.WaitDescriptor();
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, waitMs);
    } else {
      poll(nullptr, 0, 1);
    }
    now_ = now_ + step_;
    line_.Service(now_);
  }

  // Services the line, then runs each(), until done() holds; returns done(). Only a hang ends it
  // early: progress() counts the work done so far (bytes moved), and the wait fails once that has
  // stood still for StallWatch::kHangLimit. Without it (a few bytes, a reconnection) the whole
  // wait has that long.
  bool Until(const std::function<bool()>& done, const std::function<void()>& each = nullptr,
             const std::function<uint64_t()>& progress = nullptr) {
    StallWatch watch;
    while (!done()) {
      if (!watch.Moving(progress ? progress() : 0)) return done();
      Once();
      if (each) each();
    }
    return true;
  }

  // Takes every byte the line holds for the UART.
  std::string Take() { return TakeAll(line_); }

  // Transmits text as back-to-back characters of charNs each, from the current machine time.
  void Send(const std::string& text, uint64_t charNs = 86'806) {
    for (char c : text) {
      line_.Transmit(static_cast<uint8_t>(c), now_, now_ + charNs);
    }
  }

 private:
  pc::SerialLine& line_;
  uint64_t step_;
  pc::MachineTime now_{1'000'000'000};
};

// A UART on the line, sending the way the program does: each byte is written to the holding
// register, then LSR is read - one read per microsecond of machine time, as on the bus - until the
// transmitter is empty, at most 65535 reads. The host services the line every millisecond of
// machine time in between.
class ProgramSender {
 public:
  static constexpr unsigned kReadsPerWait = 65535;
  static constexpr uint64_t kReadNs = 1000;

  ProgramSender(pc::SerialLine& line, LineService& service, uint16_t divisor = 1)
      : uart_(line), service_(service), now_(service.Now()) {
    uart_.Write(pc::Uart::kLcr, pc::Uart::kLcrDlab, now_);
    uart_.Write(pc::Uart::kDll, static_cast<uint8_t>(divisor), now_);
    uart_.Write(pc::Uart::kDlm, static_cast<uint8_t>(divisor >> 8), now_);
    uart_.Write(pc::Uart::kLcr, 0x03, now_);  // 8N1, DLAB off: the line gets the format
    characterNs_ = pc::Uart::CharacterNs(divisor, 0x03);
  }

  // Sends count copies of byte; false as soon as a wait for the transmitter runs out.
  bool Send(size_t count, uint8_t byte = 0x55) {
    for (size_t i = 0; i < count; ++i) {
      uart_.Write(pc::Uart::kRbrThr, byte, now_);
      unsigned reads = 0;
      for (;;) {
        Tick();
        if ((uart_.Read(pc::Uart::kLsr, now_) & pc::Uart::kLsrTemt) != 0) break;
        if (++reads == kReadsPerWait) return false;
      }
      ++sent_;
    }
    return true;
  }

  pc::MachineTime Now() const { return now_; }
  uint64_t CharacterNs() const { return characterNs_; }
  size_t Sent() const { return sent_; }

 private:
  void Tick() {
    now_ = now_ + kReadNs;
    if (now_ >= service_.Now() + 1'000'000) service_.Once(0);
  }

  pc::Uart uart_;
  LineService& service_;
  pc::MachineTime now_;
  uint64_t characterNs_ = 0;
  size_t sent_ = 0;
};

// 0, 1, ..., 255, 0, 1, ... : a pattern in which a lost, doubled or reordered byte shows.
inline std::string Pattern(size_t size, unsigned seed = 0) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed + i / 256) & 0xFF);
  return out;
}

// A peer far faster than the UART: it writes a long pattern as fast as its descriptor takes it,
// at most segment bytes a write (1: a byte a write, each its own segment on a socket without
// delay). While the UART takes nothing, the line must fill up to its bound, stop waiting on the
// descriptor, and leave the peer held by the kernel; then, with the UART taking bytes at its own
// pace, every byte must arrive in order and the bound must hold throughout.
// A peer that speaks a protocol writes encode(pattern) and the line must deliver the pattern.
inline void ExpectFloodHeldAndDelivered(host::StreamLine& line, int peerFd, size_t total,
                                        size_t segment = SIZE_MAX,
                                        const std::function<std::string(const std::string&)>& encode = nullptr) {
  constexpr size_t kCapacity = host::StreamLine::kReceiveCapacity;
  constexpr size_t kMostPerRound = 64 * 1024;
  const std::string flood = Pattern(total, 11);
  const std::string written = encode ? encode(flood) : flood;
  LineService service(line);
  size_t offset = 0;
  auto write_some = [&] {
    const size_t before = offset;
    while (offset < written.size() && offset - before < kMostPerRound) {
      const ssize_t n = write(peerFd, written.data() + offset, std::min(written.size() - offset, segment));
      if (n <= 0) break;
      offset += static_cast<size_t>(n);
    }
    return offset > before;
  };

  // Phase 1: nothing taken. Stop once the peer has been held for 50 rounds in a row.
  int heldRounds = 0;
  StallWatch watch;
  while (heldRounds < 50 && watch.Moving(offset + line.ReceivedWaiting())) {
    const bool wrote = write_some();
    service.Once(0);
    ASSERT_LE(line.ReceivedWaiting(), kCapacity);
    heldRounds = wrote || line.ReceivedWaiting() < kCapacity ? 0 : heldRounds + 1;
  }
  ASSERT_EQ(heldRounds, 50) << "the peer was never held (wrote " << offset << " bytes)";
  EXPECT_EQ(line.ReceivedWaiting(), kCapacity);
  EXPECT_EQ(line.WaitDescriptor(), -1) << "a full line must not be waited on";
  EXPECT_LT(offset, written.size()) << "the kernel must have held the peer";

  // Phase 2: the UART takes up to 512 bytes a round; the peer keeps writing.
  std::string got;
  ASSERT_TRUE(service.Until(
      [&] { return got.size() == flood.size(); },
      [&] {
        write_some();
        ASSERT_LE(line.ReceivedWaiting(), kCapacity);
        TakingReceiver some(512);
        line.Deliver(some);
        got += some.bytes;
      },
      [&] { return got.size(); }))
      << "received " << got.size() << " of " << flood.size();
  EXPECT_TRUE(got == flood) << "a byte was lost, doubled or reordered";
  EXPECT_GE(line.WaitDescriptor(), 0) << "with room again the line is waited on";
}

}  // namespace korvalin::test
