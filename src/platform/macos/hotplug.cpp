// Arrival/removal events on macOS: the IOKit HID manager's matching and removal callbacks on a
// run loop of their own thread. Compiled on Apple platforms only.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/hid/IOHIDKeys.h>
#include <IOKit/hid/IOHIDManager.h>
#include <IOKit/hidsystem/IOHIDLib.h>  // IOHIDCheckAccess

#include <string>
#include <system_error>
#include <thread>

#include "common/thread_name.h"
#include "platform/hotplug.h"

namespace qvn {
namespace {

struct SourceContext {
  std::shared_ptr<HotplugChannel> channel;
};

std::optional<uint16_t> device_number(IOHIDDeviceRef device, CFStringRef key) {
  CFTypeRef value = IOHIDDeviceGetProperty(device, key);
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
  int32_t number = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number))
    return std::nullopt;
  if (number < 0 || number > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(number);
}

// The same form as hidapi's mac paths, so that both name a device alike.
std::string device_path(IOHIDDeviceRef device) {
  io_service_t service = IOHIDDeviceGetService(device);
  uint64_t entry_id = 0;
  if (service == MACH_PORT_NULL ||
      IORegistryEntryGetRegistryEntryID(service, &entry_id) != KERN_SUCCESS) {
    return std::string();
  }
  return "DevSrvsID:" + std::to_string(entry_id);
}

void deliver(void *context, IOHIDDeviceRef device, HotplugKind kind) {
  auto *source = static_cast<SourceContext *>(context);
  HotplugEvent event;
  event.kind = kind;
  event.path = device_path(device);
  event.vendor_id = device_number(device, CFSTR(kIOHIDVendorIDKey));
  event.product_id = device_number(device, CFSTR(kIOHIDProductIDKey));
  event.usage_page = device_number(device, CFSTR(kIOHIDPrimaryUsagePageKey));
  event.usage = device_number(device, CFSTR(kIOHIDPrimaryUsageKey));
  if (!source->channel->push(std::move(event))) CFRunLoopStop(CFRunLoopGetCurrent());
}

bool listen_access_granted() {
  return IOHIDCheckAccess(kIOHIDRequestTypeListenEvent) == kIOHIDAccessTypeGranted;
}

void on_matched(void *context, IOReturn, void *, IOHIDDeviceRef device) {
  deliver(context, device, HotplugKind::Arrived);
}

void on_removed(void *context, IOReturn, void *, IOHIDDeviceRef device) {
  deliver(context, device, HotplugKind::Removed);
}

void run_source(std::shared_ptr<HotplugChannel> channel, std::shared_ptr<std::atomic<bool>> done) {
  name_this_thread("hid-dpi-hotplug");
  SourceContext context{channel};
  IOHIDManagerRef manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
  if (manager != nullptr) {
    IOHIDManagerSetDeviceMatching(manager, nullptr);  // every HID device
    IOHIDManagerRegisterDeviceMatchingCallback(manager, on_matched, &context);
    IOHIDManagerRegisterDeviceRemovalCallback(manager, on_removed, &context);
    IOHIDManagerScheduleWithRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    // macOS opens no HID device without the input-monitoring permission, and its grant comes
    // with no arrival: until it is granted, ask at each wake and tell the monitor when it is.
    bool awaiting_grant = !listen_access_granted();
    // Wake now and then to notice a released queue even when no device comes or goes.
    while (!channel->released()) {
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false);
      if (awaiting_grant && listen_access_granted()) {
        awaiting_grant = false;
        channel->mark_access_granted();
      }
    }
    IOHIDManagerUnscheduleFromRunLoop(manager, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFRelease(manager);
  }
  channel->close();
  if (done) done->store(true);
}

}  // namespace

std::unique_ptr<HotplugQueue> start_system_hotplug(std::shared_ptr<std::atomic<bool>> done) {
  auto channel = std::make_shared<HotplugChannel>();
  try {
    std::thread(run_source, channel, done).detach();
  } catch (const std::system_error &) {
    channel->close();
    if (done) done->store(true);
  }
  return std::make_unique<HotplugReceiver>(channel);
}

}  // namespace qvn
