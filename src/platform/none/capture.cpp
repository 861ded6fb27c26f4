// The bridge of a system that has neither the macOS nor the Linux bridge: access undetermined,
// no reports, no events. The capture loop returns at once and the capture thread simply ends.
#include "platform/capture.h"

extern "C" void qvn_mac_run_mouse_capture(void *, NativeMouseCallback) {}

extern "C" uint64_t qvn_mac_mouse_report_count(void) { return 0; }

extern "C" int32_t qvn_mac_input_access_status(void) { return 0; }

extern "C" void qvn_bridge_set_window_scale(double) {}

extern "C" int32_t qvn_bridge_input_access_reason(void) { return QVN_ACCESS_REASON_NONE; }
