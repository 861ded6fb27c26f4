// The native capture bridge: the three functions that every platform's bridge exports under
// the same names, so that nothing above the bridge knows the platform.
#pragma once

#include <stdint.h>

#include "mac_input/native_event.h"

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

#ifdef __cplusplus
}  // extern "C"
#endif
