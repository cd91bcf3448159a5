// A raw TCP connection behind the card's connector, for example to a serial server: bytes pass
// unchanged both ways (no telnet or other processing). A connection lost later makes the line
// quiet; Korvalin connects again every second, to the addresses found at start. A line that
// speaks a protocol over the connection (see TelnetLine) builds on this one and is told of each
// connection made (Opened).
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "linux/lines/stream_line.h"

namespace korvalin::host {

class TcpLine : public StreamLine {
 public:
  static constexpr uint64_t kRetryNs = 1'000'000'000;
  static constexpr int kStartTimeoutMs = 5000;
  static constexpr uint64_t kConnectTimeoutNs = 3'000'000'000;

  // Resolves host (a name, an IPv4 address, or an IPv6 address with or without brackets) and
  // connects, waiting up to kStartTimeoutMs per address. Null with a one-line reason in error
  // when no address answers.
  static std::unique_ptr<TcpLine> Open(const std::string& host, const std::string& port,
                                       std::string& error);
  ~TcpLine() override;

  // Bytes only: no wire, so no parity, no stop bits but one, no break, no modem lines (the rate is
  // the far side's own business).
  pc::LineCarriage Carriage(const pc::LineFormat& asked) const override {
    pc::LineCarriage carriage{.wire = false, .breaks = false, .modemLines = false, .held = asked};
    carriage.held.dataBits = 8;
    carriage.held.parity = pc::Parity::None;
    carriage.held.stopBits = pc::StopBits::One;
    return carriage;
  }
  pc::LineState State() const override {
    return Connected() ? pc::LineState::Connected : pc::LineState::Reconnecting;
  }

 protected:
  TcpLine() : StreamLine(kRetryNs) {}

  // Resolves and connects as Open says; false with the reason in error.
  bool Start(const std::string& host, const std::string& port, std::string& error);
  // A connection has just been made (at start and after each reconnection), before anything is
  // read from it.
  virtual void Opened() {}
  void GoQuiet(pc::MachineTime now) override;
  ssize_t WriteSome(const uint8_t* data, size_t size) override;

 private:
  struct Address {
    sockaddr_storage address;
    socklen_t length;
    int family;
  };

  bool TryTakeUp(pc::MachineTime now) override;
  bool ZeroReadEnds() const override { return true; }
  // A socket has connected: tuned and taken as the line's.
  void Take(int fd);
  void CloseSocket();

  std::vector<Address> addresses_;
  size_t nextAddress_ = 0;
  bool connecting_ = false;
  pc::MachineTime connectDeadline_;
};

}  // namespace korvalin::host
