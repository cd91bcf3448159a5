#include "linux/lines/pty_line.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "linux/lines/tty_settings.h"

namespace korvalin::host {

std::unique_ptr<PtyLine> PtyLine::Open(const std::string& link, pc::TraceLog* trace,
                                       std::string& error) {
  std::unique_ptr<PtyLine> line(new PtyLine(trace));
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  line->fd_ = fd;  // closed by the destructor from here on
  char name[PATH_MAX];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    error = std::string("cannot set up a pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  line->slavePath_ = name;
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);

  // The slave's settings, set through the master: raw, so that nothing is echoed back to us.
  TtySettings settings;
  if (ReadTtySettings(fd, settings)) {
    MakeRaw(settings);
    WriteTtySettings(fd, settings);
  }

  // Open and close the slave once: from then on the master reports a hang-up for as long as no
  // program has the slave open, so the line is quiet until the first one comes, as afterwards.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) close(slave);

  if (!link.empty()) {
    // symlink() never replaces anything: whatever is already there (a file, the user's own link,
    // one left by another program) stays, and Korvalin refuses to start.
    if (symlink(name, link.c_str()) != 0) {
      error = errno == EEXIST ? link + " already exists; not replacing it (remove it, or choose another link)"
                              : "cannot create the link " + link + ": " + std::strerror(errno);
      return nullptr;
    }
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) line->linkIdentity_ = {st.st_dev, st.st_ino};
    line->link_ = link;
    line->linkSlot_ = RegisterLinkRemoval(link, name, line->linkIdentity_);
  }
  line->MarkUp();
  return line;
}

PtyLine::~PtyLine() {
  RemoveLink();
  if (fd_ >= 0) close(fd_);
}

void PtyLine::RemoveLink() {
  if (link_.empty()) return;
  UnregisterLinkRemoval(linkSlot_);
  linkSlot_ = -1;
  // Only while it is still the link made here: someone may have put something else there meanwhile.
  if (IsLinkWeMade(link_.c_str(), slavePath_.c_str(), linkIdentity_)) unlink(link_.c_str());
  link_.clear();
}

void PtyLine::SetFormat(const pc::LineFormat& format, pc::MachineTime now) {
  (void)now;
  NoteFormat(format);
  TtySettings settings;
  if (!ReadTtySettings(fd_, settings)) return;
  SetRateAndFrame(settings, format);
  WriteTtySettings(fd_, settings);
  heldKnown_ = ReadTtySettings(fd_, settings);
  if (!heldKnown_) return;
  held_ = FormatOf(FrameOf(settings));
  if (trace_ != nullptr && trace_->Enabled()) trace_->Line("line " + FrameText(FrameOf(settings)));
}

bool PtyLine::TryTakeUp(pc::MachineTime now) {
  (void)now;
  // While no program has the slave open the master reports a hang-up; it clears when one opens it.
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & POLLHUP) == 0;
}

}  // namespace korvalin::host
