#include "linux/host_timers.h"

#include <algorithm>

namespace korvalin::host {

pc::HostTime HostTimers::Next() const {
  pc::HostTime next = pc::kHostNever;
  for (const HostTimer* timer : timers_) next = std::min(next, timer->Due());
  return next;
}

void HostTimers::RunDue(pc::HostTime now) {
  for (HostTimer* timer : timers_) {
    if (now >= timer->Due()) timer->Run(now);
  }
}

}  // namespace korvalin::host
