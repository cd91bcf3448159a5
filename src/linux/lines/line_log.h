// The --log file: what the line carried.
//
// - raw (the default): the bytes received, exactly as they came off the line (before any --map).
// - text / hex: both directions, one record per chunk, e.g.
//     2026-12-13 23:50:01.123 RX Hello\r\n
//     2026-12-13 23:50:01.410 TX 41 54 0d
//   A chunk ends when the direction changes, after a pause of kPauseNs, after a line feed (text)
//   and at kTextChunk / kHexChunk bytes. ",elapsed" stamps seconds since the log was opened
//   (+12.345) instead of the wall clock. Text shows printable ASCII as it is, \r \n \t \\, and
//   every other byte as \xHH.
// Sent bytes are logged as they go onto the line (after --map-out); received bytes as the card
// takes them in. The file is appended and written as data arrives (see pc::LogFile); a reader
// that falls behind loses whole records, and a note stamped like the records says how many.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "linux/lines/forwarding_line.h"
#include "linux/log_file.h"
#include "time/machine_time.h"

namespace korvalin::host {

struct LogFormat {
  enum Form { Raw, Text, Hex } form = Raw;
  bool elapsed = false;  // time since start instead of the wall clock
};

// "raw", "text", "hex", optionally followed by ",wall" or ",elapsed". False with a one-line reason.
bool ParseLogFormat(std::string_view text, LogFormat& format, std::string& error);

// The pieces of a readable record, for the log and its tests.
using pc::WallStamp;                    // local time, "YYYY-MM-DD HH:MM:SS.mmm"
std::string ElapsedStamp(uint64_t ns);  // "+S.mmm"
void AppendTextByte(uint8_t byte, std::string& out);
void AppendHexByte(uint8_t byte, bool first, std::string& out);

class LineLog {
 public:
  static constexpr uint64_t kPauseNs = 100'000'000;
  static constexpr unsigned kTextChunk = 64;
  static constexpr unsigned kHexChunk = 16;

  bool Open(const std::string& path, const LogFormat& format, const std::string& lineName,
            std::string& error);
  bool Enabled() const { return file_.IsOpen(); }

  // now: machine time, for the pauses between chunks.
  void Received(uint8_t byte, pc::MachineTime now) { Byte(true, byte, now); }
  void Sent(uint8_t byte, pc::MachineTime now) { Byte(false, byte, now); }
  // Ends a chunk after a pause. (The file is written out by the host's timer, on the host clock.)
  void Tick(pc::MachineTime now);
  // The machine time at which Tick ends the open chunk (pc::kMachineNever: none is open).
  pc::MachineTime NextEvent() const;

  pc::LogFile& File() { return file_; }

 private:
  void Byte(bool received, uint8_t byte, pc::MachineTime now);
  void EndChunk();
  std::string Stamp() const;

  pc::LogFile file_;
  LogFormat format_;
  pc::HostTime start_;  // when the log was opened
  bool chunkOpen_ = false;
  bool chunkReceived_ = false;
  unsigned chunkBytes_ = 0;
  pc::MachineTime lastByte_;
  std::string record_;
};

// The line the log sees: wraps the line as opened and reports each byte taken in and sent out, and
// ends the log's chunks after a pause. Put it where the mapping would wrap the opened line, so
// that the log has the bytes of the wire.
class LoggedLine final : public ForwardingLine {
 public:
  LoggedLine(std::unique_ptr<pc::SerialLine> inner, LineLog& log) : ForwardingLine(std::move(inner)), log_(log) {}

  void Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) override {
    log_.Sent(byte, start);
    inner_->Transmit(byte, start, end);
  }
  void Deliver(pc::LineReceiver& receiver) override;
  bool Service(pc::MachineTime now) override;
  pc::MachineTime NextEvent() const override { return std::min(inner_->NextEvent(), log_.NextEvent()); }

 private:
  LineLog& log_;
  pc::MachineTime now_;
};

}  // namespace korvalin::host
