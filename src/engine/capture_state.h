// The shared capture record: button flags and counts, wheel totals, position and maxima, the
// queue of motion points waiting for the next snapshot, and the report-rate bookkeeping.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/ring_queue.h"
#include "diagnostics/diagnostics.h"
#include "platform/native_event.h"

namespace qvn {

// Monotonic instants; tests build them as Instant{} + nanoseconds so no test sleeps.
using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

inline constexpr size_t kPointsCapacity = 8192;
inline constexpr size_t kPointsReserve = 1024;
inline constexpr size_t kRateSamplesReserve = 32;
inline constexpr int32_t kWheelDeltaLimit = 9999;

struct ButtonState {
  bool left = false;
  bool middle = false;
  bool right = false;
  bool x1 = false;
  bool x2 = false;
  bool operator==(const ButtonState &) const = default;
};

struct ButtonCounts {
  uint64_t left_down = 0;
  uint64_t left_up = 0;
  uint64_t middle_down = 0;
  uint64_t middle_up = 0;
  uint64_t right_down = 0;
  uint64_t right_up = 0;
  uint64_t x1_down = 0;
  uint64_t x1_up = 0;
  uint64_t x2_down = 0;
  uint64_t x2_up = 0;
  bool operator==(const ButtonCounts &) const = default;
};

struct PointDelta {
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t screen_x = 0;
  int32_t screen_y = 0;
  ButtonState buttons;
  bool operator==(const PointDelta &) const = default;
};

// The relative counts the mice themselves sent (DeviceMotion records), added up since the last
// clear, each held within int64_t. Apart from the position: a mouse read with no display still
// has them, and they are the sensor's counts, not the pointer's accelerated pixels.
struct DeviceCounts {
  int64_t dx = 0;
  int64_t dy = 0;
  bool operator==(const DeviceCounts &) const = default;
};

struct RateSample {
  Instant instant;
  uint64_t count = 0;
};

struct MouseMetrics {
  ButtonState buttons;
  ButtonCounts button_counts;
  std::pair<int32_t, int32_t> position{0, 0};
  int32_t max_x = 0;
  int32_t max_y = 0;
  int32_t wheel_delta = 0;
  uint64_t wheel_up_count = 0;
  uint64_t wheel_down_count = 0;
  int32_t side_wheel_delta = 0;
  uint64_t side_wheel_left_count = 0;
  uint64_t side_wheel_right_count = 0;
  bool operator==(const MouseMetrics &) const = default;
};

// The accumulator proper. Every access happens under the lock of its CaptureState.
struct CaptureInner {
  MouseMetrics metrics;  // what the snapshot hands on as it is
  bool clear_gesture_armed = false;
  RingQueue<PointDelta> points;  // oldest first, at most kPointsCapacity
  // Switch chatter per button, from the records' own timestamps; a record stamped 0 carries no
  // time and is left out.
  diagnostics::DeviceDiagnostics chatter;
  DeviceCounts device_counts;

  // Rate bookkeeping, maintained by the snapshot.
  std::optional<uint64_t> last_report_count;
  RingQueue<RateSample> rate_samples;  // oldest first, the last 500 ms of snapshots
  Instant last_rate_update;
  std::optional<Instant> last_report_increase;
  double measured_rate = 0.0;
  uint32_t polling_rate = 0;

  // A fresh accumulator (`new` is reserved in C++): reads the monotonic clock once for
  // last_rate_update and reserves room for the two queues.
  static CaptureInner new_();
};

// Shared by reference counting (std::shared_ptr) between the application state, the capture
// thread and the window's close handler.
struct CaptureState {
  std::mutex lock;                        // guards `inner`
  CaptureInner inner;                     // guarded by `lock`
  std::atomic<uint64_t> clear_signal{0};  // raised by the both-buttons gesture; never reset
  std::atomic<bool> enabled{true};        // events accumulate only while true

  CaptureState();

  // Replaces `inner` with a fresh accumulator; clear_signal and enabled stay. The fresh one is
  // built before the lock is taken and the old one freed after it is released, so the capture
  // thread waits only for the swap.
  void clear();

  // The effect of set_capture_enabled: store the flag, then clear, whatever the old value.
  void set_enabled(bool value);
};

}  // namespace qvn

// The engine's NativeMouseCallback: accumulates one event into the CaptureState whose address is
// `context`.
extern "C" void native_mouse_callback(void *context, const NativeMouseEvent *event);
