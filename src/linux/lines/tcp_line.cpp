#include "linux/lines/tcp_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvalin::host {

namespace {

constexpr uint64_t kConnectPollNs = 10'000'000;  // look at a connection in progress every 10 ms

void Tune(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // a typed key goes out at once
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

// 0 once connected, else the error; EINPROGRESS while still under way.
int ConnectResult(int fd, int timeoutMs) {
  pollfd p{fd, POLLOUT, 0};
  const int ready = poll(&p, 1, timeoutMs);
  if (ready < 0) return errno;
  if (ready == 0) return EINPROGRESS;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

std::unique_ptr<TcpLine> TcpLine::Open(const std::string& host, const std::string& port,
                                       std::string& error) {
  std::unique_ptr<TcpLine> line(new TcpLine());
  if (!line->Start(host, port, error)) return nullptr;
  return line;
}

bool TcpLine::Start(const std::string& host, const std::string& port, std::string& error) {
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  const std::string where = host + ":" + port;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(name.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    error = "cannot find " + host + ": " + gai_strerror(rc);
    return false;
  }
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Address address{};
    std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    address.family = a->ai_family;
    addresses_.push_back(address);
  }
  freeaddrinfo(found);

  int lastError = ECONNREFUSED;
  for (size_t i = 0; i < addresses_.size(); ++i) {
    const Address& a = addresses_[i];
    const int fd = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int result = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
      result = errno == EINPROGRESS ? ConnectResult(fd, kStartTimeoutMs) : errno;
      if (result == EINPROGRESS) result = ETIMEDOUT;
    }
    if (result == 0) {
      nextAddress_ = i;
      MarkUp();
      Take(fd);
      return true;
    }
    close(fd);
    lastError = result;
  }
  error = "cannot connect to " + where + ": " + std::strerror(lastError);
  return false;
}

void TcpLine::Take(int fd) {
  Tune(fd);
  fd_ = fd;
  Opened();
}

TcpLine::~TcpLine() { CloseSocket(); }

void TcpLine::CloseSocket() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  connecting_ = false;
}

ssize_t TcpLine::WriteSome(const uint8_t* data, size_t size) {
  return send(fd_, data, size, MSG_NOSIGNAL);
}

void TcpLine::GoQuiet(pc::MachineTime now) {
  CloseSocket();
  StreamLine::GoQuiet(now);
}

bool TcpLine::TryTakeUp(pc::MachineTime now) {
  if (addresses_.empty()) return false;
  if (connecting_) {
    const int result = ConnectResult(fd_, 0);
    if (result == 0) {
      connecting_ = false;
      Take(fd_);
      return true;
    }
    if (result == EINPROGRESS && now < connectDeadline_) {
      retryAt_ = now + kConnectPollNs;
      return false;
    }
    CloseSocket();
    nextAddress_ = (nextAddress_ + 1) % addresses_.size();
    retryAt_ = now + retryIntervalNs_;
    return false;
  }
  const Address& a = addresses_[nextAddress_];
  const int fd = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) {
    Take(fd);
    return true;
  }
  if (errno != EINPROGRESS) {
    close(fd);
    nextAddress_ = (nextAddress_ + 1) % addresses_.size();
    return false;
  }
  fd_ = fd;
  connecting_ = true;
  connectDeadline_ = now + kConnectTimeoutNs;
  retryAt_ = now + kConnectPollNs;
  return false;
}

}  // namespace korvalin::host
