// The macOS source of report timestamps: the HID manager's timestamp of every input report of
// every mouse. Timestamps come in mach absolute time units and are turned into nanoseconds
// of steady_clock's time with the machine's timebase and the time it has slept.
// Needs the Input Monitoring permission, as report counting does.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDManager.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "common/thread_name.h"
#include "platform/macos/mouse_matching.h"
#include "platform/timing_feed.h"

namespace qvn::bridge::macos {
namespace {

using report_timing::TimestampQueue;

struct FeedContext {
  std::shared_ptr<TimestampQueue> queue;
  mach_timebase_info_data_t timebase{};
  std::map<const void *, std::string> names;  // the feed thread's own: callbacks run there
};

void on_report(void *context, IOReturn result, void *sender, IOHIDReportType type, uint32_t,
               uint8_t *, CFIndex, uint64_t timestamp) {
  if (context == nullptr || sender == nullptr || result != kIOReturnSuccess ||
      type != kIOHIDReportTypeInput) {
    return;
  }
  auto *c = static_cast<FeedContext *>(context);
  auto it = c->names.find(sender);
  if (it == c->names.end()) {
    it = c->names.emplace(sender, mouse_name(static_cast<IOHIDDeviceRef>(sender))).first;
  }
  const auto ns = static_cast<int64_t>(hid_time_ns(timestamp, c->timebase));
  c->queue->push(it->second, std::span<const int64_t>(&ns, 1));
}

// Every mouse's reports wait for this thread in a buffer deep enough to outlast it being held up
// (deepen_report_buffer); a report the system drops there is never told of.
void on_matched(void *, IOReturn result, void *, IOHIDDeviceRef device) {
  if (result == kIOReturnSuccess && device != nullptr) {
    deepen_report_buffer(device, max_input_report_size(device));
  }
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
  run_mouse_manager(
      [&](IOHIDManagerRef manager) {
        IOHIDManagerRegisterInputReportWithTimeStampCallback(manager, on_report, c.get());
        IOHIDManagerRegisterDeviceMatchingCallback(manager, on_matched, nullptr);
        IOHIDManagerRegisterDeviceRemovalCallback(manager, on_removal, c.get());
      },
      [](IOHIDManagerRef) {});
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
  // Without the grant the manager opens every mouse and hands over no report: say so rather
  // than time nothing.
  if (!bridge::macos::listen_access()) return make_error(bridge::macos::kNoInputMonitoring);
  auto context = std::make_unique<FeedContext>();
  context->queue = std::move(queue);
  mach_timebase_info(&context->timebase);
  pthread_t thread;
  const int error = pthread_create(&thread, nullptr, run_feed, context.get());
  if (error != 0) {
    return make_error(std::string("failed to start the report timing thread: ") +
                      std::strerror(error));
  }
  static_cast<void>(context.release());  // the thread owns it now
  pthread_detach(thread);
  return {};
}

}  // namespace qvn::report_timing
