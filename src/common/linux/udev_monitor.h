// A libudev monitor of arrival and removal events, Linux only. Shared by the DPI monitor's
// hotplug source and the bridge's mouse-node reader, which may not depend on each other: both
// listen the same way and recover from a failed socket the same way.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct udev;
struct udev_device;
struct udev_monitor;

namespace qvn::linux_udev {

struct DeviceUnref {
  void operator()(udev_device *device) const;
};
using DevicePtr = std::unique_ptr<udev_device, DeviceUnref>;

class UdevMonitor {
 public:
  // Listens to the given subsystems at once; fd() is -1 when udev is missing or refused.
  explicit UdevMonitor(std::vector<std::string> subsystems);
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor &) = delete;
  UdevMonitor &operator=(const UdevMonitor &) = delete;

  // The socket to poll, -1 while none is open.
  int fd() const;
  // Drops the socket and listens on a new one from now on. Call it when the socket polls as
  // failed (see failed()): a netlink receive-buffer overrun shows as POLLERR and its events
  // are lost, so the caller must look at the devices afresh once this succeeds. False when no
  // new socket could be opened (fd() is then -1; try again later).
  bool reopen();
  // The next event waiting, null when none is.
  DevicePtr receive();
  // Reads and drops every event waiting.
  void discard_waiting();

  // Whether poll's revents for fd() say the socket failed.
  static bool failed(short revents);

 private:
  std::vector<std::string> subsystems_;
  udev *udev_ = nullptr;
  udev_monitor *monitor_ = nullptr;
};

}  // namespace qvn::linux_udev
