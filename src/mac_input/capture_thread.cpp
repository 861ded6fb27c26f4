// The capture thread: runs the platform bridge's capture loop with the CaptureState for the rest
// of the process. The thread owns one shared reference to the state and drops it when the loop
// returns (it only returns when the platform refused the tap), so the state outlives every event.
#include "mac_input/capture_thread.h"

#include <pthread.h>

#include <string>
#include <system_error>

#include "bridge/bridge.h"
#include "common/thread_name.h"

namespace qvn {
namespace {

struct CaptureThreadStart {
  std::shared_ptr<CaptureState> state;
};

void *capture_thread_main(void *argument) {
  std::unique_ptr<CaptureThreadStart> start(static_cast<CaptureThreadStart *>(argument));
  name_this_thread("macos-hid-capture");
  qvn_mac_run_mouse_capture(start->state.get(), native_mouse_callback);
  return nullptr;  // `start` goes here, and with it the thread's reference to the state
}

}  // namespace

namespace detail {

Result<void> start_capture_thread_with(std::shared_ptr<CaptureState> state, ThreadSpawner spawn) {
  auto start = std::make_unique<CaptureThreadStart>(CaptureThreadStart{std::move(state)});
  pthread_t thread;
  // Default attributes: the system's default stack size.
  const int error = spawn(&thread, nullptr, capture_thread_main, start.get());
  if (error != 0) {
    // `start` still owns the reference and releases it on return.
    return make_error("failed to spawn macOS mouse capture thread: " +
                      std::generic_category().message(error));
  }
  static_cast<void>(start.release());  // the thread owns it now
  pthread_detach(thread);
  return {};
}

}  // namespace detail

Result<void> start_capture_thread(std::shared_ptr<CaptureState> state) {
  return detail::start_capture_thread_with(std::move(state), pthread_create);
}

}  // namespace qvn
