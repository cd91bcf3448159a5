// Bytes on their way to the user's terminal: appended whole at the back, taken from the front as
// fast as the terminal (a tty, a serial port) takes them, never waiting for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalin::host {

class OutputQueue {
 public:
  void Append(std::string_view bytes) { bytes_.append(bytes); }
  void Append(char byte) { bytes_ += byte; }

  bool Empty() const { return sent_ == bytes_.size(); }
  size_t Size() const { return bytes_.size() - sent_; }
  // What has not gone yet, oldest first; valid until the next change.
  std::string_view Front() const { return std::string_view(bytes_).substr(sent_); }
  // The first count bytes of Front have gone.
  void Consume(size_t count);
  void Clear();
  // Drops what has not gone but the rest of a character cut in two, which would spoil the next
  // character the terminal decodes whatever comes between (CAN and escape sequences do not end
  // it). Only glyphs have bytes above 0x7F, and those after a glyph's first are 0x80..0xBF, so the
  // next byte to go tells.
  void DropUnsent();

 private:
  std::string bytes_;  // sent_ of them have gone
  size_t sent_ = 0;
};

}  // namespace korvalin::host
