#include "linux/lines/line_log.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "linux/monotonic_clock.h"
#include "lines/serial_line.h"

namespace korvalin::host {

bool ParseLogFormat(std::string_view text, LogFormat& format, std::string& error) {
  LogFormat result;
  const size_t comma = text.find(',');
  const std::string_view form = text.substr(0, comma);
  const std::string_view clock = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  if (form == "raw") {
    result.form = LogFormat::Raw;
  } else if (form == "text") {
    result.form = LogFormat::Text;
  } else if (form == "hex") {
    result.form = LogFormat::Hex;
  } else {
    error = "--log-format must be raw, text or hex (text and hex may add ,wall or ,elapsed), not '" +
            std::string(text) + "'";
    return false;
  }
  if (comma != std::string_view::npos) {
    if (result.form == LogFormat::Raw || (clock != "wall" && clock != "elapsed")) {
      error = "--log-format: text and hex take ,wall or ,elapsed; '" + std::string(text) + "' is not understood";
      return false;
    }
    result.elapsed = clock == "elapsed";
  }
  format = result;
  return true;
}

std::string ElapsedStamp(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "+%llu.%03u", static_cast<unsigned long long>(ns / pc::kNsPerSecond),
                static_cast<unsigned>((ns % pc::kNsPerSecond) / 1'000'000));
  return text;
}

void AppendTextByte(uint8_t byte, std::string& out) {
  switch (byte) {
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (byte >= 0x20 && byte < 0x7F) {
    out += static_cast<char>(byte);
    return;
  }
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

void AppendHexByte(uint8_t byte, bool first, std::string& out) {
  static const char kDigits[] = "0123456789abcdef";
  if (!first) out += ' ';
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

bool LineLog::Open(const std::string& path, const LogFormat& format, const std::string& lineName,
                   std::string& error) {
  if (!file_.Open(path, error)) return false;
  format_ = format;
  start_ = pc::MonotonicNow();
  file_.SetStamp([this] { return Stamp(); });
  if (format_.form != LogFormat::Raw) {
    std::string name;
    for (char c : lineName) AppendTextByte(static_cast<uint8_t>(c), name);
    file_.Append(Stamp() + " -- log of " + name + "\n");
  }
  return true;
}

std::string LineLog::Stamp() const {
  if (format_.elapsed) return ElapsedStamp(NsAfter(pc::MonotonicNow(), start_));
  return pc::WallStampNow();
}

void LineLog::Byte(bool received, uint8_t byte, pc::MachineTime now) {
  if (!file_.IsOpen()) return;
  if (format_.form == LogFormat::Raw) {
    if (received) file_.Append(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    return;
  }
  const unsigned limit = format_.form == LogFormat::Text ? kTextChunk : kHexChunk;
  if (chunkOpen_ && (received != chunkReceived_ || now >= lastByte_ + kPauseNs || chunkBytes_ >= limit)) {
    EndChunk();
  }
  record_.clear();
  if (!chunkOpen_) {
    record_ = Stamp();
    record_ += received ? " RX " : " TX ";
    chunkOpen_ = true;
    chunkReceived_ = received;
    chunkBytes_ = 0;
  }
  if (format_.form == LogFormat::Text) {
    AppendTextByte(byte, record_);
  } else {
    AppendHexByte(byte, chunkBytes_ == 0, record_);
  }
  ++chunkBytes_;
  lastByte_ = now;
  if (!file_.Append(record_)) {
    // Dropped (the reader is behind): the next byte starts a record of its own.
    chunkOpen_ = false;
    file_.SetLineOpen(false);
    return;
  }
  file_.SetLineOpen(true);
  if (format_.form == LogFormat::Text && byte == '\n') EndChunk();
}

void LineLog::EndChunk() {
  if (!chunkOpen_) return;
  chunkOpen_ = false;
  file_.Append("\n");
  file_.SetLineOpen(false);
}

void LineLog::SentDropped(uint64_t count, const std::string& since) {
  if (!file_.IsOpen() || format_.form == LogFormat::Raw) return;
  EndChunk();
  file_.Append(Stamp() + " -- " + std::to_string(count) + " sent bytes dropped since " + since +
               ": the line took no more\n");
}

void LineLog::Tick(pc::MachineTime now) {
  if (chunkOpen_ && now >= lastByte_ + kPauseNs) EndChunk();
}

pc::MachineTime LineLog::NextEvent() const { return chunkOpen_ ? lastByte_ + kPauseNs : pc::kMachineNever; }

bool LoggedLine::Service(pc::MachineTime now) {
  now_ = std::max(now_, now);
  const bool received = inner_->Service(now);
  log_.Tick(now);
  return received;
}

void LoggedLine::Deliver(pc::LineReceiver& receiver) {
  // Each byte is logged as it goes in.
  struct Logging final : pc::LineReceiver {
    LoggedLine& line;
    pc::LineReceiver& receiver;
    Logging(LoggedLine& l, pc::LineReceiver& r) : line(l), receiver(r) {}
    bool CanReceive(pc::MachineTime since) const override { return receiver.CanReceive(since); }
    void Receive(uint8_t byte, pc::MachineTime since, pc::LineConditions conditions) override {
      line.log_.Received(byte, std::max(since, line.now_));
      receiver.Receive(byte, since, conditions);
    }
  } logging(*this, receiver);
  inner_->Deliver(logging);
}

}  // namespace korvalin::host
