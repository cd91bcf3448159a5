// The commands of the command key that only a host with an operating system around the machine
// can give: quit the process, send a file, run a command on the line. The session asks for them;
// a host without them (the bare-metal PC) gives the session none.
#pragma once

#include <string>

namespace korvalin::host {

enum class HostCommand : unsigned char { Quit, SendFile, RunCommand };

class HostCommands {
 public:
  // Empty when the command can be given now; otherwise, in a few words, why not.
  virtual std::string Unavailable(HostCommand command) const = 0;
  // Gives the command: argument is the path or the command line typed for it (empty for Quit).
  virtual void Give(HostCommand command, const std::string& argument) = 0;
  // A command still at work (a file being typed): the command key stops it.
  virtual bool Working() const = 0;
  virtual void StopWork() = 0;

 protected:
  ~HostCommands() = default;
};

}  // namespace korvalin::host
