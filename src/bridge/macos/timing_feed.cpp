// The macOS source of report timestamps: the HID manager's timestamp of every input report of
// every mouse. Timestamps come in mach absolute time units and are turned into nanoseconds
// with the machine's timebase.
// Needs the Input Monitoring permission, as report counting does.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDKeys.h>
#include <IOKit/hid/IOHIDManager.h>
#include <mach/mach_time.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "bridge/macos/mouse_matching.h"
#include "common/thread_name.h"
#include "report_timing/timing_feed.h"

namespace qvn::bridge::macos {
namespace {

using report_timing::TimestampQueue;

struct FeedContext {
  std::shared_ptr<TimestampQueue> queue;
  mach_timebase_info_data_t timebase{};
  std::map<const void *, std::string> names;  // the feed thread's own: callbacks run there
};

// The product name and the location ID, which tells two mice of one model apart.
std::string device_name(IOHIDDeviceRef device) {
  std::string name = "mouse";
  CFTypeRef product = IOHIDDeviceGetProperty(device, CFSTR(kIOHIDProductKey));
  char text[256];
  if (product != nullptr && CFGetTypeID(product) == CFStringGetTypeID() &&
      CFStringGetCString(static_cast<CFStringRef>(product), text, sizeof text,
                         kCFStringEncodingUTF8)) {
    name = text;
  }
  long long location = 0;
  CFTypeRef number = IOHIDDeviceGetProperty(device, CFSTR(kIOHIDLocationIDKey));
  if (number != nullptr && CFGetTypeID(number) == CFNumberGetTypeID()) {
    CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberLongLongType, &location);
  }
  std::snprintf(text, sizeof text, " @0x%08llx", location);
  return name + text;
}

void on_report(void *context, IOReturn result, void *sender, IOHIDReportType type, uint32_t,
               uint8_t *, CFIndex, uint64_t timestamp) {
  if (context == nullptr || sender == nullptr || result != kIOReturnSuccess ||
      type != kIOHIDReportTypeInput) {
    return;
  }
  auto *c = static_cast<FeedContext *>(context);
  auto it = c->names.find(sender);
  if (it == c->names.end()) {
    it = c->names.emplace(sender, device_name(static_cast<IOHIDDeviceRef>(sender))).first;
  }
  const auto ns = static_cast<int64_t>(static_cast<unsigned __int128>(timestamp) *
                                       c->timebase.numer / c->timebase.denom);
  c->queue->push(it->second, std::span<const int64_t>(&ns, 1));
}

void on_removal(void *context, IOReturn, void *, IOHIDDeviceRef device) {
  if (context == nullptr) return;
  auto *c = static_cast<FeedContext *>(context);
  auto it = c->names.find(device);
  if (it == c->names.end()) return;
  c->queue->push_gone(it->second);
  c->names.erase(it);
}

void *run_feed(void *arg) {
  std::unique_ptr<FeedContext> c(static_cast<FeedContext *>(arg));
  name_this_thread("report-timing");
  IOHIDManagerRef manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
  if (manager == nullptr) {
    c->queue->finish();
    return nullptr;
  }
  CFDictionaryRef matching = create_mouse_matching();
  if (matching != nullptr) {
    IOHIDManagerSetDeviceMatching(manager, matching);
    CFRelease(matching);
    IOHIDManagerRegisterInputReportWithTimeStampCallback(manager, on_report, c.get());
    IOHIDManagerRegisterDeviceRemovalCallback(manager, on_removal, c.get());
    // The result is an error as soon as one matched device cannot be opened (another program
    // holds it exclusively), yet every other mouse is open: time those, as the counter does.
    (void)IOHIDManagerOpen(manager, kIOHIDOptionsTypeNone);
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    IOHIDManagerScheduleWithRunLoop(manager, loop, kCFRunLoopDefaultMode);
    CFRunLoopRun();
    IOHIDManagerUnscheduleFromRunLoop(manager, loop, kCFRunLoopDefaultMode);
    IOHIDManagerClose(manager, kIOHIDOptionsTypeNone);
  }
  CFRelease(manager);
  c->queue->finish();
  return nullptr;
}

}  // namespace
}  // namespace qvn::bridge::macos

namespace qvn::report_timing {

using bridge::macos::FeedContext;
using bridge::macos::run_feed;

Result<void> start_timing_feed(std::shared_ptr<TimestampQueue> queue, const FeedOptions &options) {
  if (options.device) {
    return make_error("--device names a Linux node or recording; on macOS every mouse is timed");
  }
  auto context = std::make_unique<FeedContext>();
  context->queue = std::move(queue);
  mach_timebase_info(&context->timebase);
  pthread_t thread;
  const int error = pthread_create(&thread, nullptr, run_feed, context.get());
  if (error != 0) {
    return make_error(std::string("failed to start the report timing thread: ") +
                      std::strerror(error));
  }
  context.release();  // the thread owns it now
  pthread_detach(thread);
  return {};
}

}  // namespace qvn::report_timing
