#include "linux/lines/line_factory.h"

#include "linux/shown_text.h"

#include <cstdio>
#include <string_view>

#include "linux/lines/device_line.h"
#include "linux/lines/pty_line.h"
#include "linux/lines/tcp_line.h"
#include "linux/lines/telnet_line.h"
#include "lines/loopback_line.h"
#include "lines/null_line.h"

namespace korvalin::host {

namespace {

constexpr std::string_view kPtyPrefix = "pty:";
constexpr std::string_view kTcpPrefix = "tcp:";
constexpr std::string_view kTelnetPrefix = "telnet:";
constexpr std::string_view kRfc2217Prefix = "rfc2217:";

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The network kinds: a prefix, then HOST:PORT.
constexpr std::string_view kNetworkPrefixes[] = {kTcpPrefix, kTelnetPrefix, kRfc2217Prefix};

std::string_view NetworkPrefix(const std::string& spec) {
  for (std::string_view prefix : kNetworkPrefixes) {
    if (StartsWith(spec, prefix)) return prefix;
  }
  return {};
}

// "tcp:HOST:PORT" (or telnet:, rfc2217:): the port follows the last colon, so that an IPv6
// address can stand bare or in brackets.
bool SplitHostPort(const std::string& spec, std::string& host, std::string& port, std::string& error) {
  const std::string_view prefix = NetworkPrefix(spec);
  const std::string kind(prefix.substr(0, prefix.size() - 1));
  const std::string rest = spec.substr(prefix.size());
  const size_t colon = rest.rfind(':');
  const std::string needs = kind + " needs a host and a port (" + kind + ":HOST:PORT)";
  if (colon == std::string::npos || colon == 0) {
    error = needs;
    return false;
  }
  host = rest.substr(0, colon);
  port = rest.substr(colon + 1);
  if (host == "[]") {
    error = needs;
    return false;
  }
  unsigned long value = 0;
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') digits = false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!digits || value == 0 || value > 65535) {
    error = "the port must be a number from 1 to 65535";
    return false;
  }
  return true;
}

}  // namespace

bool ValidLineSpec(const std::string& spec, std::string& error) {
  if (spec.empty()) {
    error = "say loopback, null, pty, pty:LINK, tcp:HOST:PORT, telnet:HOST:PORT, rfc2217:HOST:PORT or a device path";
    return false;
  }
  if (StartsWith(spec, kPtyPrefix) && spec.size() == kPtyPrefix.size()) {
    error = "pty: needs the path of the link to make (pty:LINK)";
    return false;
  }
  if (!NetworkPrefix(spec).empty()) {
    std::string host, port;
    return SplitHostPort(spec, host, port, error);
  }
  return true;
}

std::string LineName(const std::string& spec, pc::SerialLine& line) {
  if (auto* pty = dynamic_cast<PtyLine*>(&line)) {
    return pty->LinkPath().empty() ? pty->SlavePath() : pty->SlavePath() + " (link " + pty->LinkPath() + ")";
  }
  if (StartsWith(spec, kTcpPrefix)) return spec.substr(kTcpPrefix.size());
  return spec;
}

std::unique_ptr<pc::SerialLine> OpenLine(const std::string& spec, pc::TraceLog* trace,
                                         std::string& error) {
  std::string reason;
  if (!ValidLineSpec(spec, reason)) {
    error = "korvalin: bad --line '" + spec + "': " + reason;
    return nullptr;
  }
  if (spec == "loopback") return std::make_unique<pc::LoopbackLine>();
  if (spec == "null") return std::make_unique<pc::NullLine>();

  if (spec == "pty" || StartsWith(spec, kPtyPrefix)) {
    const std::string link = spec == "pty" ? std::string() : spec.substr(kPtyPrefix.size());
    std::unique_ptr<PtyLine> line = PtyLine::Open(link, trace, reason);
    if (!line) {
      error = "korvalin: " + reason;
      return nullptr;
    }
    if (link.empty()) {
      std::fprintf(stderr, "korvalin: line is %s\n", line->SlavePath().c_str());
    } else {
      std::fprintf(stderr, "korvalin: line is %s (link %s)\n", line->SlavePath().c_str(),
                   ShownText(link).c_str());
    }
    std::fflush(stderr);
    return line;
  }

  if (const std::string_view prefix = NetworkPrefix(spec); !prefix.empty()) {
    std::string host, port;
    SplitHostPort(spec, host, port, reason);
    std::unique_ptr<pc::SerialLine> line;
    if (prefix == kTcpPrefix) {
      line = TcpLine::Open(host, port, reason);
    } else {
      const auto kind = prefix == kTelnetPrefix ? TelnetLine::Kind::Telnet : TelnetLine::Kind::ComPort;
      line = TelnetLine::Open(kind, host, port, trace, reason);
    }
    if (!line) {
      error = "korvalin: " + reason;
      return nullptr;
    }
    return line;
  }

  std::unique_ptr<DeviceLine> line = DeviceLine::Open(spec, trace, reason);
  if (!line) {
    error = "korvalin: " + reason;
    return nullptr;
  }
  return line;
}

}  // namespace korvalin::host
