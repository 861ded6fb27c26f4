// Starts the capture thread "macos-hid-capture", which runs the platform bridge's capture loop
// with the CaptureState and native_mouse_callback for the rest of the process.
#pragma once

#include <pthread.h>

#include <memory>

#include "common/result.h"
#include "mac_input/capture_state.h"

namespace qvn {

// Error text: "failed to spawn macOS mouse capture thread: {error}".
Result<void> start_capture_thread(std::shared_ptr<CaptureState> state);

namespace detail {
// start_capture_thread with the thread-creating call replaceable (pthread_create's contract), so
// that tests can make it fail.
using ThreadSpawner = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
Result<void> start_capture_thread_with(std::shared_ptr<CaptureState> state, ThreadSpawner spawn);
}  // namespace detail

}  // namespace qvn
