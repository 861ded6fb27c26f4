// Arrival/removal events on Linux: a libudev monitor of the hidraw subsystem on its own thread.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/hid_descriptor.h"
#include "common/report_descriptor_file.h"
#include "common/thread_name.h"
#include "platform/hotplug.h"
#include "platform/linux/hotplug.h"
#include "platform/linux/udev_monitor.h"

namespace qvn {
namespace {

// How often the source looks whether the monitor has released the queue while no event comes.
constexpr int kReleasePollMs = 200;

// The next hexadecimal field of `text` up to a ':' or the end, taken off the front; nothing when
// it is empty, not hexadecimal or beyond 32 bits.
std::optional<uint32_t> take_hex_field(std::string_view &text) {
  uint32_t value = 0;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || (next != text.data() + text.size() && *next != ':'))
    return std::nullopt;
  text.remove_prefix(static_cast<size_t>(next - text.data()));
  if (!text.empty()) text.remove_prefix(1);
  return value;
}

// The hidraw node's parent hid device carries HID_ID=bus:vid:pid (hex) and the report
// descriptor in sysfs. On removal the sysfs entries are usually gone: the fields stay absent.
void fill_ids(udev_device *hidraw, HotplugEvent &event) {
  udev_device *hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
  if (hid == nullptr) return;  // owned by `hidraw`
  if (const char *id = udev_device_get_property_value(hid, "HID_ID")) {
    std::string_view fields = id;  // "0003:0000046D:0000C52B"
    const auto bus = take_hex_field(fields);
    const auto vid = take_hex_field(fields);
    const auto pid = take_hex_field(fields);
    if (bus && vid && pid && *vid <= 0xFFFF && *pid <= 0xFFFF) {
      event.vendor_id = static_cast<uint16_t>(*vid);
      event.product_id = static_cast<uint16_t>(*pid);
    }
  }
  if (const char *syspath = udev_device_get_syspath(hid)) {
    const auto descriptor = read_report_descriptor_file(syspath);
    if (auto usage = descriptor ? first_descriptor_usage(descriptor.value()) : std::nullopt) {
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
    event.kind = HotplugKind::Arrived;
  } else if (std::strcmp(action, "remove") == 0) {
    event.kind = HotplugKind::Removed;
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

// The hidraw events of one libudev monitor socket.
class LibudevEvents : public UdevEvents {
 public:
  int fd() const override { return monitor_.fd(); }

  std::optional<HotplugEvent> receive() override {
    const linux_udev::DevicePtr device = monitor_.receive();
    if (!device) return std::nullopt;
    return to_event(device.get());
  }

  bool reopen() override { return monitor_.reopen(); }

 private:
  // The kernel's announcement, not udevd's: udevd sends its own only once it has run its rules
  // for the device, seconds later on a busy machine, while the node is there already. An open
  // made before udevd has applied the node's permissions fails, and the monitor retries it.
  linux_udev::UdevMonitor monitor_{{"hidraw"}, "kernel"};
};

}  // namespace

void run_udev_source(HotplugChannel &channel, UdevEvents &events) {
  while (!channel.released()) {
    const int fd = events.fd();
    if (fd < 0) {
      // The last fresh start failed: try again at the pace of the release checks.
      ::poll(nullptr, 0, kReleasePollMs);
      if (events.reopen()) channel.mark_missed();
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReleasePollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || linux_udev::UdevMonitor::failed(p.revents)) {
      // Events were lost (an overrun) or the socket failed. Listen again first, then have the
      // monitor look, so that nothing falls between the two.
      if (events.reopen()) channel.mark_missed();
      continue;
    }
    if (ready == 0) continue;
    auto event = events.receive();
    if (event && !channel.push(std::move(*event))) break;
  }
  channel.close();
}

std::unique_ptr<HotplugQueue> start_system_hotplug(std::shared_ptr<std::atomic<bool>> done) {
  auto channel = std::make_shared<HotplugChannel>();
  auto closed = [&] {
    channel->close();
    if (done) done->store(true);
    return std::make_unique<HotplugReceiver>(channel);
  };
  auto events = std::make_unique<LibudevEvents>();
  if (events->fd() < 0) return closed();
  try {
    // Detached: nobody waits for it; it ends by itself once the queue is released.
    std::thread([channel, events = std::move(events), done]() mutable {
      name_this_thread("hid-dpi-hotplug");
      run_udev_source(*channel, *events);
      events.reset();
      if (done) done->store(true);
    }).detach();
  } catch (const std::system_error &) {
    return closed();
  }
  return std::make_unique<HotplugReceiver>(channel);
}

}  // namespace qvn
