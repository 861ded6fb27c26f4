#include "engine/capture_state.h"

#include <limits>

#include "common/saturate.h"

namespace qvn {
namespace {

constexpr uint64_t kCounterMax = std::numeric_limits<uint64_t>::max();

// Counters stop at their maximum instead of wrapping.
void count(uint64_t &counter, uint64_t amount) { counter = saturating_add(counter, amount); }

// The event's button numbers: 1 left, 2 right, 3 middle, 4 x1, 5 x2.
struct ButtonSlot {
  bool ButtonState::*flag;
  uint64_t ButtonCounts::*down;
  uint64_t ButtonCounts::*up;
};
constexpr ButtonSlot kButtonSlots[5] = {
    {&ButtonState::left, &ButtonCounts::left_down, &ButtonCounts::left_up},
    {&ButtonState::right, &ButtonCounts::right_down, &ButtonCounts::right_up},
    {&ButtonState::middle, &ButtonCounts::middle_down, &ButtonCounts::middle_up},
    {&ButtonState::x1, &ButtonCounts::x1_down, &ButtonCounts::x1_up},
    {&ButtonState::x2, &ButtonCounts::x2_down, &ButtonCounts::x2_up},
};

// Motion coordinates: a non-finite location carries no position, so it counts as 0.
int32_t screen_coordinate(double v) { return std::isfinite(v) ? saturating_round<int32_t>(v) : 0; }

// The running wheel sum: the int32 sum (computed wide, so it cannot overflow) held in ±9999.
int32_t add_wheel(int32_t sum, int32_t step) {
  int64_t wide = static_cast<int64_t>(sum) + step;
  if (wide > kWheelDeltaLimit) return kWheelDeltaLimit;
  if (wide < -kWheelDeltaLimit) return -kWheelDeltaLimit;
  return static_cast<int32_t>(wide);
}

// Checked again under the lock: an event that passed the first check just before capture was
// disabled would otherwise land after the clear that came with disabling, and a disabled state
// would not be empty. set_enabled stores the flag before its clear takes the lock, so whoever
// takes the lock after that clear sees the new value.
bool still_enabled(const CaptureState &state) {
  return state.enabled.load(std::memory_order_relaxed);
}

void on_button(CaptureState &state, uint32_t button, bool pressed, uint64_t timestamp) {
  const ButtonSlot &slot = kButtonSlots[button - 1];
  std::lock_guard guard(state.lock);
  if (!still_enabled(state)) return;
  CaptureInner &in = state.inner;
  bool &flag = in.metrics.buttons.*slot.flag;
  // A press of a button already down, or a release of one already up, is not a transition.
  if (flag == pressed) return;
  flag = pressed;
  if (timestamp != 0) in.chatter.button(button, pressed, static_cast<int64_t>(timestamp));
  if (pressed) {
    count(in.metrics.button_counts.*slot.down, 1);
    if (in.metrics.buttons.left && in.metrics.buttons.right) in.clear_gesture_armed = true;
  } else {
    count(in.metrics.button_counts.*slot.up, 1);
    if (!in.metrics.buttons.left && !in.metrics.buttons.right && in.clear_gesture_armed) {
      in.clear_gesture_armed = false;
      // Only this path writes clear_signal, always under the lock, so load-then-add is exact.
      if (state.clear_signal.load(std::memory_order_relaxed) != kCounterMax) {
        state.clear_signal.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
}

void on_wheel(CaptureState &state, int64_t value, bool side) {
  const int32_t step = saturating_cast<int32_t>(value);
  const uint64_t amount = magnitude(value);
  std::lock_guard guard(state.lock);
  if (!still_enabled(state)) return;
  CaptureInner &in = state.inner;
  if (side) {
    in.metrics.side_wheel_delta = add_wheel(in.metrics.side_wheel_delta, step);
    count(value > 0 ? in.metrics.side_wheel_right_count : in.metrics.side_wheel_left_count, amount);
  } else {
    in.metrics.wheel_delta = add_wheel(in.metrics.wheel_delta, step);
    count(value > 0 ? in.metrics.wheel_up_count : in.metrics.wheel_down_count, amount);
  }
}

void on_motion(CaptureState &state, const NativeMouseEvent &e) {
  PointDelta point;
  point.dx = e.dx;
  point.dy = e.dy;
  point.screen_x = screen_coordinate(e.x);
  point.screen_y = screen_coordinate(e.y);
  const int32_t abs_x = saturating_abs(point.screen_x);
  const int32_t abs_y = saturating_abs(point.screen_y);
  std::lock_guard guard(state.lock);
  if (!still_enabled(state)) return;
  CaptureInner &in = state.inner;
  in.metrics.position = {point.screen_x, point.screen_y};
  if (abs_x > in.metrics.max_x) in.metrics.max_x = abs_x;
  if (abs_y > in.metrics.max_y) in.metrics.max_y = abs_y;
  point.buttons = in.metrics.buttons;
  in.points.push_bounded(point, kPointsCapacity);
}

void on_device_motion(CaptureState &state, int32_t dx, int32_t dy) {
  std::lock_guard guard(state.lock);
  if (!still_enabled(state)) return;
  DeviceCounts &c = state.inner.device_counts;
  c.dx = saturating_add<int64_t>(c.dx, dx);
  c.dy = saturating_add<int64_t>(c.dy, dy);
}

// noexcept: the only thing that can throw is the growth of `points`, and running out of memory
// there ends the process rather than unwinding into the platform's C caller.
void accumulate(void *context, const NativeMouseEvent *event) noexcept {
  if (context == nullptr || event == nullptr) return;
  CaptureState &state = *static_cast<CaptureState *>(context);
  if (!state.enabled.load(std::memory_order_acquire)) return;
  const NativeMouseEvent e = *event;
  switch (static_cast<NativeEventKind>(e.kind)) {
    case NativeEventKind::Button:
      if (e.button >= 1 && e.button <= 5) on_button(state, e.button, e.value != 0, e.timestamp);
      return;
    case NativeEventKind::Wheel:
      if (e.value != 0) on_wheel(state, e.value, false);
      return;
    case NativeEventKind::SideWheel:
      if (e.value != 0) on_wheel(state, e.value, true);
      return;
    case NativeEventKind::Motion:
      if (e.dx != 0 || e.dy != 0) on_motion(state, e);
      return;
    case NativeEventKind::DeviceMotion:
      if (e.dx != 0 || e.dy != 0) on_device_motion(state, e.dx, e.dy);
      return;
  }
}

}  // namespace

CaptureInner CaptureInner::new_() {
  CaptureInner inner;
  inner.last_rate_update = MonotonicClock::now();
  inner.points.reserve(kPointsReserve);
  inner.rate_samples.reserve(kRateSamplesReserve);
  return inner;
}

CaptureState::CaptureState() : inner(CaptureInner::new_()) {}

void CaptureState::clear() {
  CaptureInner fresh = CaptureInner::new_();
  {
    std::lock_guard guard(lock);
    std::swap(inner, fresh);
  }
  // `fresh` now holds the old accumulator; its storage is released here, outside the lock.
}

void CaptureState::set_enabled(bool value) {
  enabled.store(value, std::memory_order_release);
  clear();
}

}  // namespace qvn

extern "C" void native_mouse_callback(void *context, const NativeMouseEvent *event) {
  qvn::accumulate(context, event);
}
