// A libudev monitor of arrival and removal events, Linux only. Shared by the arrival source of
// the DPI ports (hotplug.cpp) and the mouse-node reader (mouse_nodes.cpp): both listen the same
// way and recover from a failed socket the same way. Header only, so that nothing of it is
// compiled where there is no libudev.
#pragma once

#include <libudev.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

namespace qvn::linux_udev {

struct DeviceUnref {
  void operator()(udev_device *device) const { udev_device_unref(device); }
};
using DevicePtr = std::unique_ptr<udev_device, DeviceUnref>;

class UdevMonitor {
 public:
  // Listens to the given subsystems at once; fd() is -1 when udev is missing or refused.
  // `source` is "udev" (events once udevd has run its rules for the device) or "kernel" (as the
  // kernel makes the device, before udevd has set its node's permissions).
  explicit UdevMonitor(std::vector<std::string> subsystems, std::string source = "udev")
      : subsystems_(std::move(subsystems)), source_(std::move(source)), udev_(udev_new()) {
    reopen();
  }
  ~UdevMonitor() {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
  }
  UdevMonitor(const UdevMonitor &) = delete;
  UdevMonitor &operator=(const UdevMonitor &) = delete;

  // The socket to poll, -1 while none is open.
  int fd() const { return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1; }
  // Drops the socket and listens on a new one from now on. Call it when the socket polls as
  // failed (see failed()): a netlink receive-buffer overrun shows as POLLERR and its events
  // are lost, so the caller must look at the devices afresh once this succeeds. False when no
  // new socket could be opened (fd() is then -1; try again later).
  bool reopen() {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_ == nullptr) return false;
    monitor_ = udev_monitor_new_from_netlink(udev_, source_.c_str());
    if (monitor_ == nullptr) return false;
    bool ok = true;
    for (const std::string &s : subsystems_) {
      ok = ok && udev_monitor_filter_add_match_subsystem_devtype(monitor_, s.c_str(), nullptr) >= 0;
    }
    if (ok && udev_monitor_enable_receiving(monitor_) >= 0) return true;
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return false;
  }
  // The next event waiting, null when none is.
  DevicePtr receive() {
    return DevicePtr(monitor_ != nullptr ? udev_monitor_receive_device(monitor_) : nullptr);
  }
  // Reads and drops every event waiting.
  void discard_waiting() {
    while (receive()) {
    }
  }

  // Whether poll's revents for fd() say the socket failed.
  static bool failed(short revents) { return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; }

 private:
  std::vector<std::string> subsystems_;
  std::string source_;
  udev *udev_ = nullptr;
  udev_monitor *monitor_ = nullptr;
};

}  // namespace qvn::linux_udev
