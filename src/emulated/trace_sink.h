// Where the machine writes its port trace, one line per event (the host's --trace file).
#pragma once

#include <string_view>

namespace korvalin::pc {

class TraceSink {
 public:
  virtual void Line(std::string_view text) = 0;  // writes text and a line end
  virtual void Flush() = 0;                      // the process is ending: write out what waits

 protected:
  ~TraceSink() = default;
};

}  // namespace korvalin::pc
