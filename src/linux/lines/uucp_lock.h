// UUCP lock files, the lock other serial terminals look for: a file named LCK..NAME in the lock
// folder (/run/lock), where NAME is the device's path under /dev with '/' turned into '_'
// (/dev/ttyUSB0: LCK..ttyUSB0, /dev/pts/3: LCK..pts_3), holding the owner's process ID as ten
// right-aligned digits and a line end.
//
// A lock whose process is alive is honoured; a stale one (its process gone, or unreadable and
// older than kUnreadableStaleS seconds) is removed. Korvalin's own lock is removed when the lock is
// released, on exit, and by the fatal-signal restore (host/line_exit.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace korvalin::host {

inline constexpr const char* kLockFolder = "/run/lock";

// The lock file's name for a device path ("LCK..ttyUSB0"); symbolic links are followed first, so
// that every path to one device gives one name. Empty when the path cannot be resolved.
std::string LockFileName(const std::string& devicePath);

// The process ID a lock file holds: ten (or any number of) ASCII digits with spaces around them,
// or a 4-byte binary number as older programs wrote it (told apart by its zero last byte). -1 when
// there is none.
pid_t ParseLockPid(std::string_view content);

class UucpLock {
 public:
  static constexpr int kUnreadableStaleS = 10;

  enum class Outcome {
    Taken,        // the lock file is ours
    Held,         // a live process holds it; message names it
    Unavailable,  // no lock file can be made here; message says why
  };

  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  Outcome Take(const std::string& devicePath, const std::string& folder, std::string& message);
  void Release();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int slot_ = -1;
};

}  // namespace korvalin::host
