#include "linux/lines/line_exit.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace korvalin::host {

namespace {

constexpr int kSlots = 8;

// A slot is free (0), being filled or emptied (1), or armed (2). The signal path reads armed slots
// only.
enum : int { kFree = 0, kBusy = 1, kArmed = 2 };

struct DeviceSlot {
  std::atomic<int> state{kFree};
  int fd = -1;
  TtySettings saved{};
};

struct LinkSlot {
  std::atomic<int> state{kFree};
  char link[PATH_MAX] = {};
  char target[PATH_MAX] = {};
  LinkIdentity identity;
};

struct LockSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};

DeviceSlot gDevices[kSlots];
LinkSlot gLinks[kSlots];
LockSlot gLocks[kSlots];
std::atomic<pid_t> gOwner{0};
std::atomic<bool> gAtExitInstalled{false};

void InstallAtExit() {
  gOwner.store(getpid());
  bool expected = false;
  if (gAtExitInstalled.compare_exchange_strong(expected, true)) std::atexit(RestoreLinesForExit);
}

template <typename Slot>
int Claim(Slot (&slots)[kSlots]) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kBusy)) return i;
  }
  return -1;
}

// Whether the lock file at path holds pid (ten digits and spaces, as written by UucpLock).
bool LockHolds(const char* path, pid_t pid) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char text[32];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  long value = 0;
  bool digits = false;
  for (ssize_t i = 0; i < n; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      digits = true;
    } else if (text[i] != ' ' && text[i] != '\n') {
      return false;
    }
  }
  return digits && value == pid;
}

}  // namespace

void RestoreLinesForExit() {
  if (gOwner.load() != getpid()) return;
  for (DeviceSlot& slot : gDevices) {
    if (slot.state.load() == kArmed) WriteTtySettings(slot.fd, slot.saved);
  }
  for (LinkSlot& slot : gLinks) {
    if (slot.state.load() != kArmed) continue;
    if (IsLinkWeMade(slot.link, slot.target, slot.identity)) unlink(slot.link);
  }
  for (LockSlot& slot : gLocks) {
    if (slot.state.load() == kArmed && LockHolds(slot.path, getpid())) unlink(slot.path);
  }
}

bool IsLinkWeMade(const char* link, const char* target, LinkIdentity identity) {
  struct stat st;
  if (lstat(link, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (st.st_dev != identity.device || st.st_ino != identity.inode) return false;
  char now[PATH_MAX];
  const ssize_t n = readlink(link, now, sizeof now - 1);
  if (n < 0) return false;
  now[n] = '\0';
  return std::strcmp(now, target) == 0;
}

int RegisterDeviceRestore(int fd, const TtySettings& saved) {
  InstallAtExit();
  const int i = Claim(gDevices);
  if (i < 0) return -1;
  gDevices[i].fd = fd;
  gDevices[i].saved = saved;
  gDevices[i].state.store(kArmed);
  return i;
}

void UnregisterDeviceRestore(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  gDevices[slot].state.store(kBusy);
  gDevices[slot].fd = -1;
  gDevices[slot].state.store(kFree);
}

int RegisterLinkRemoval(const std::string& link, const std::string& target, LinkIdentity identity) {
  if (link.size() >= PATH_MAX || target.size() >= PATH_MAX) return -1;
  InstallAtExit();
  const int i = Claim(gLinks);
  if (i < 0) return -1;
  std::memcpy(gLinks[i].link, link.c_str(), link.size() + 1);
  std::memcpy(gLinks[i].target, target.c_str(), target.size() + 1);
  gLinks[i].identity = identity;
  gLinks[i].state.store(kArmed);
  return i;
}

void UnregisterLinkRemoval(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  gLinks[slot].state.store(kFree);
}

}  // namespace korvalin::host

namespace korvalin::host {

int RegisterLockRemoval(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  InstallAtExit();
  const int i = Claim(gLocks);
  if (i < 0) return -1;
  std::memcpy(gLocks[i].path, path.c_str(), path.size() + 1);
  gLocks[i].state.store(kArmed);
  return i;
}

void UnregisterLockRemoval(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  gLocks[slot].state.store(kFree);
}

}  // namespace korvalin::host
