// The --trace file: one line per event, lower-case hex without 0x. Written as it goes (at most a
// few tens of milliseconds behind, so `tail -f` follows it) and complete however the process ends,
// unless its reader falls behind: then whole lines are dropped and a line says how many (see
// pc::LogFile).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "emulated/trace_sink.h"
#include "linux/log_file.h"

namespace korvalin::pc {

class TraceLog final : public TraceSink {
 public:
  TraceLog() = default;
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Opens (appending) or creates the file; false with a reason when it cannot.
  bool Open(const std::string& path, std::string& error) { return file_.Open(path, error); }
  bool Enabled() const { return file_.IsOpen(); }
  void Line(std::string_view text) override;  // writes text and a line end
  void Flush() override { file_.Flush(); }
  LogFile& File() { return file_; }

 private:
  static constexpr unsigned kLinesPerClockLook = 64;

  LogFile file_;
  unsigned sinceClockLook_ = 0;
};

}  // namespace korvalin::pc
