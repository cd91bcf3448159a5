// A file written as a log: appended, buffered in memory and written out in pieces at most a few
// tens of milliseconds old, so that `tail -f` follows it without a write per event.
//
// Nothing that writes to the file ever waits for it. A writer thread of its own takes what is
// handed over (Flush, FlushIfDue) and writes it: to a regular file with plain writes, which a
// stalled network file system may hold for ever, and to a pipe, FIFO, socket or terminal without
// blocking, waiting in poll() for the reader. The main loop only copies into a bounded backlog.
//
// - A reader that falls more than kBacklog behind loses records, whole ones: Append refuses them
//   and counts them, and Behind() is true. Once no more than half the backlog waits, a line
//   "STAMP -- N bytes dropped since STAMP: the reader fell behind" goes in where they were missing.
// - A write that fails (disk full, the reader closed the pipe) stops the log; the process carries on.
// - At the end (Close, or EndLogFilesNow from a signal handler) the writer writes what it can
//   without waiting and ends an open record; what it cannot write is counted in a last line
//   "-- N bytes not written: the reader was behind when korvalin ended", for which the writer
//   keeps kLastLineRoom of a pipe free. A writer held inside a write (a file system that does not
//   answer) is left behind after kStuckNs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "time/machine_time.h"

namespace korvalin::pc {

class LogWriter;

class LogFile {
 public:
  static constexpr size_t kCapacity = 64 * 1024;         // handed over at once when this much waits
  static constexpr size_t kBacklog = 4 * 1024 * 1024;    // the most the reader may fall behind
  static constexpr uint64_t kFlushAfterNs = 20'000'000;  // the oldest buffered byte waits this long
  static constexpr uint64_t kEndGraceNs = 250'000'000;   // at the end: a regular file's writing goes on this long
  static constexpr uint64_t kStuckNs = 250'000'000;      // a write that takes longer: the writer is stuck
  static constexpr size_t kLastLineRoom = 128;           // a pipe is never filled beyond this

  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens for appending, creating the file when missing. False with a reason when it cannot.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return writer_ != nullptr; }
  // Writes out what it can without waiting (see above) and ends the writer.
  void Close();

  // Buffers bytes; one call is never split by a drop or by the end. False when they were dropped
  // (the reader is behind), or the log is closed or stopped.
  bool Append(std::string_view bytes) { return Append(bytes, std::string_view()); }
  bool Append(std::string_view first, std::string_view second);
  // While true, a record is half written: the end finishes it with a line end.
  void SetLineOpen(bool open);
  // The stamps of the drop note (the wall clock unless set); called on this thread only.
  void SetStamp(std::function<std::string()> stamp) { stamp_ = std::move(stamp); }

  // Hands everything buffered to the writer. Never waits.
  void Flush();
  // Hands the buffer over once its oldest byte has waited kFlushAfterNs (host time); while the
  // reader is behind, looks whether it has caught up.
  void FlushIfDue(HostTime now);
  // The host time at which FlushIfDue has something to do (kHostNever: nothing).
  HostTime FlushDue() const;

  // The log stopped because a write failed; Failure() says why.
  bool Failed() const;
  const std::string& Failure() const;
  // The reader is more than kBacklog behind: records are being dropped.
  bool Behind() const { return dropping_; }
  // Bytes dropped since the log was opened.
  uint64_t Dropped() const { return dropped_; }

  // Waits until the writer has written all that was handed to it, at most timeoutNs: for a
  // reader of the file in this process. False when it has not (or the log stopped).
  bool WaitWritten(uint64_t timeoutNs) const;

  // Ends every open log file as Close does: async-signal-safe.
  friend void EndLogFilesNow();

 private:
  void Put(std::string_view first, std::string_view second);  // into the backlog, which has room
  void Drop(size_t size);
  bool CatchUp();  // the reader took enough: the drop note goes in; false while it has not
  std::string Stamp() const;

  std::shared_ptr<LogWriter> writer_;  // shared with its thread, which a stuck write may outlive us
  std::thread thread_;
  int slot_ = -1;
  HostTime pendingSince_;        // when the oldest byte not handed over came
  bool lastWasLineEnd_ = true;   // the last byte buffered
  bool dropping_ = false;
  uint64_t dropped_ = 0;
  HostTime looked_;         // while behind: the last look whether the reader caught up
  std::string dropSince_;   // the stamp of the first byte dropped
  std::function<std::string()> stamp_;
  mutable std::string failure_;
};

void EndLogFilesNow();

// Local time, "YYYY-MM-DD HH:MM:SS.mmm", of a time in nanoseconds since 1970.
std::string WallStamp(int64_t unixNs);
// The wall clock now, as WallStamp.
std::string WallStampNow();

}  // namespace korvalin::pc
