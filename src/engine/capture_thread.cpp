// The capture thread: runs a bridge's capture loop with its callback and context for the rest of
// the process. The thread owns one shared reference to the context and drops it when the loop
// returns (it only returns when the platform refused the tap), so the context outlives every
// event.
#include "engine/capture_thread.h"

#include <pthread.h>

#include <string>
#include <system_error>

#include "common/thread_name.h"

namespace qvn {
namespace {

struct CaptureThreadStart {
  CaptureLoop loop;
  NativeMouseCallback callback;
  std::shared_ptr<void> context;
};

void *capture_thread_main(void *argument) {
  std::unique_ptr<CaptureThreadStart> start(static_cast<CaptureThreadStart *>(argument));
  name_this_thread("macos-hid-capture");
  start->loop(start->context.get(), start->callback);
  return nullptr;  // `start` goes here, and with it the thread's reference to the context
}

}  // namespace

namespace detail {

Result<void> start_capture_thread_with(CaptureLoop loop, NativeMouseCallback callback,
                                       std::shared_ptr<void> context, ThreadSpawner spawn) {
  auto start =
      std::make_unique<CaptureThreadStart>(CaptureThreadStart{loop, callback, std::move(context)});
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

Result<void> start_capture_thread(CaptureLoop loop, NativeMouseCallback callback,
                                  std::shared_ptr<void> context) {
  return detail::start_capture_thread_with(loop, callback, std::move(context), pthread_create);
}

Result<void> start_capture_thread(CaptureLoop loop, std::shared_ptr<CaptureState> state) {
  return start_capture_thread(loop, native_mouse_callback, std::move(state));
}

}  // namespace qvn
