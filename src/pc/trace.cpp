#include "pc/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Non-blocking, so that a FIFO with no reader (or a device waiting for a carrier) is refused at
  // once instead of holding the start for ever.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    struct stat st;
    error = errno == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                ? "a pipe that nothing is reading"
                : std::strerror(errno);
    return false;
  }
  // Opened: from here on writes wait as they would on any file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "a");
  if (file == nullptr) {
    error = std::strerror(errno);
    close(fd);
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
