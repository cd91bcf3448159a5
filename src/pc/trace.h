// The --trace file: one line per event, lower-case hex without 0x.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace korvalin::pc {

class TraceLog {
 public:
  TraceLog() = default;
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Opens (appending) or creates the file; false with a reason when it cannot.
  bool Open(const std::string& path, std::string& error);
  bool Enabled() const { return file_ != nullptr; }
  void Line(std::string_view text);  // writes text and a line end
  void Flush();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace korvalin::pc
