#include "linux/file_sender.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "terminal/key_decoder.h"

namespace korvalin::host {

uint16_t FileSender::KeyOf(uint8_t byte) {
  if (byte == 0) return 0;
  // Above ASCII a character is typed as its code (as with Alt and the keypad): no scan code.
  return byte < 0x80 ? AsciiKey(byte) : byte;
}

bool FileSender::Start(const std::string& path, std::string& error) {
  Stop();
  std::string name = path;
  if (name.rfind("~/", 0) == 0) {
    if (const char* home = std::getenv("HOME")) name = home + name.substr(1);
  }
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    error = path + " is not a regular file";
    return false;
  }
  fd_ = fd;
  name_ = path;
  size_ = static_cast<uint64_t>(status.st_size);
  sent_ = skipped_ = 0;
  chunk_.clear();
  at_ = 0;
  summary_.clear();
  return true;
}

bool FileSender::Next(uint16_t& key) {
  while (fd_ >= 0) {
    if (at_ == chunk_.size()) {
      chunk_.resize(kChunkBytes);
      at_ = 0;
      ssize_t n;
      do {
        n = read(fd_, chunk_.data(), chunk_.size());
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        chunk_.clear();
        Finish(n == 0 ? "Sent" : std::string("Read error (") + std::strerror(errno) + ") after");
        return false;
      }
      chunk_.resize(static_cast<size_t>(n));
    }
    const uint8_t byte = chunk_[at_++];
    if (byte == 0) {
      ++skipped_;
      continue;
    }
    ++sent_;
    key = KeyOf(byte);
    return true;
  }
  return false;
}

void FileSender::Stop() {
  if (fd_ >= 0) Finish("Stopped after");
}

void FileSender::Finish(const std::string& how) {
  close(fd_);
  fd_ = -1;
  summary_ = how + " " + std::to_string(sent_) + " bytes of " + name_;
  if (skipped_ > 0) summary_ += "; " + std::to_string(skipped_) + " NUL bytes left out";
}

std::string FileSender::Progress() const {
  if (fd_ < 0) return "";
  return "Sending " + name_ + ": " + std::to_string(sent_ + skipped_) + " of " + std::to_string(size_) + " bytes";
}

}  // namespace korvalin::host
