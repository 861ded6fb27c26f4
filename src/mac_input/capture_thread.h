// Starts the capture thread "macos-hid-capture", which runs the platform bridge's capture loop
// with the CaptureState and native_mouse_callback for the rest of the process.
#pragma once

#include <memory>

#include "common/result.h"
#include "mac_input/capture_state.h"

namespace qvn {

// Error text: "failed to spawn macOS mouse capture thread: {error}".
Result<void> start_capture_thread(std::shared_ptr<CaptureState> state);

}  // namespace qvn
