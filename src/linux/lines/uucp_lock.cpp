/*
 * Creates, checks and removes UUCP lock files for a serial device. Take names the file from the
 * resolved device path and tries an exclusive create. When a file is already there, Take reads its
 * process ID and decides whether the lock is ours, held by a live process, or stale and removable,
 * making at most two attempts. A taken lock's path is kept in path_ and registered for removal
 * through RegisterLockRemoval. Release drops that registration and removes the file only while it
 * still names this process, and Take calls Release first, so one object holds at most one lock.
 */
#include "linux/lines/uucp_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "linux/lines/line_exit.h"

namespace korvalin::host {

namespace {

// A single read of at most 64 bytes is made, so longer content is cut short. O_NOFOLLOW makes a
// symbolic link in the lock file's place fail, just like a missing file.
bool ReadSmallFile(const std::string& path, std::string& content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[64];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n < 0) return false;
  content.assign(buffer, static_cast<size_t>(n));
  return true;
}

// Signal 0 only checks that the process exists. EPERM means it exists under another user, so it
// counts as alive.
bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

// For example, /dev/pts/3 gives "pts/3", then "LCK..pts_3". Outside /dev, leading slashes are
// dropped, so /tmp/x gives "LCK..tmp_x". A path that resolves to "/" gives an empty name.
std::string LockFileName(const std::string& devicePath) {
  char resolved[PATH_MAX];
  if (realpath(devicePath.c_str(), resolved) == nullptr) return std::string();
  std::string name = resolved;
  if (name.compare(0, 5, "/dev/") == 0) {
    name.erase(0, 5);
  } else {
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
  }
  if (name.empty()) return std::string();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

pid_t ParseLockPid(std::string_view content) {
  // Binary: four bytes, the last of them zero (no process ID reaches 2^24).
  if (content.size() == 4 && content[3] == '\0') {
    int32_t value = 0;
    std::memcpy(&value, content.data(), 4);
    return value > 0 ? static_cast<pid_t>(value) : -1;
  }
  // The text form allows leading spaces, at most ten digits, then only spaces and line ends. For
  // example, "      1234\n" gives 1234, while an eleventh digit stops the loop and leaves text
  // behind, giving -1.
  size_t i = 0;
  while (i < content.size() && content[i] == ' ') ++i;
  long value = 0;
  size_t digits = 0;
  while (i < content.size() && content[i] >= '0' && content[i] <= '9' && digits < 10) {
    value = value * 10 + (content[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || value <= 0 || value > INT_MAX) return -1;
  while (i < content.size() && (content[i] == ' ' || content[i] == '\n' || content[i] == '\r')) ++i;
  if (i != content.size()) return -1;
  return static_cast<pid_t>(value);
}

UucpLock::Outcome UucpLock::Take(const std::string& devicePath, const std::string& folder,
                                 std::string& message) {
  Release();
  const std::string name = LockFileName(devicePath);
  if (name.empty()) {
    message = "cannot name a lock file for " + devicePath;
    return Outcome::Unavailable;
  }
  const std::string path = folder + "/" + name;
  char text[16];
  // Ten right-aligned digits and a newline make exactly the 11 bytes written below.
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));

  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL makes the create fail when the file exists, so only one process can create it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      const bool written = write(fd, text, 11) == 11;
      close(fd);
      // A partial write would leave a lock that cannot be read, so it is removed.
      if (!written) {
        unlink(path.c_str());
        message = "cannot write the lock file " + path;
        return Outcome::Unavailable;
      }
      path_ = path;
      slot_ = RegisterLockRemoval(path_);
      return Outcome::Taken;
    }
    if (errno != EEXIST) {
      message = "cannot make a lock file in " + folder + ": " + std::strerror(errno);
      return Outcome::Unavailable;
    }
    std::string content;
    if (!ReadSmallFile(path, content)) continue;  // gone meanwhile: try again
    const pid_t pid = ParseLockPid(content);
    if (pid == getpid()) {
      path_ = path;  // left by this process: it is ours
      slot_ = RegisterLockRemoval(path_);
      return Outcome::Taken;
    }
    if (pid > 0 && ProcessAlive(pid)) {
      message = devicePath + " is locked by process " + std::to_string(pid) + " (" + path + ")";
      return Outcome::Held;
    }
    if (pid <= 0) {
      // Unreadable: perhaps another program is writing it right now. Only an old one is stale.
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && time(nullptr) - st.st_mtime < kUnreadableStaleS) {
        message = devicePath + " is being locked by another program (" + path + ")";
        return Outcome::Held;
      }
    }
    // ENOENT means someone else removed the stale file first; either way the loop tries the create
    // again.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      message = "cannot remove the stale lock file " + path + ": " + std::strerror(errno);
      return Outcome::Held;
    }
  }
  // Both attempts met a file that could not be taken, for example one re-created between the
  // removal and the next create.
  message = devicePath + " is being locked by another program (" + path + ")";
  return Outcome::Held;
}

void UucpLock::Release() {
  if (path_.empty()) return;
  UnregisterLockRemoval(slot_);
  slot_ = -1;
  // Only while it still names this process.
  std::string content;
  // A file replaced by another program after this lock was taken is left alone.
  if (ReadSmallFile(path_, content) && ParseLockPid(content) == getpid()) unlink(path_.c_str());
  path_.clear();
}

}  // namespace korvalin::host
