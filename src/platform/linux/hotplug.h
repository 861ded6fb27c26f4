// The Linux arrival/removal source's loop, apart from libudev so that tests can drive it: a
// socket of events to wait on, one receive, and a fresh socket after the old one failed.
#pragma once

#include <optional>

#include "platform/hotplug.h"

namespace qvn {

class UdevEvents {
 public:
  virtual ~UdevEvents() = default;
  // The descriptor to wait on, -1 while no socket is open.
  virtual int fd() const = 0;
  // The next event of interest, none when nothing (else) is waiting.
  virtual std::optional<HotplugEvent> receive() = 0;
  // Drops the socket and opens a new one, listening from now on; false when that fails.
  virtual bool reopen() = 0;
};

// Feeds `channel` until the receiver releases it, then closes it. A socket that reports an
// error (a netlink receive-buffer overrun shows as POLLERR, with events lost) is replaced by a
// new one, and the receiver is told that events were missed so that it looks for ports again.
void run_udev_source(HotplugChannel &channel, UdevEvents &events);

}  // namespace qvn
