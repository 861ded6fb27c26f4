// The native capture bridge: the functions that every platform's bridge exports under the same
// names, so that nothing above the bridge knows the platform.
//
// Fixed names. A few names read as macOS-only but are the product's contract on every platform,
// kept from its first home: the exported `qvn_mac_*` functions (the bridge interface each
// platform implements), the capture thread's name "macos-hid-capture" (seen by system tools and
// the tests), the snapshot's coordinate space "quartz" (a value of the snapshot JSON that the
// page and quorvane-cli's readers get), and the identity strings of the top-level
// CMakeLists.txt (the product name and window title users see; the application ID that names
// the desktop entry, icons and package files). They stay as they are; new code does not borrow
// the "mac" prefix for anything that is not macOS-only.
#pragma once

#include <stdint.h>

#include "platform/native_event.h"

#ifdef __cplusplus
extern "C" {
#endif

// Waits for input-monitoring access, then delivers every pointer event to `callback` with
// `user_data` on the calling thread and starts report counting. Normally never returns;
// returns at once when either argument is null.
void qvn_mac_run_mouse_capture(void *user_data, NativeMouseCallback callback);

// Mouse input reports counted since capture started (atomic read; never decreases).
uint64_t qvn_mac_mouse_report_count(void);

// 0 undetermined, 1 granted, 2 denied; asked of the system at each call.
int32_t qvn_mac_input_access_status(void);

// Why the access is what it is, for the window's and the commands' words to the user. Linux
// answers the first three, macOS the last.
enum {
  QVN_ACCESS_REASON_NONE = 0,       // nothing to tell
  QVN_ACCESS_NO_MOUSE = 1,          // no mouse node on this system
  QVN_ACCESS_NODES_UNREADABLE = 2,  // mouse nodes, none readable by this user
  QVN_ACCESS_NO_DISPLAY = 3,        // no X display with XInput2: no pointer position or trace
  QVN_ACCESS_INPUT_MONITORING = 4,  // Input Monitoring is not granted
};
// One of the QVN_ACCESS_* reasons; asked at each call, like the access status.
int32_t qvn_bridge_input_access_reason(void);

// The main window's scale (physical pixels per point) as the shell reports it: given before
// capture starts and again whenever the window's scale changes, from any thread. Pointer
// locations are delivered in the points the shell reports the window in: a bridge whose system
// gives pixels divides by it, one whose system gives points already ignores it. Until it is
// given, the scale is 1.
void qvn_bridge_set_window_scale(double scale);

#ifdef __cplusplus
}  // extern "C"
#endif
