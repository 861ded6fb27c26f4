// Starts the capture thread "macos-hid-capture", which runs a platform bridge's capture loop with
// a callback and its context for the rest of the process. The caller names the loop (the
// bridge's qvn_mac_run_mouse_capture), so the capture engine depends on no bridge.
#pragma once

#include <pthread.h>

#include <memory>

#include "common/result.h"
#include "engine/capture_state.h"
#include "platform/native_event.h"

namespace qvn {

// A bridge's capture loop: delivers every pointer event to `callback` with `user_data`.
using CaptureLoop = void (*)(void *user_data, NativeMouseCallback callback);

// Runs `loop` on the capture thread with `callback` and the context's address. The thread holds
// its share of `context` until the loop returns (only when the platform refused capture), so the
// context outlives every event. Error text: "failed to spawn macOS mouse capture thread: {error}".
Result<void> start_capture_thread(CaptureLoop loop, NativeMouseCallback callback,
                                  std::shared_ptr<void> context);

// The usual capture: every event accumulated into `state` by native_mouse_callback.
Result<void> start_capture_thread(CaptureLoop loop, std::shared_ptr<CaptureState> state);

namespace detail {
// start_capture_thread with the thread-creating call replaceable (pthread_create's contract), so
// that tests can make it fail.
using ThreadSpawner = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
Result<void> start_capture_thread_with(CaptureLoop loop, NativeMouseCallback callback,
                                       std::shared_ptr<void> context, ThreadSpawner spawn);
}  // namespace detail

}  // namespace qvn
