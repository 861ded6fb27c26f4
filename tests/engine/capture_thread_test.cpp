// The capture thread with a stand-in for a bridge's capture loop: it runs the loop it is given
// with the callback and context it is given, under its name, and holds the context exactly as
// long as the loop runs.
#include "engine/capture_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qvn {
namespace {

// What the callback saw; the test waits on it.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  int events = 0;                // guarded by lock
  uint32_t last_kind = 0;        // guarded by lock
  std::string thread_name;       // guarded by lock
  bool loop_may_return = false;  // guarded by lock
};

extern "C" void count_event(void *context, const NativeMouseEvent *event) {
  auto *seen = static_cast<Seen *>(context);
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::lock_guard hold(seen->lock);
  ++seen->events;
  seen->last_kind = event->kind;
  seen->thread_name = name;
  seen->changed.notify_all();
}

// A bridge's loop as far as the engine can tell: two events, then it runs until the test lets
// it return (as a bridge does when the platform refuses capture).
void two_events_then_wait(void *user_data, NativeMouseCallback callback) {
  NativeMouseEvent event{};
  event.kind = static_cast<uint32_t>(NativeEventKind::Button);
  callback(user_data, &event);
  event.kind = static_cast<uint32_t>(NativeEventKind::Motion);
  callback(user_data, &event);
  auto *seen = static_cast<Seen *>(user_data);
  std::unique_lock hold(seen->lock);
  seen->changed.wait(hold, [&] { return seen->loop_may_return; });
}

TEST(CaptureThread, RunsTheGivenLoopWithItsCallbackAndHoldsTheContextWhileItRuns) {
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(start_capture_thread(two_events_then_wait, count_event, seen).ok());
  {
    std::unique_lock hold(seen->lock);
    seen->changed.wait(hold, [&] { return seen->events == 2; });
    EXPECT_EQ(seen->last_kind, static_cast<uint32_t>(NativeEventKind::Motion));
#ifdef __APPLE__
    EXPECT_EQ(seen->thread_name, "macos-hid-capture");  // macOS keeps up to 63 characters
#else
    EXPECT_EQ(seen->thread_name, "macos-hid-captu");  // "macos-hid-capture" in Linux's 15
#endif
    EXPECT_EQ(seen.use_count(), 2);  // the thread's share
    seen->loop_may_return = true;
    seen->changed.notify_all();
  }
  // The thread drops its share once the loop has returned.
  std::weak_ptr<Seen> watch = seen;
  seen.reset();
  while (!watch.expired()) std::this_thread::yield();
}

int refuse_spawn(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

TEST(CaptureThread, FailedSpawnReleasesTheContextAndSaysWhy) {
  auto seen = std::make_shared<Seen>();
  const auto result =
      detail::start_capture_thread_with(two_events_then_wait, count_event, seen, refuse_spawn);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "failed to spawn macOS mouse capture thread: Resource temporarily unavailable");
  EXPECT_EQ(seen.use_count(), 1);
  EXPECT_EQ(seen->events, 0);
}

}  // namespace
}  // namespace qvn
