#include "pc/trace.h"

#include <cerrno>
#include <cstring>

namespace korvalin::pc {

TraceLog::~TraceLog() {
  if (file_ != nullptr) {
    std::fflush(file_);
    std::fclose(file_);
  }
}

bool TraceLog::Open(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  if (file_ != nullptr) {
    std::fflush(file_);
    std::fclose(file_);
  }
  file_ = file;
  return true;
}

void TraceLog::Line(std::string_view text) {
  if (file_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputc('\n', file_);
}

void TraceLog::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace korvalin::pc
