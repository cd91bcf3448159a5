// What the lines change on the host and must put back however Korvalin ends: the saved settings of
// each host serial device, the symbolic link of each pseudo-terminal, and each UUCP lock file.
//
// The lines put everything back themselves when they are destroyed. For the other ways out:
// - exit() paths: the first registration installs RestoreLinesForExit with atexit;
// - fatal signals: the terminal-restore handler must call RestoreLinesForExit() itself, before it
//   re-raises the signal or calls _exit.
#pragma once

#include <sys/types.h>

#include <string>

#include "linux/lines/tty_settings.h"

namespace korvalin::host {

// Puts back the settings of every device still registered and removes every pty link still
// registered (only while it still points at its pty) and every lock file still registered (only
// while it holds this process's ID). Uses only ioctl, readlink, open, read, close, unlink and getpid:
// async-signal-safe. Idempotent; does nothing in a forked child of the process that registered.
void RestoreLinesForExit();

// For the lines. Register returns a slot, or -1 when every slot is taken (the line then still
// restores itself on destruction). Unregister before the descriptor is closed, so that a later
// restore can never reach a descriptor number that has been reused.
int RegisterDeviceRestore(int fd, const TtySettings& saved);
void UnregisterDeviceRestore(int slot);
// The file a link was created as: a link removed and made again by someone else differs.
struct LinkIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};
int RegisterLinkRemoval(const std::string& link, const std::string& target, LinkIdentity identity);
// Whether link is still the symbolic link made as identity, pointing at target. Async-signal-safe.
bool IsLinkWeMade(const char* link, const char* target, LinkIdentity identity);
void UnregisterLinkRemoval(int slot);
// A lock file removed only while it still holds this process's ID.
int RegisterLockRemoval(const std::string& path);
void UnregisterLockRemoval(int slot);

}  // namespace korvalin::host
