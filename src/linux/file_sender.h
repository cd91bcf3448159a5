// A file typed into the program, a byte per key, as if the user typed it: each key goes into the
// BIOS key buffer once the program has taken the one before, so the file goes out at the pace
// the program sends keys (RTS raised for each byte, echoed in green). Only regular files are
// read; a byte 0 cannot be typed (a key with character code 0 is a command key to the program)
// and is left out, and counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::host {

class FileSender {
 public:
  static constexpr size_t kChunkBytes = 64 * 1024;

  FileSender() = default;
  ~FileSender() { Stop(); }
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Opens path ("~/" is the home folder) to be sent. False, with a reason in error, when it cannot be.
  bool Start(const std::string& path, std::string& error);
  bool Active() const { return fd_ >= 0; }
  // The key word of the next byte to type; false when the file has ended (or cannot be read on:
  // Summary says so) and the send is over.
  bool Next(uint16_t& key);
  // Ends the send where it is.
  void Stop();

  // While sending: "Sending NAME: 120 of 4096 bytes"; after: what was sent.
  std::string Progress() const;
  std::string Summary() const { return summary_; }

  // The key word that types byte (0 for the byte 0, which cannot be typed).
  static uint16_t KeyOf(uint8_t byte);

 private:
  void Finish(const std::string& how);

  int fd_ = -1;
  std::string name_;
  uint64_t size_ = 0;
  uint64_t sent_ = 0;
  uint64_t skipped_ = 0;
  std::vector<uint8_t> chunk_;
  size_t at_ = 0;
  std::string summary_;
};

}  // namespace korvalin::host
