// The macOS capture bridge: waits for input-monitoring access, runs a listen-only event tap on
// the calling thread and counts mouse input reports on a thread of its own.
#include "platform/macos/capture.h"

#include "platform/macos/mouse_matching.h"
#include "platform/macos/tap_event.h"

namespace qvn::bridge::macos {

std::atomic<uint64_t> g_input_report_count{0};
std::atomic<int32_t> g_input_access_status{0};

namespace {

// Every pointer event type of the tap, bit n for type n: left/right down and up, moved, the
// three drags, scroll wheel, other-button down and up. No keyboard or tablet events.
static_assert(kPointerEventMask == 0xE4000FEull);

// The access checks: 250 ms apart, while waiting for the grant and after it.
constexpr timespec kAccessPollInterval{0, 250'000'000};
constexpr CFTimeInterval kAccessPollSeconds = 0.25;

// Presents a CGEvent to the shared translation.
struct CGEventReader {
  CGEventRef event;
  int64_t field(uint32_t number) const {
    return CGEventGetIntegerValueField(event, static_cast<CGEventField>(number));
  }
  Location location() const {
    const CGPoint point = CGEventGetLocation(event);
    return Location{point.x, point.y};
  }
  uint64_t timestamp() const { return CGEventGetTimestamp(event); }
  bool direction_inverted() const { return os::scroll_direction_inverted(event); }
};

int32_t access_status_of(IOHIDAccessType access) {
  switch (access) {
    case kIOHIDAccessTypeGranted: return 1;
    case kIOHIDAccessTypeDenied: return 2;
    default: return 0;
  }
}

// Asks the system once and publishes the answer for qvn_mac_input_access_status, so that the
// snapshot, 60 times a second on the UI thread, never waits on the system's permission service.
// True when access is granted.
bool check_and_publish_access() {
  const int32_t status = access_status_of(IOHIDCheckAccess(kIOHIDRequestTypeListenEvent));
  g_input_access_status.store(status, std::memory_order_relaxed);
  return status == 1;
}

// The capture run loop's timer: keeps the published status true after the grant (the user may
// withdraw it in System Settings).
void recheck_access(CFRunLoopTimerRef, void *) { check_and_publish_access(); }

}  // namespace

CGEventRef emit_cursor_event(CGEventTapProxy, CGEventType type, CGEventRef event, void *context) {
  auto *tap_context = static_cast<CaptureTapContext *>(context);
  if (tap_context == nullptr || event == nullptr) return event;
  if (type == kEventTapDisabledByTimeout || type == kEventTapDisabledByUserInput) {
    // The system switches off a tap that answered too slowly, or on user input; events that
    // came in meanwhile are lost, but the tap must deliver again at once.
    if (tap_context->tap != nullptr) CGEventTapEnable(tap_context->tap, true);
    return event;
  }
  translate_pointer_event(static_cast<uint32_t>(type), CGEventReader{event}, tap_context->callback,
                          tap_context->user_data);
  return event;
}

void count_input_report(void *, IOReturn result, void *, IOHIDReportType type, uint32_t, uint8_t *,
                        CFIndex, uint64_t) {
  // A mouse may send thousands of reports a second: one relaxed increment and nothing else.
  if (is_counted_report(static_cast<int32_t>(result), static_cast<uint32_t>(type))) {
    g_input_report_count.fetch_add(1, std::memory_order_relaxed);
  }
}

void *run_rate_capture(void *) {
  run_mouse_manager(
      [](IOHIDManagerRef manager) {
        IOHIDManagerRegisterInputReportWithTimeStampCallback(manager, count_input_report, nullptr);
      },
      [](IOHIDManagerRef) {});
  return nullptr;
}

}  // namespace qvn::bridge::macos

using namespace qvn::bridge;
using namespace qvn::bridge::macos;

extern "C" void qvn_mac_run_mouse_capture(void *user_data, NativeMouseCallback callback) {
  if (user_data == nullptr || callback == nullptr) return;

  // Ask the user once, then wait as long as it takes: without access there is nothing to do.
  if (!check_and_publish_access()) IOHIDRequestAccess(kIOHIDRequestTypeListenEvent);
  while (!check_and_publish_access()) os::nanosleep(&kAccessPollInterval, nullptr);

  CaptureTapContext context;
  context.user_data = user_data;
  context.callback = callback;

  // Reset before the counting thread exists, so no snapshot ever sees the count go down.
  g_input_report_count.store(0, std::memory_order_relaxed);
  pthread_t counting;
  if (os::pthread_create(&counting, nullptr, run_rate_capture, nullptr) == 0) {
    os::pthread_detach(counting);
  }  // else: no report counting; pointer capture goes on regardless

  context.tap =
      CGEventTapCreate(kCGSessionEventTap, kCGTailAppendEventTap, kCGEventTapOptionListenOnly,
                       kPointerEventMask, emit_cursor_event, &context);
  CFRunLoopSourceRef source =
      context.tap != nullptr ? CFMachPortCreateRunLoopSource(kCFAllocatorDefault, context.tap, 0)
                             : nullptr;
  if (source != nullptr) {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
    CFRunLoopTimerRef access_timer =
        CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kAccessPollSeconds,
                             kAccessPollSeconds, 0, 0, recheck_access, nullptr);
    if (access_timer != nullptr) CFRunLoopAddTimer(loop, access_timer, kCFRunLoopCommonModes);
    CGEventTapEnable(context.tap, true);
    CFRunLoopRun();  // normally for the rest of the process
    if (access_timer != nullptr) {
      CFRunLoopRemoveTimer(loop, access_timer, kCFRunLoopCommonModes);
      CFRelease(access_timer);
    }
    CFRunLoopRemoveSource(loop, source, kCFRunLoopCommonModes);
    CFRelease(source);
  } else {
    CFRunLoopRun();  // nothing attached: returns at once
  }
  if (context.tap != nullptr) CFRelease(context.tap);
}

extern "C" uint64_t qvn_mac_mouse_report_count(void) {
  return g_input_report_count.load(std::memory_order_relaxed);
}

extern "C" int32_t qvn_mac_input_access_status(void) {
  return g_input_access_status.load(std::memory_order_relaxed);
}

extern "C" int32_t qvn_bridge_input_access_reason(void) {
  return g_input_access_status.load(std::memory_order_relaxed) == 1 ? QVN_ACCESS_REASON_NONE
                                                                    : QVN_ACCESS_INPUT_MONITORING;
}

// Event taps give locations in points already.
extern "C" void qvn_bridge_set_window_scale(double) {}
