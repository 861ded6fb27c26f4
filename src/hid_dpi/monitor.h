// The DPI monitor thread "hid-dpi-monitor".
#pragma once

#include <memory>

#include "common/result.h"
#include "hid_dpi/dpi_state.h"

namespace qvn {

// Starts the detached monitor thread with its own share of the DpiState.
// Error text: "failed to start HID DPI monitor: {error}".
Result<void> start_dpi_monitor(std::shared_ptr<DpiState> state);

}  // namespace qvn
