// Arrival/removal events on Linux: a libudev monitor of the hidraw subsystem on its own thread.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "hid_dpi/hotplug.h"
#include "hid_dpi/protocol.h"

namespace qvn {
namespace {

// How often the source looks whether the monitor has released the queue while no event comes.
constexpr int kReleasePollMs = 200;

std::vector<uint8_t> read_file(const std::string &file, size_t limit) {
  std::vector<uint8_t> bytes;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  bytes.resize(limit);
  size_t total = 0;
  while (total < limit) {
    ssize_t n = ::read(fd, bytes.data() + total, limit - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(total);
  return bytes;
}

// The hidraw node's parent hid device carries HID_ID=bus:vid:pid (hex) and the report
// descriptor in sysfs. On removal the sysfs entries are usually gone: the fields stay absent.
void fill_ids(udev_device *hidraw, HotplugEvent &event) {
  udev_device *hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
  if (hid == nullptr) return;  // owned by `hidraw`
  if (const char *id = udev_device_get_property_value(hid, "HID_ID")) {
    unsigned bus = 0, vid = 0, pid = 0;
    if (std::sscanf(id, "%x:%x:%x", &bus, &vid, &pid) == 3 && vid <= 0xFFFF && pid <= 0xFFFF) {
      event.vendor_id = static_cast<uint16_t>(vid);
      event.product_id = static_cast<uint16_t>(pid);
    }
  }
  if (const char *syspath = udev_device_get_syspath(hid)) {
    auto descriptor = read_file(std::string(syspath) + "/report_descriptor", kReportDescriptorBufferSize);
    if (auto usage = first_descriptor_usage(descriptor)) {
      event.usage_page = usage->usage_page;
      event.usage = usage->usage;
    }
  }
}

std::optional<HotplugEvent> to_event(udev_device *device) {
  const char *action = udev_device_get_action(device);
  if (action == nullptr) return std::nullopt;
  HotplugEvent event;
  if (std::strcmp(action, "add") == 0) {
    event.kind = HotplugKind::arrived;
  } else if (std::strcmp(action, "remove") == 0) {
    event.kind = HotplugKind::removed;
  } else {
    return std::nullopt;  // change/bind/unbind: the device set is the same
  }
  // The devnode is the path hidapi gives the same device on Linux.
  if (const char *node = udev_device_get_devnode(device)) {
    event.path = node;
  } else if (const char *name = udev_device_get_sysname(device)) {
    event.path = std::string("/dev/") + name;
  }
  fill_ids(device, event);
  return event;
}

// Runs until the monitor releases the queue (or udev fails); owns `u` and `mon`.
void run_source(std::shared_ptr<HotplugChannel> channel, udev *u, udev_monitor *mon,
                std::shared_ptr<std::atomic<bool>> done) {
  pthread_setname_np(pthread_self(), "hid-dpi-hotplug");
  const int fd = udev_monitor_get_fd(mon);
  while (!channel->released()) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kReleasePollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) break;
    if (ready == 0) continue;
    udev_device *device = udev_monitor_receive_device(mon);
    if (device == nullptr) continue;
    auto event = to_event(device);
    udev_device_unref(device);
    if (event && !channel->push(std::move(*event))) break;
  }
  channel->close();
  udev_monitor_unref(mon);
  udev_unref(u);
  if (done) done->store(true);
}

}  // namespace

std::unique_ptr<HotplugQueue> start_system_hotplug(std::shared_ptr<std::atomic<bool>> done) {
  auto channel = std::make_shared<HotplugChannel>();
  auto closed = [&] {
    channel->close();
    if (done) done->store(true);
    return std::make_unique<HotplugReceiver>(channel);
  };
  udev *u = udev_new();
  if (u == nullptr) return closed();
  udev_monitor *mon = udev_monitor_new_from_netlink(u, "udev");
  if (mon == nullptr || udev_monitor_filter_add_match_subsystem_devtype(mon, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(mon) < 0) {
    if (mon != nullptr) udev_monitor_unref(mon);
    udev_unref(u);
    return closed();
  }
  try {
    // Detached: nobody waits for it; it ends by itself once the queue is released.
    std::thread(run_source, channel, u, mon, done).detach();
  } catch (const std::system_error &) {
    udev_monitor_unref(mon);
    udev_unref(u);
    return closed();
  }
  return std::make_unique<HotplugReceiver>(channel);
}

}  // namespace qvn
