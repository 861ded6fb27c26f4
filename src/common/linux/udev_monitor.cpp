/*
 * Listens on a udev netlink socket filtered by subsystem and hands out the waiting events as owned
 * devices. The udev context lasts as long as the object, while the monitor may be replaced or
 * null, and each method that uses it copes with null.
 */
#include "common/linux/udev_monitor.h"

#include <libudev.h>
#include <poll.h>

namespace qvn::linux_udev {

void DeviceUnref::operator()(udev_device *device) const { udev_device_unref(device); }

UdevMonitor::UdevMonitor(std::vector<std::string> subsystems)
    : subsystems_(std::move(subsystems)), udev_(udev_new()) {
  reopen();
}

UdevMonitor::~UdevMonitor() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

int UdevMonitor::fd() const { return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1; }

bool UdevMonitor::reopen() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  monitor_ = nullptr;
  if (udev_ == nullptr) return false;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr) return false;
  bool ok = true;
  // Filters are set before receiving is enabled; one failed add skips the rest and the monitor is
  // dropped below.
  for (const std::string &s : subsystems_) {
    ok = ok && udev_monitor_filter_add_match_subsystem_devtype(monitor_, s.c_str(), nullptr) >= 0;
  }
  if (ok && udev_monitor_enable_receiving(monitor_) >= 0) return true;
  udev_monitor_unref(monitor_);
  monitor_ = nullptr;
  return false;
}

DevicePtr UdevMonitor::receive() {
  return DevicePtr(monitor_ != nullptr ? udev_monitor_receive_device(monitor_) : nullptr);
}

void UdevMonitor::discard_waiting() {
  // Each device is unreferenced at once, as its temporary DevicePtr dies.
  while (receive()) {
  }
}

bool UdevMonitor::failed(short revents) { return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; }

}  // namespace qvn::linux_udev
