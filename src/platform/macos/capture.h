// The macOS bridge's internals, beside the three exported functions of platform/capture.h: the
// report counter, the tap's context record and the three platform callbacks. Declared here so
// that tests can reach the callbacks directly.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/capture.h"
#include "platform/macos/platform.h"

namespace qvn::bridge::macos {

// Input reports counted since capture last started; incremented on the counting thread only,
// read from any thread, reset on the capture thread before the counting thread exists.
extern std::atomic<uint64_t> g_input_report_count;

// The input-monitoring status (0 undetermined, 1 granted, 2 denied) as the capture thread last
// asked the system: at its start, every 250 ms while it waits for the grant, and every 250 ms on
// its run loop afterwards. 0 until capture starts.
extern std::atomic<int32_t> g_input_access_status;

// What the event tap hands back to emit_cursor_event; lives on the capture thread's stack for
// as long as the tap runs.
struct CaptureTapContext {
  void *user_data = nullptr;               // the CaptureState
  NativeMouseCallback callback = nullptr;  // native_mouse_callback
  CFMachPortRef tap = nullptr;             // set once the tap exists
};

// The tap callback: translates one pointer event into records, re-enables the tap after the
// system disabled it, and always hands the event back unchanged (the tap only listens).
CGEventRef emit_cursor_event(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                             void *context);

// The HID manager's input-report callback: one atomic increment per successful input report.
void count_input_report(void *context, IOReturn result, void *sender, IOHIDReportType type,
                        uint32_t report_id, uint8_t *report, CFIndex report_length,
                        uint64_t timestamp);

// The report-counting thread's body (pthread start routine; the argument is unused).
void *run_rate_capture(void *unused);

}  // namespace qvn::bridge::macos
